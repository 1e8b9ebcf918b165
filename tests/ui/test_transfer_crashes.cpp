// The データ page under a crash: a child process runs backup, restore, export or import
// through the page and is killed with SIGKILL at one named step; a fresh start (the start-up
// recovery, then the main window) must find the collection whole and sound, the files the user
// named either as they were or complete, and no work files left.

#include "collection_support.h"
#include "fault_support.h"
#include "test_support.h"
#include "window_support.h"

#include "transfer/collection_backup.h"
#include "transfer/collection_csv.h"
#include "transfer/restore_journal.h"
#include "transfer/transfer_faults.h"
#include "transfer/transfer_recovery.h"
#include "ui/csv_import_dialog.h"
#include "ui/data_page.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <iostream>

namespace {

const QString kEarlier = QStringLiteral("an earlier file of that name");
const QString kRolledBack =
    text("前回の復元が途中で止まっていたため、復元前のコレクションに戻しました");

QByteArray png_bytes(QRgb colour) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int64_t add_cover_with_picture(MainWindow& window, const QString& name, QRgb colour) {
    const int64_t id = add_cover_with(window, {{text("カバー名"), name}});
    write_file(QStringLiteral("source.png"), png_bytes(colour));
    StdoutCapture quiet;
    const auto path = window.image_manager->save_image(QStringLiteral("source.png"), id, name);
    window.db->update_cover(Cover{id, path});
    QFile::remove(QStringLiteral("source.png"));
    return id;
}

// The work entries of the transfers in a folder.
QStringList work_entries(const QString& folder) {
    return folder_entries(folder).filter(QRegularExpression(QStringLiteral("^\\.corvane-")));
}

// ---- the child: one command through the page, killed at one step ----

void say(const QString& line) {
    std::cout << "@@ " << line.toStdString() << std::endl;
}

// --child COMMAND STEP, in the case's folder: the page's command with the usual answers; at
// STEP the process kills itself with SIGKILL, as a crash or `kill -9` would end it there.
int run_child(const QString& command, const QString& step) {
    MessageBox::setAnsweringMode(true);
    FileDialog::setAnsweringMode(true);
    auto window = quiet_window();
    SettingsDialog settings(window.get(), window.get());
    DataPage* page = settings.findChild<DataPage*>();
    set_transfer_step_hook([step](const char* reached) {
        if (step == QLatin1String(reached)) {
            say(QStringLiteral("KILLED %1").arg(step));
            ::raise(SIGKILL);
        }
    });
    const QDir here = QDir::current();
    if (command == QLatin1String("backup")) {
        FileDialog::setNextFileName(here.filePath(QStringLiteral("out.zip")));
        page->backup_button->click();
    } else if (command == QLatin1String("export")) {
        FileDialog::setNextFileName(here.filePath(QStringLiteral("out.csv")));
        page->export_button->click();
    } else if (command == QLatin1String("restore")) {
        FileDialog::setNextFileName(here.filePath(QStringLiteral("in.zip")));
        MessageBox::setNextAnswer(QMessageBox::Yes);
        page->restore_button->click();
    } else if (command == QLatin1String("import")) {
        FileDialog::setNextFileName(here.filePath(QStringLiteral("in.csv")));
        WhenOpened<CsvImportDialog> confirm(
            [](CsvImportDialog& preview) { preview.import_button->click(); });
        page->import_button->click();
    }
    for (const MessageBox::Shown& shown : MessageBox::takeShown())
        say(QStringLiteral("BOX %1").arg(escaped(shown.text)));
    say(QStringLiteral("FINISHED without reaching %1").arg(step));
    return 0;
}

} // namespace

class TestTransferCrashes : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void a_kill_at_any_step_leaves_a_whole_collection_data();
    void a_kill_at_any_step_leaves_a_whole_collection();
    void the_program_rolls_back_a_cut_restore_before_it_opens_the_store();
    void the_program_does_not_open_a_collection_it_cannot_roll_back();

private:
    // The collection and the files of the case: two covers (one with a picture); for a
    // restore, a backup taken before the collection changed; for an import, a CSV file with
    // pictures; for a backup or an export, an earlier file under the name the user picks.
    void prepare(const QString& command);
    void kill_child_at(const QString& command, const QString& step);
    void check_sound_collection();

    PerCaseWorkingDir m_dir;
    QStringList m_before; // the collection before the command
    QList<CoverView> m_before_covers;
    QStringList m_restored; // the collection the restore brings back
};

