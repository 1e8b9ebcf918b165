// `corvane --backup FILE` as a scheduled job runs it: a child process without a window.

#include "collection_support.h"
#include "test_support.h"

#include "transfer/collection_backup.h"

#include <QProcess>
#include <QtTest>

namespace {

// Starts the built program as a child process in the case's folder and judges it from outside: by
// its exit code, its two output streams and the files it leaves. run_program fills a Run for each
// start. The tests prepare a collection in their own process and close it before the child starts,
// then compare the database, the archive and the folder listing with what they expect. Each case
// has its own working folder, so relative paths mean the same files to the test and to the child.
struct Run {
    // Stays -1 when the child crashed, did not start or ran out of time. That is neither 0 nor
    // above 0, so such a run passes neither as a success nor as a proper refusal.
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs the program (or another, such as a shell around it) without any display, as cron would.
Run run_program(const QStringList& arguments, const QString& folder,
                const QString& executable = QStringLiteral(CORVANE_EXECUTABLE)) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is inherited. These three must go, or the child could pick up
    // the platform or display the test itself runs under and hide a need for one.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(folder);
    program.start(executable, arguments);
    // False after 60 seconds, and also when the child could not be started. Leaving the function
    // destroys the QProcess, which kills a child that is still running.
    if (!program.waitForFinished(60000))
        return {};
    // exitCode means something only after a normal exit, so a crash is turned into -1.
    return Run{program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
               QString::fromUtf8(program.readAllStandardOutput()),
               QString::fromUtf8(program.readAllStandardError())};
}

} // namespace

class TestBackupCommand : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void writes_and_verifies_a_backup_and_prints_one_line() {
        {
            // Closed and dropped before the child runs, so this process no longer has the database
            // open when its bytes are taken for the comparison.
            auto collection = Collection::open();
            collection->add_cover({{text("カバー名"), text("白い")}}, QByteArray("picture"));
            collection->add_cover({{text("カバー名"), text("黒い")}});
            collection->close();
        }
        const QByteArray store_before = file_bytes(QStringLiteral("data/database.db"));

