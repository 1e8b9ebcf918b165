// The Debian package as a user gets it: `cpack -G DEB` in the build folder, its name, version
// and dependencies, the files it installs, and the installed program, unpacked with dpkg-deb,
// starting and reading its assets from the unpacked tree.

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The result of one command. exit_code stays -1 unless the process ran to a normal end, so a
// comparison with 0 also catches a timeout, a failed start and a crash.
struct Run {
    int exit_code = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // waitForFinished also returns false when the program could not be started, so a missing tool
    // and a run longer than five minutes both come back as the default Run with empty output.
    if (!process.waitForFinished(300000))
        return {};
    return Run{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
               QString::fromUtf8(process.readAllStandardOutput()),
               QString::fromUtf8(process.readAllStandardError())};
}

// Names of the files opened in a set of folders, as the kernel reports them.
class OpenedFiles {
public:
    // Non-blocking, so that read() can empty the queue and return instead of waiting for the next
    // event.
    explicit OpenedFiles(const QStringList& folders) : m_fd(inotify_init1(IN_NONBLOCK)) {
        // A watch covers the files directly inside its folder but not those in subfolders, so each
        // folder of interest has to be passed by itself.
        for (const QString& folder : folders)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenedFiles() { ::close(m_fd); }
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;

    bool valid() const { return m_fd >= 0; }

    // Drains the events queued since the last call and adds their names to m_names. The set only
    // grows, so a caller can poll until files opened at different moments are all in it.
    const QSet<QString>& read() {
        alignas(inotify_event) char buffer[4096];
        // On an empty queue the non-blocking read gives -1, which ends the loop.
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event for the watched folder itself carries no name and has len 0.
                if (event->len > 0)
                    m_names.insert(QFile::decodeName(event->name));
                // Records vary in length: len counts the name with its padding. "icon.ico" is
                // padded to 16 bytes after a 16-byte header, so the next record starts 32 bytes
                // on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_names;
    }

private:
    int m_fd;
    QSet<QString> m_names;
};

// The environment of a user's desktop session, with a home of its own and no display.
QProcessEnvironment session_environment(const QString& home) {
    // Starts from the real environment so that PATH and the like stay usable, then changes only
    // what ties the program to this session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("HOME"), home);
    // Without this variable the data folder falls back to .local/share below HOME, which is where
    // the last case looks for the store.
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    return env;
}

} // namespace