void TestTransferCrashes::prepare(const QString& command) {
    {
        auto window = quiet_window();
        add_cover_with_picture(*window, text("白い カバー"), qRgb(200, 10, 10));
        add_cover_with(*window, {{text("カバー名"), QStringLiteral("Mint")}});
        if (command == QLatin1String("restore")) {
            write_backup(window->db->conn(), m_dir.filePath(QStringLiteral("in.zip")));
            m_restored = collection_snapshot();
            // Then the user changes everything: a cover and its picture go, another comes.
            const std::optional<Cover> first = window->db->get_cover(1);
            StdoutCapture quiet;
            window->image_manager->delete_image(*first->image_path);
            window->db->delete_cover(1);
            add_cover_with_picture(*window, text("新しい"), qRgb(10, 200, 10));
        }
    }
    if (command == QLatin1String("import")) {
        write_file(QStringLiteral("p1.png"), png_bytes(qRgb(1, 2, 3)));
        write_file(QStringLiteral("p2.png"), png_bytes(qRgb(4, 5, 6)));
        write_file(QStringLiteral("in.csv"), text("カバー名,使用中,画像\r\nimported-1,1,p1.png\r\n"
                                                  "imported-2,2,p2.png\r\nimported-3,3,\r\n")
                                                 .toUtf8());
    }
    if (command == QLatin1String("backup"))
        write_file(QStringLiteral("out.zip"), kEarlier.toUtf8());
    if (command == QLatin1String("export"))
        write_file(QStringLiteral("out.csv"), kEarlier.toUtf8());
    m_before = collection_snapshot();
    m_before_covers = read_store(m_dir.path()).covers;
}

void TestTransferCrashes::kill_child_at(const QString& command, const QString& step) {
    const ChildRun run = run_self({QStringLiteral("--child"), command, step}, m_dir.path(), 60000);
    const QStringList said = reports(run.out);
    QVERIFY2(said.contains(QStringLiteral("KILLED ") + step),
             qPrintable(said.join(QLatin1Char('\n')) + run.err.join(QLatin1Char('\n'))));
    QCOMPARE(run.status, QProcess::CrashExit);
}

// What every fresh start must find: a sound store whose every picture path names its file,
// no picture that no cover names, and nothing in data/ but the collection and the backups
// a restore keeps. SQLite's journal of a transaction the kill cut short may stay until the
// store's next write; it is never played, as its header is written only at the commit.
void TestTransferCrashes::check_sound_collection() {
    const StoreView view = read_store(m_dir.path());
    QCOMPARE(view.integrity, QStringLiteral("ok"));
    QStringList named;
    for (const CoverView& cover : view.covers) {
        if (cover.image_path.isEmpty())
            continue;
        QVERIFY2(!cover.picture.isEmpty(), qPrintable(describe(cover)));
        named << QFileInfo(cover.image_path).fileName();
    }
    named.sort();
    QCOMPARE(view.image_files, named);
    const QRegularExpression kept_backup(
        QStringLiteral("^corvane-before-restore-\\d{8}-\\d{6}(-\\d+)?\\.zip$"));
    for (const QString& entry : view.data_files)
        QVERIFY2(entry == QLatin1String("database.db") || entry == QLatin1String("images") ||
                     entry == QLatin1String("database.db-journal") ||
                     kept_backup.match(entry).hasMatch(),
                 qPrintable(view.data_files.join(QLatin1Char(' '))));
}

void TestTransferCrashes::a_kill_at_any_step_leaves_a_whole_collection_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("done"); // the command's result stands after the fresh start
    const auto row = [](const char* command, const char* step, bool done) {
        QTest::addRow("%s at %s", command, step)
            << QString::fromLatin1(command) << QString::fromLatin1(step) << done;
    };
    row("restore", "restore.staged", false);
    row("restore", "backup.store-copied", false); // saving the current collection first
    row("restore", "backup.verified", false);
    row("restore", "restore.journal-written", false);
    row("restore", "restore.store-moved-aside", false);
    row("restore", "restore.pictures-moved-aside", false);
    row("restore", "restore.store-moved-in", false);
    row("restore", "restore.pictures-moved-in", false);
    row("restore", "restore.reopened", false);
    row("restore", "restore.journal-removed", true);
    row("backup", "backup.store-copied", false);
    row("backup", "backup.archive-written", false);
    row("backup", "backup.verified", false);
    row("backup", "backup.renamed", true);
    row("export", "export.header-written", false);
    row("export", "export.rows-written", false);
    row("export", "export.renamed", true);
    row("import", "import.journal-written", false);
    row("import", "import.picture-copied", false);
    row("import", "import.covers-inserted", false);
    row("import", "import.committed", true);
}