        const Run run =
            run_program({QStringLiteral("--backup"), QStringLiteral("nightly.zip")}, m_dir.path());
        QCOMPARE(run.exit_code, 0);
        // Also fails on a stray warning, as nothing at all may go to the error stream.
        QCOMPARE(run.err, QString());
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(
                     text("バックアップを作成しました: nightly.zip（カバー 2件、画像 1件、")),
                 qPrintable(lines[0]));

        // The collection is untouched and the archive restores.
        QCOMPARE(file_bytes(QStringLiteral("data/database.db")), store_before);
        // Staging opens the archive the way a restore does. Only the first of the two covers was
        // given picture bytes, hence 2 covers and 1 picture.
        const auto staged = StagedBackup::stage(QStringLiteral("nightly.zip"));
        QCOMPARE(staged->info().covers, int64_t(2));
        QCOMPARE(staged->info().pictures, int64_t(1));
    }

    void fails_with_the_reason_when_there_is_no_collection() {
        const Run run = run_program({QStringLiteral("--backup=b.zip")}, m_dir.path());
        // Asking for more than 0, not just other than 0, keeps a crash or a timeout (-1) from
        // counting as a refusal.
        QVERIFY(run.exit_code > 0);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith(text("バックアップを作成できませんでした: ")) &&
                     run.err.contains(QStringLiteral("data/database.db")),
                 qPrintable(run.err));
        QVERIFY(!QFile::exists(QStringLiteral("b.zip")));
        // Asking for a backup must not create an empty collection on the way.
        QVERIFY(!QFile::exists(QStringLiteral("data")));
    }

    void a_damaged_store_gives_no_backup() {
        write_file(QStringLiteral("data/database.db"), "not a database at all");
        const Run run =
            run_program({QStringLiteral("--backup"), QStringLiteral("b.zip")}, m_dir.path());
        QVERIFY(run.exit_code > 0);
        QVERIFY2(run.err.contains(QStringLiteral("file is not a database")), qPrintable(run.err));
        // Hidden entries are listed too, so a work folder whose name starts with a dot would be
        // noticed as well as a b.zip.
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("data")}));
    }

    void a_collection_in_the_middle_of_a_restore_is_refused() {
        {
            auto collection = Collection::open();
            collection->add_cover({{text("カバー名"), text("白い")}});
            collection->close();
        }
        // The journal a restore killed in its swap leaves until the next start rolls it back.
        write_file(QStringLiteral("data/.corvane-restore.journal"), "{}");
        const QByteArray store_before = file_bytes(QStringLiteral("data/database.db"));

        const Run run =
            run_program({QStringLiteral("--backup"), QStringLiteral("b.zip")}, m_dir.path());
        QVERIFY(run.exit_code > 0);
        QVERIFY2(run.err.startsWith(text("バックアップを作成できませんでした: 復元の途中")),
                 qPrintable(run.err));
        QVERIFY(!QFile::exists(QStringLiteral("b.zip")));
        QCOMPARE(file_bytes(QStringLiteral("data/database.db")), store_before);
        // The backup only refuses. The journal has to stay, because the next start needs it to
        // roll the restore back.
        QVERIFY(QFile::exists(QStringLiteral("data/.corvane-restore.journal")));
    }

    void a_killed_backup_leaves_work_that_the_next_one_removes() {
        {
            auto collection = Collection::open();
            collection->add_cover({{text("カバー名"), text("白い")}}, QByteArray("picture"));
            collection->close();
        }
        QVERIFY(QDir().mkpath(QStringLiteral("backups/.corvane-backup-dead01")));
        // The lock file exists but no process holds it, as after a kill.
        write_file(QStringLiteral("backups/.corvane-backup-dead01/.lock"), {});
        write_file(QStringLiteral("backups/.corvane-backup-dead01/backup.zip"), "half written");
        write_file(QStringLiteral("backups/nightly.zip"), "last night's backup");

        const Run run = run_program({QStringLiteral("--backup"), QStringLiteral("backups/new.zip")},
                                    m_dir.path());
        QCOMPARE(run.exit_code, 0);
        // The listing is sorted by name, so new.zip comes before nightly.zip. The dead work folder
        // must be gone while the finished backup beside it stays.
        QCOMPARE(QDir(QStringLiteral("backups"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("new.zip"), QStringLiteral("nightly.zip")}));
        QCOMPARE(file_bytes(QStringLiteral("backups/nightly.zip")),
                 QByteArray("last night's backup"));
    }

    // A new backup takes FILE's place only once it is written and checked: a run that fails
    // while writing (here: a file size limit, as on a full disk) leaves the last good backup.
    void replaces_an_existing_backup_only_with_a_checked_one() {
        // The picture alone has 200,000 bytes, about three times the 65,536 bytes that the limit
        // further down allows in one file.
        QByteArray picture(200000, Qt::Uninitialized);
        // The largest product, 199,999 × 7,919, is about 1.58 thousand million and still fits an
        // int. For i = 1 the value is 7919 >> 3 = 989, whose low byte is 221.
        for (int i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<char>((i * 7919) >> 3);
        {
            auto collection = Collection::open();
            collection->add_cover({{text("カバー名"), text("白い")}}, picture);
            collection->close();
        }
        QCOMPARE(run_program({QStringLiteral("--backup"), QStringLiteral("b.zip")}, m_dir.path())
                     .exit_code,
                 0);
        const QByteArray good = file_bytes(QStringLiteral("b.zip"));
        {
            // A second cover makes the collection differ from the good archive, so the last check
            // can tell the new backup (2 covers) from the old one (1).
            auto collection = Collection::open();
            collection->add_cover({{text("カバー名"), text("黒い")}});
            collection->close();
        }

        // bash counts the limit in units of 1,024 bytes. Ignoring XFSZ makes a write over the
        // limit return an error where the signal would otherwise kill the program, and the ignored
        // signal stays ignored across exec. "$0" is the argument after the script, here the
        // program's path, and exec lets the program's own exit code come back.
        const Run failed =
            run_program({QStringLiteral("-c"),
                         QStringLiteral("trap '' XFSZ; ulimit -f 64; exec \"$0\" --backup b.zip"),
                         QStringLiteral(CORVANE_EXECUTABLE)},
                        m_dir.path(), QStringLiteral("/bin/bash"));
        QCOMPARE(failed.exit_code, 1);
        QVERIFY2(failed.err.startsWith(text("バックアップを作成できませんでした: ")),
                 qPrintable(failed.err));
        QCOMPARE(file_bytes(QStringLiteral("b.zip")), good);
        // The failed run must also clear away its own work, hidden files included.
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("b.zip"), QStringLiteral("data")}));

        const Run replaced =
            run_program({QStringLiteral("--backup"), QStringLiteral("b.zip")}, m_dir.path());
        QCOMPARE(replaced.exit_code, 0);
        QCOMPARE(StagedBackup::stage(QStringLiteral("b.zip"))->info().covers, int64_t(2));
    }

    void help_lists_the_one_option() {
        const Run run = run_program({QStringLiteral("--help")}, m_dir.path());
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.contains(QStringLiteral("--backup <FILE>")), qPrintable(run.out));
        // Asking for help must not create a collection.
        QVERIFY(!QFile::exists(QStringLiteral("data")));
    }

private:
    PerCaseWorkingDir m_dir;
};

// The test process itself opens no window, so it gets by without a GUI application.
QTEST_GUILESS_MAIN(TestBackupCommand)
#include "test_backup_command.moc"