// initTestCase builds and unpacks the package once; the other cases only read m_deb and m_root. If
// it fails, Qt Test runs none of them.
class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const Run architecture =
            run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
        QCOMPARE(architecture.exit_code, 0);
        // dpkg ends its answer with a newline, hence trimmed(): "amd64\n" gives
        // corvane_1.0.2_amd64.deb.
        m_deb =
            m_dir.filePath(QStringLiteral("corvane_1.0.2_%1.deb").arg(architecture.out.trimmed()));

        // -B sends the package to the temporary folder, where m_deb expects it.
        const Run pack = run(QStringLiteral(CPACK_COMMAND),
                             {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"),
                              m_dir.path(), QStringLiteral("--config"),
                              QStringLiteral(CORVANE_BUILD_DIR "/CPackConfig.cmake")});
        QVERIFY2(pack.exit_code == 0, qPrintable(pack.out + pack.err));
        // A successful cpack does not prove the file name; this checks that version and
        // architecture went into it as expected.
        QVERIFY2(QFile::exists(m_deb), qPrintable(pack.out));

        m_root = m_dir.filePath(QStringLiteral("root"));
        // -x only extracts the files: nothing is installed on the system, and no root rights are
        // needed.
        const Run unpack = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
        QVERIFY2(unpack.exit_code == 0, qPrintable(unpack.err));
    }

    void declares_its_runtime_dependencies_data() {
        QTest::addColumn<QString>("package");
        for (const char* name : {"libqt6widgets6", "libqt6gui6", "libqt6core6", "libsqlite3-0",
                                 "libzip4", "fonts-noto-cjk", "qt6-translations-l10n",
                                 "qt6-image-formats-plugins"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void declares_its_runtime_dependencies() {
        QFETCH(QString, package);
        const Run depends = run(QStringLiteral("dpkg-deb"),
                                {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
        QCOMPARE(depends.exit_code, 0);
        QStringList names;
        // Keeps the name and drops the version condition: " libzip4 (>= 1.7)" becomes "libzip4".
        // For alternatives such as "a | b" only the first name counts.
        for (const QString& entry : depends.out.split(QLatin1Char(',')))
            names << entry.trimmed().section(QLatin1Char(' '), 0, 0);
        QVERIFY2(names.contains(package), qPrintable(depends.out));
    }

    void names_itself() {
        const Run fields =
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Package"),
                                             QStringLiteral("Version")});
        // Asked for more than one field, dpkg-deb puts the field name before each value, so the
        // expected text includes both names.
        QCOMPARE(fields.out, QStringLiteral("Package: corvane\nVersion: 1.0.2\n"));
    }

    void installs_the_program_assets_desktop_entry_and_icon_data() {
        QTest::addColumn<QString>("path");
        for (const char* path :
             {"usr/bin/corvane", "usr/share/corvane/assets/icon/icon.ico",
              "usr/share/corvane/assets/images/settings.png",
              "usr/share/corvane/assets/images/minus.png",
              "usr/share/corvane/assets/images/cross.png", "usr/share/applications/corvane.desktop",
              "usr/share/icons/hicolor/256x256/apps/corvane.png"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }

    void installs_the_program_assets_desktop_entry_and_icon() {
        QFETCH(QString, path);
        const QFileInfo installed(QDir(m_root).filePath(path));
        QVERIFY2(installed.isFile() && installed.size() > 0, qPrintable(path));
    }

    // Started from the menu, the program keeps the collection in the user's data folder.
    void desktop_entry_starts_with_the_users_data_folder() {
        QFile entry(
            QDir(m_root).filePath(QStringLiteral("usr/share/applications/corvane.desktop")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("Exec=corvane --user-data")));
        QVERIFY(lines.contains(QStringLiteral("Icon=corvane")));
    }

    void installed_program_prints_its_version_without_a_display() {
        // Unlike the next case, no offscreen platform is set here, so the version has to be
        // printed without relying on a display.
        const Run version = run(QDir(m_root).filePath(QStringLiteral("usr/bin/corvane")),
                                {QStringLiteral("--version")},
                                session_environment(m_dir.filePath(QStringLiteral("home"))));
        QCOMPARE(version.exit_code, 0);
        QCOMPARE(version.out, QStringLiteral("Corvane 1.0.2\n"));
    }

    // The unpacked program finds the icons below its own tree, opens its window and closes
    // cleanly on SIGTERM.
    void installed_program_starts_with_its_assets() {
        const QString assets = QDir(m_root).filePath(QStringLiteral("usr/share/corvane/assets"));
        // The watches must exist before the program starts, since earlier opens are not reported.
        OpenedFiles opened({assets + QStringLiteral("/icon"), assets + QStringLiteral("/images")});
        QVERIFY(opened.valid());
        const QString home = m_dir.filePath(QStringLiteral("home"));
        QProcessEnvironment env = session_environment(home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess program;
        program.setProcessEnvironment(env);
        // A store created relative to the working directory would land in m_dir/data, which the
        // last check of this case rules out.
        program.setWorkingDirectory(m_dir.path());
        program.start(QDir(m_root).filePath(QStringLiteral("usr/bin/corvane")),
                      {QStringLiteral("--user-data")});
        QVERIFY(program.waitForStarted());
        const QSet<QString> wanted = {QStringLiteral("icon.ico"), QStringLiteral("settings.png"),
                                      QStringLiteral("minus.png"), QStringLiteral("cross.png")};
        // contains() with a set asks for all four names; other files opened in these folders do no
        // harm.
        QTRY_VERIFY_WITH_TIMEOUT(opened.read().contains(wanted), 60000);
        QVERIFY(program.state() == QProcess::Running);

        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        // A process ended by the default action of SIGTERM counts as a crash exit, so this shows
        // that the program handled the signal and left by itself.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFile::exists(home + QStringLiteral("/.local/share/corvane/data/database.db")));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("data"))));
    }

private:
    QTemporaryDir m_dir;
    QString m_deb;
    QString m_root;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