void TestTransferCrashes::a_kill_at_any_step_leaves_a_whole_collection() {
    QFETCH(QString, command);
    QFETCH(QString, step);
    QFETCH(bool, done);
    prepare(command);
    kill_child_at(command, step);
    if (QTest::currentTestFailed())
        return;
    const QStringList left_by_kill =
        work_entries(m_dir.path()) + work_entries(QStringLiteral("data"));

    // The fresh start: the recovery main runs before anything opens the store, then the window.
    QStringList said;
    {
        StdoutCapture capture;
        recover_interrupted_transfers();
        said = capture.lines();
    }
    auto window = quiet_window();
    check_sound_collection();
    QCOMPARE(work_entries(QStringLiteral("data")), QStringList());

    if (command == QLatin1String("restore")) {
        QCOMPARE(collection_snapshot(), done ? m_restored : m_before);
        const bool swap_begun = step.startsWith(QLatin1String("restore.")) &&
                                step != QLatin1String("restore.staged") && !done;
        QCOMPARE(said.contains(kRolledBack), swap_begun);
        QVERIFY(!QFile::exists(RestoreJournal::path()));
    } else if (command == QLatin1String("import")) {
        const StoreView view = read_store(m_dir.path());
        QCOMPARE(view.covers.size(), done ? 5 : 2);
        if (done) {
            QCOMPARE(view.cover_named(QStringLiteral("imported-1")).picture,
                     png_bytes(qRgb(1, 2, 3)));
            QCOMPARE(view.cover_named(QStringLiteral("imported-2")).picture,
                     png_bytes(qRgb(4, 5, 6)));
        } else {
            QCOMPARE(collection_snapshot(), m_before);
        }
    } else {
        // A backup or an export only reads the collection. The file the user named is the
        // earlier one untouched, or the whole new one; the next run of the same command in
        // that folder takes away what the killed one left beside it.
        QCOMPARE(collection_snapshot(), m_before);
        const QString named = command == QLatin1String("backup") ? QStringLiteral("out.zip")
                                                                 : QStringLiteral("out.csv");
        const QString again = command == QLatin1String("backup") ? QStringLiteral("again.zip")
                                                                 : QStringLiteral("again.csv");
        if (command == QLatin1String("backup"))
            write_backup(window->db->conn(), m_dir.filePath(again));
        else
            export_collection_csv(*window->db, *window->header_manager, m_dir.filePath(again));
        QCOMPARE(work_entries(m_dir.path()), QStringList());
        if (!done)
            QCOMPARE(file_bytes(named), kEarlier.toUtf8());
        else if (command == QLatin1String("export"))
            QCOMPARE(file_bytes(named), file_bytes(again));
        else
            QCOMPARE(StagedBackup::stage(named)->info().covers, int64_t(2));
    }
    if (!left_by_kill.isEmpty())
        qInfo("removed after the kill: %s", qPrintable(left_by_kill.join(QLatin1Char(' '))));
}

void TestTransferCrashes::the_program_rolls_back_a_cut_restore_before_it_opens_the_store() {
    prepare(QStringLiteral("restore"));
    kill_child_at(QStringLiteral("restore"), QStringLiteral("restore.store-moved-in"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QFile::exists(RestoreJournal::path()));

    QProcess program;
    program.setWorkingDirectory(m_dir.path());
    program.start(QStringLiteral(CORVANE_EXECUTABLE), {});
    QVERIFY(program.waitForStarted());
    QByteArray out;
    // Up once its second integrity run (the table's first load) is done.
    const QByteArray up = text("データベースの整合性チェックが完了しました").toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).count(up) >= 2, 30000);
    program.terminate(); // closes the window as its close button does
    QVERIFY(program.waitForFinished(30000));
    out += program.readAllStandardOutput();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // The first line, before any line of the store.
    QCOMPARE(text_lines(out).value(0), kRolledBack);
    check_sound_collection();
    // The shown window saved its column widths; the covers are those from before.
    QVERIFY(read_store(m_dir.path()).covers == m_before_covers);
    QCOMPARE(work_entries(QStringLiteral("data")), QStringList());
}

void TestTransferCrashes::the_program_does_not_open_a_collection_it_cannot_roll_back() {
    prepare(QStringLiteral("restore"));
    kill_child_at(QStringLiteral("restore"), QStringLiteral("restore.pictures-moved-aside"));
    if (QTest::currentTestFailed())
        return;
    // Something else made a new store where the previous one stood before the next start.
    write_file(QStringLiteral("data/database.db"), "made by someone else");
    const QStringList staged =
        folder_entries(QStringLiteral("data"))
            .filter(QRegularExpression(QStringLiteral("^\\.corvane-restore-")));
    QCOMPARE(staged.size(), 1);
    const QString previous = QStringLiteral("data/") + staged[0] + QStringLiteral("/previous");
    const QStringList previous_files = folder_entries(previous + QStringLiteral("/images"));

    QProcess program;
    program.setWorkingDirectory(m_dir.path());
    program.start(QStringLiteral(CORVANE_EXECUTABLE), {});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(err.contains(text("元に戻せないため、コレクションを開けません")) &&
                 err.contains(staged[0]),
             qPrintable(err));
    // Nothing was opened or made, and the previous files wait where the message says.
    QVERIFY(!QFile::exists(QStringLiteral("data/images")));
    QCOMPARE(file_bytes(QStringLiteral("data/database.db")), QByteArray("made by someone else"));
    QVERIFY(QFile::exists(RestoreJournal::path()));
    QVERIFY(QFile::exists(previous + QStringLiteral("/database.db")));
    QCOMPARE(folder_entries(previous + QStringLiteral("/images")), previous_files);
    QVERIFY(!previous_files.isEmpty());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return run_child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestTransferCrashes test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_transfer_crashes.moc"
