// The command line as a shell, cron or the desktop's menu use it: child processes without a
// display. Every option is read before anything needs one; --dir and --user-data choose the
// folder of the collection, and --backup follows them.

#include "collection_support.h"
#include "test_support.h"

#include "transfer/collection_backup.h"

#include <QProcess>
#include <QtTest>

namespace {

// The defaults are the failure result: a child that does not end in time gives -1 and two empty
// texts. No case expects -1, so a hung or crashed child fails the exit code comparison.
struct Run {
    int exit_code = -1;
    QString out;
    QString err;
};

// Works on a copy of the test's own environment. All three variables go, so the child finds no
// display even when the test runs on a desktop or with a platform plugin chosen through
// QT_QPA_PLATFORM.
QProcessEnvironment without_display() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// Blocks until the child has ended, so it suits only commands that end by themselves. The child
// starts in the test's current folder, so a relative argument such as b.zip means the same file to
// both.
Run run_program(const QStringList& arguments, const QProcessEnvironment& env = without_display()) {
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QDir::currentPath());
    program.start(QStringLiteral(CORVANE_EXECUTABLE), arguments);
    // This is also false when the program could not be started. A child still running after the 60
    // seconds is killed as `program` goes out of scope.
    if (!program.waitForFinished(60000))
        return {};
    // exitCode() means something only after a normal exit, so a crash is turned into -1 here.
    return Run{program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
               QString::fromUtf8(program.readAllStandardOutput()),
               QString::fromUtf8(program.readAllStandardError())};
}

// The option lines of the usage: those that begin with two blanks and a dash.
QStringList option_lines(const QString& usage) {
    // Trimming takes the indent off, so "  --user-data" is kept as "--user-data". Message lines,
    // which lack the two blanks, are passed over even if they begin with a dash.
    QStringList lines;
    for (const QString& line : usage.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("  -")))
            lines << line.trimmed();
    return lines;
}

// Compared as a whole list, so the usage must show these lines in this order with no further text
// on them. A new option needs its line here.
const QStringList kOptionLines = {QStringLiteral("--dir <FOLDER>"), QStringLiteral("--user-data"),
                                  QStringLiteral("--backup <FILE>"),
                                  QStringLiteral("-v, --version"),
                                  QStringLiteral("-h, -?, --help")};

// A collection of `covers` covers in folder/data, made with the store itself.
void make_collection(const QString& folder, int covers) {
    // Collection::open() is given no path and works from the current folder, so the folder is
    // changed for the store and changed back for the test. It has to exist before setCurrent can
    // enter it.
    const QString previous = QDir::currentPath();
    QDir().mkpath(folder);
    QDir::setCurrent(folder);
    {
        auto collection = Collection::open();
        for (int i = 0; i < covers; ++i)
            collection->add_cover({{text("カバー名"), QStringLiteral("cover %1").arg(i)}});
        // The store is closed, and its block left, while the current folder is still the one it
        // was opened in.
        collection->close();
    }
    QDir::setCurrent(previous);
}

} // namespace

// Runs the real executable as a child process and judges it by its exit code, its two output
// streams and the files it leaves. The cases expect 0 for success, 1 for a command that was
// understood but failed, and 2 for arguments that are refused. init() and cleanup() run around
// every data row, so each row starts in a folder of its own.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    // `out` is the whole expected standard output, while `err_begins` is only the beginning of
    // standard error. An empty `err_begins` demands that nothing is written there.
    void options_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err_begins");
        const QString usage = text("使い方: corvane");
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                                   << QStringLiteral("Corvane 1.0.2\n") << QString();
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << 0
                            << QStringLiteral("Corvane 1.0.2\n") << QString();
        // Neither -style nor its value may be reported as unknown, and the option after them must
        // still be read.
        QTest::newRow("Qt's own option")
            << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"),
                           QStringLiteral("--version")}
            << 0 << QStringLiteral("Corvane 1.0.2\n") << QString();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << QString()
                                        << text("不明なオプションです: --bogus\n\n") + usage;
        QTest::newRow("unknown short option") << QStringList{QStringLiteral("-x")} << 2 << QString()
                                              << text("不明なオプションです: -x\n\n") + usage;
        QTest::newRow("argument") << QStringList{QStringLiteral("extra")} << 2 << QString()
                                  << text("不明な引数です: extra\n\n") + usage;
        QTest::newRow("--backup without a value")
            << QStringList{QStringLiteral("--backup")} << 2 << QString()
            << text("--backup の後に値を指定してください。\n\n") + usage;
        // An empty value is told apart from a missing one and has its own message. The row with
        // the equals sign expects the same message.
        QTest::newRow("empty --backup")
            << QStringList{QStringLiteral("--backup"), QString()} << 2 << QString()
            << text("--backup にはバックアップを書き込むファイルの名前を指定してください。");
        QTest::newRow("empty --backup=")
            << QStringList{QStringLiteral("--backup=")} << 2 << QString()
            << text("--backup にはバックアップを書き込むファイルの名前を指定してください。");
        QTest::newRow("empty --dir") << QStringList{QStringLiteral("--dir=")} << 2 << QString()
                                     << text("--dir にはコレクションを置くフォルダーを指定");
        QTest::newRow("--dir with --user-data")
            << QStringList{QStringLiteral("--dir"), QStringLiteral("a"),
                           QStringLiteral("--user-data")}
            << 2 << QString() << text("--dir と --user-data は同時に指定できません。");
    }

    // Each without a display, and none of them makes a collection.
    void options() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QFETCH(QString, err_begins);
        const Run run = run_program(arguments);
        QCOMPARE(run.exit_code, exit_code);
        QCOMPARE(run.out, out);
        // Every text starts with the empty string, so an empty expectation needs its own check or
        // it would accept any error output.
        QVERIFY2(err_begins.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err_begins),
                 qPrintable(run.err));
        // The usage must follow each refusal, also in the rows whose expected beginning stops
        // before it.
        if (exit_code == 2)
            QCOMPARE(option_lines(run.err), kOptionLines);
        // Catches a command that makes a data folder before it has finished with its arguments.
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Help that was asked for goes to standard output, with standard error empty. The same lines
    // go to standard error when arguments are refused.
    void help_lists_exactly_the_real_options() {
        const Run run = run_program({QStringLiteral("--help")});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.err, QString());
        QVERIFY(run.out.startsWith(text("使い方: corvane [オプション]\n")));
        QCOMPARE(option_lines(run.out), kOptionLines);
    }

    // The folder is made when missing; nothing lands in the folder the program started in.
    void dir_keeps_the_collection_in_its_data_folder() {
        // run_program() does not fit here: with a platform plugin the program opens its window and
        // stays until it is told to end.
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(m_dir.path());
        program.start(QStringLiteral(CORVANE_EXECUTABLE),
                      {QStringLiteral("--dir"), QStringLiteral("covers/new")});
        QVERIFY(program.waitForStarted());
        QByteArray out;
        const QByteArray done = text("データベースの整合性チェックが完了しました").toUtf8();
        // The expression is evaluated again on each poll, and each time it appends what has newly
        // arrived. The count therefore covers all the output so far, even when a message arrives
        // in two pieces.
        QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).count(done) >= 2, 30000);
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFile::exists(QStringLiteral("covers/new/data/database.db")));
        QVERIFY(QFileInfo(QStringLiteral("covers/new/data/images")).isDir());
        // A data folder beside "covers" would mean that the start folder was used as well.
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("covers")});
    }

    void a_folder_that_cannot_be_made_is_reported() {
        // A plain file as the parent stops the folder from being made for every user, whereas
        // permission bits would not stop root.
        write_file(QStringLiteral("plain-file"), "not a folder");
        const Run run = run_program({QStringLiteral("--dir"), QStringLiteral("plain-file/sub"),
                                     QStringLiteral("--backup"), QStringLiteral("b.zip")});
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.err.startsWith(text("フォルダーを作成できません: plain-file/sub")),
                 qPrintable(run.err));
        QVERIFY(!QFile::exists(QStringLiteral("b.zip")));
    }

    // --backup follows --dir and --user-data; FILE stays relative to where the command started.
    void backup_follows_the_chosen_folder_data() {
        QTest::addColumn<QStringList>("folder_arguments");
        QTest::addColumn<QString>("collection");
        QTest::newRow("--dir") << QStringList{QStringLiteral("--dir"), QStringLiteral("elsewhere")}
                               << QStringLiteral("elsewhere");
        // With XDG_DATA_HOME set to xdg in the test's folder, --user-data must lead to
        // xdg/corvane.
        QTest::newRow("--user-data")
            << QStringList{QStringLiteral("--user-data")} << QStringLiteral("xdg/corvane");
    }

    void backup_follows_the_chosen_folder() {
        QFETCH(QStringList, folder_arguments);
        QFETCH(QString, collection);
        // The counts differ, 3 against 1, so the number in the output shows which collection was
        // backed up.
        make_collection(collection, 3);
        make_collection(QStringLiteral("."), 1); // the working directory's own, not wanted
        QProcessEnvironment env = without_display();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("xdg")));

        const Run run = run_program(
            folder_arguments + QStringList{QStringLiteral("--backup"), QStringLiteral("b.zip")},
            env);
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.contains(text("カバー 3件")), qPrintable(run.out));
        QVERIFY(QFile::exists(QStringLiteral("b.zip")));
        QVERIFY(!QFile::exists(collection + QStringLiteral("/b.zip")));
        // Reads the archive back, so the count comes from its contents and not just from the
        // printed message.
        QCOMPARE(StagedBackup::stage(QStringLiteral("b.zip"))->info().covers, int64_t(3));
    }

private:
    PerCaseWorkingDir m_dir;
};

// The test itself gets no GUI application and so can run without a display, like its children.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
