// The pieces of the recovery after a crash: locked work entries and their removal, the roll
// back of a restore's swap from its journal, and the removal of an interrupted import's copies.

#include "collection_support.h"
#include "fault_support.h"
#include "test_support.h"

#include "transfer/import_journal.h"
#include "transfer/restore_journal.h"
#include "transfer/transfer_recovery.h"
#include "transfer/transfer_support.h"
#include "transfer/work_files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>

namespace {

const QString kStore = QStringLiteral("data/database.db");

QStringList work_entries(const QString& folder) {
    return folder_entries(folder).filter(QStringLiteral(".corvane-"));
}

mode_t permission_bits(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The files below the working directory with their bytes, for comparing whole states.
QStringList tree() {
    QStringList entries;
    QDirIterator it(QStringLiteral("data"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << (it.fileInfo().isDir()
                        ? path + QLatin1Char('/')
                        : path + QLatin1Char('=') + QString::fromUtf8(file_bytes(path)));
    }
    entries.sort();
    return entries;
}

} // namespace

class TestTransferRecovery : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void only_work_that_no_live_run_holds_is_removed();
    void a_replacing_file_keeps_the_earlier_file_until_it_commits();
    void a_swap_cut_after_any_move_rolls_back_to_the_state_before_data();
    void a_swap_cut_after_any_move_rolls_back_to_the_state_before();
    void the_restored_store_journal_is_never_played_into_the_previous_store();
    void a_roll_back_that_finds_a_new_store_moves_nothing();
    void the_start_up_leaves_a_live_restore_and_stops_at_an_unreadable_journal();
    void a_journal_naming_other_paths_is_not_followed_data();
    void a_journal_naming_other_paths_is_not_followed();
    void an_interrupted_import_loses_only_its_unclaimed_copies();
    void a_noted_save_names_its_copy_before_the_copy_takes_the_name();

private:
    // A small collection of files as the swap finds it: the store, its journal and two
    // pictures, and a staging folder holding the restored store and one picture.
    void make_swap_fixture();

    PerCaseWorkingDir m_dir;
};

void TestTransferRecovery::only_work_that_no_live_run_holds_is_removed() {
    const QString here = m_dir.path();
    // Live runs, in this process: their locks are held.
    const WorkFolder live_folder(here, QStringLiteral("backup"));
    const ReplacingFile live_file(m_dir.filePath(QStringLiteral("out.csv")),
                                  QStringLiteral("export"));
    const QStringList live = work_entries(here);
    QCOMPARE(live.size(), 2);
    // Left by runs that died: a folder with its lock file, one killed before it made it, a file.
    QVERIFY(QDir().mkpath(QStringLiteral(".corvane-backup-dead01")));
    write_file(QStringLiteral(".corvane-backup-dead01/.lock"), {});
    write_file(QStringLiteral(".corvane-backup-dead01/backup.zip"), "half an archive");
    QVERIFY(QDir().mkpath(QStringLiteral(".corvane-backup-dead02")));
    write_file(QStringLiteral(".corvane-export-dead03"), "half a csv");
    // Not ours to remove: other names, and a link of a work name (never followed).
    const QStringList others = {QStringLiteral("corvane-backup-1.zip"),
                                QStringLiteral(".corvane-backupX"), QStringLiteral("notes.txt")};
    for (const QString& name : others)
        write_file(name, "the user's " + name.toUtf8());
    QVERIFY(QDir().mkpath(QStringLiteral("outside")));
    write_file(QStringLiteral("outside/keep"), "kept");
    QVERIFY(QFile::link(QStringLiteral("outside"), QStringLiteral(".corvane-backup-link01")));

    QStringList removed = remove_abandoned_work(here, QStringLiteral("backup")) +
                          remove_abandoned_work(here, QStringLiteral("export"));
    removed.sort();
    QCOMPARE(removed, (QStringList{QDir(here).filePath(QStringLiteral(".corvane-backup-dead01")),
                                   QDir(here).filePath(QStringLiteral(".corvane-backup-dead02")),
                                   QDir(here).filePath(QStringLiteral(".corvane-export-dead03"))}));
    QStringList expected = live + QStringList{QStringLiteral(".corvane-backup-link01"),
                                              QStringLiteral(".corvane-backupX")};
    expected.sort();
    QCOMPARE(work_entries(here), expected);
    for (const QString& name : others)
        QCOMPARE(file_bytes(name), "the user's " + name.toUtf8());
    QCOMPARE(file_bytes(QStringLiteral("outside/keep")), QByteArray("kept"));
    QVERIFY(QFileInfo(live_folder.filePath(QStringLiteral(".lock"))).exists());
}

void TestTransferRecovery::a_replacing_file_keeps_the_earlier_file_until_it_commits() {
    const QString target = m_dir.filePath(QStringLiteral("out.csv"));
    write_file(target, "earlier");
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    {
        ReplacingFile file(target, QStringLiteral("export"));
        file.write("new content");
        QCOMPARE(file_bytes(target), QByteArray("earlier"));
        // Not committed: a failed run leaves the earlier file and nothing beside it.
    }
    QCOMPARE(file_bytes(target), QByteArray("earlier"));
    QCOMPARE(work_entries(m_dir.path()), QStringList());
    {
        ReplacingFile file(target, QStringLiteral("export"));
        file.write("new content");
        file.commit();
    }
    QCOMPARE(file_bytes(target), QByteArray("new content"));
    QCOMPARE(permission_bits(target), mode_t(0640)); // the earlier file's bits
    QCOMPARE(work_entries(m_dir.path()), QStringList());

    // A new file gets the bits any new file gets under the umask, not a private 0600.
    const mode_t mask = ::umask(022);
    {
        ReplacingFile file(m_dir.filePath(QStringLiteral("new.csv")), QStringLiteral("export"));
        file.commit();
    }
    ::umask(mask);
    QCOMPARE(permission_bits(m_dir.filePath(QStringLiteral("new.csv"))), mode_t(0644));
}

void TestTransferRecovery::make_swap_fixture() {
    write_file(kStore, "previous store");
    write_file(QStringLiteral("data/database.db-journal"), "previous store's journal");
    write_file(QStringLiteral("data/images/a.png"), "previous a");
    write_file(QStringLiteral("data/images/b.png"), "previous b");
    write_file(QStringLiteral("data/.corvane-restore-x/database.db"), "restored store");
    write_file(QStringLiteral("data/.corvane-restore-x/images/c.png"), "restored c");
    QVERIFY(QDir().mkpath(QStringLiteral("data/.corvane-restore-x/previous")));
}

void TestTransferRecovery::a_swap_cut_after_any_move_rolls_back_to_the_state_before_data() {
    QTest::addColumn<int>("done");
    for (int done = 0; done <= 5; ++done)
        QTest::addRow("%d of 5 moves done", done) << done;
}

void TestTransferRecovery::a_swap_cut_after_any_move_rolls_back_to_the_state_before() {
    QFETCH(int, done);
    make_swap_fixture();
    const QStringList before = tree();
    const std::vector<FileMove> moves =
        swap_moves(m_dir.filePath(QStringLiteral("data/.corvane-restore-x")));
    QCOMPARE(moves.size(), std::size_t(5)); // store, its journal, images; then the two in
    make_moves(std::vector<FileMove>(moves.begin(), moves.begin() + done));
    if (done == 5)
        QCOMPARE(file_bytes(kStore), QByteArray("restored store"));

    RestoreJournal::roll_back(moves);
    QCOMPARE(tree(), before);
    RestoreJournal::roll_back(moves); // a roll back cut short runs again
    QCOMPARE(tree(), before);
}

void TestTransferRecovery::the_restored_store_journal_is_never_played_into_the_previous_store() {
    make_swap_fixture();
    const QStringList before = tree();
    const std::vector<FileMove> moves =
        swap_moves(m_dir.filePath(QStringLiteral("data/.corvane-restore-x")));
    make_moves(moves);
    // The restored store was opened and written to when the crash came.
    write_file(QStringLiteral("data/database.db-journal"), "restored store's journal");
    write_file(QStringLiteral("data/database.db-wal"), "restored store's log");

    RestoreJournal::roll_back(moves);
    QCOMPARE(tree(), before);
}

void TestTransferRecovery::a_roll_back_that_finds_a_new_store_moves_nothing() {
    make_swap_fixture();
    const std::vector<FileMove> moves =
        swap_moves(m_dir.filePath(QStringLiteral("data/.corvane-restore-x")));
    make_moves(std::vector<FileMove>(moves.begin(), moves.begin() + 3));
    write_file(kStore, "a store made after the crash");

    const QStringList found = tree();
    QVERIFY_THROWS_EXCEPTION(TransferError, RestoreJournal::roll_back(moves));
    QCOMPARE(tree(), found); // nothing moved: the previous files stay together
    QCOMPARE(file_bytes(QStringLiteral("data/.corvane-restore-x/previous/database.db")),
             QByteArray("previous store"));
    QCOMPARE(file_bytes(kStore), QByteArray("a store made after the crash"));
}

void TestTransferRecovery::the_start_up_leaves_a_live_restore_and_stops_at_an_unreadable_journal() {
    make_swap_fixture();
    const std::vector<FileMove> moves =
        swap_moves(m_dir.filePath(QStringLiteral("data/.corvane-restore-x")));
    {
        // A restore under way in another process (here: this one) is not touched.
        const WorkLock staging_lock(QStringLiteral("data/.corvane-restore-x/.lock"));
        RestoreJournal journal(m_dir.filePath(QStringLiteral("data/.corvane-restore-x")), moves);
        make_moves(std::vector<FileMove>(moves.begin(), moves.begin() + 2));
        const QStringList during = tree();
        StdoutCapture capture;
        recover_interrupted_transfers();
        QCOMPARE(capture.lines(), QStringList());
        QCOMPARE(tree(), during);
        RestoreJournal::roll_back(moves);
        journal.remove();
    }
    // A journal that cannot be read: nothing is guessed and nothing removed, and the
    // collection is not to be opened.
    make_moves(std::vector<FileMove>(moves.begin(), moves.begin() + 1));
    write_file(RestoreJournal::path(), "{ not a journal");
    const QStringList during = tree();
    StdoutCapture capture;
    try {
        recover_interrupted_transfers();
        QFAIL("the start-up went on");
    } catch (const TransferError& error) {
        QVERIFY2(error.reason().contains(text("読めない")), qPrintable(error.reason()));
    }
    QCOMPARE(capture.lines(), QStringList());
    QCOMPARE(tree(), during);
}

// Each journal asks for one move that, undone, would take a folder out of data/.
void TestTransferRecovery::a_journal_naming_other_paths_is_not_followed_data() {
    QTest::addColumn<QString>("staging");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    const QString staging = QStringLiteral("data/.corvane-restore-x");
    const QString images = staging + QStringLiteral("/images");
    QTest::newRow("a place outside data") << staging << QStringLiteral("moved-out") << images;
    // The case's folder by its full path, which only the case knows.
    QTest::newRow("an absolute path") << staging << QStringLiteral("ABSOLUTE") << images;
    QTest::newRow("a way up") << staging << staging + QStringLiteral("/../../moved-out") << images;
    QTest::newRow("a staging folder outside data")
        << QStringLiteral("elsewhere") << QStringLiteral("moved-out")
        << QStringLiteral("elsewhere/images");
    QTest::newRow("a staging link") << QStringLiteral("data/.corvane-restore-link")
                                    << QStringLiteral("data/.corvane-restore-link/previous/images")
                                    << QStringLiteral("data/.corvane-restore-link/images");
}

void TestTransferRecovery::a_journal_naming_other_paths_is_not_followed() {
    QFETCH(QString, staging);
    QFETCH(QString, from);
    QFETCH(QString, to);
    if (from == QLatin1String("ABSOLUTE"))
        from = m_dir.filePath(QStringLiteral("moved-out"));
    QVERIFY(QDir().mkpath(QStringLiteral("data/.corvane-restore-x/images")));
    QVERIFY(QDir().mkpath(QStringLiteral("elsewhere/images")));
    QVERIFY(QDir().mkpath(QStringLiteral("elsewhere/previous")));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("elsewhere")),
                        QStringLiteral("data/.corvane-restore-link")));
    const QJsonObject move{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}};
    write_file(RestoreJournal::path(),
               QJsonDocument(QJsonObject{{QStringLiteral("format"),
                                          QStringLiteral("corvane-restore-journal")},
                                         {QStringLiteral("staging"), staging},
                                         {QStringLiteral("moves"), QJsonArray{move}}})
                   .toJson());
    const QStringList before = tree();

    QVERIFY_THROWS_EXCEPTION(TransferError, recover_interrupted_transfers());
    QCOMPARE(tree(), before);
    QVERIFY(!QFileInfo::exists(QStringLiteral("moved-out")));
    QVERIFY(QFileInfo(QStringLiteral("elsewhere/images")).isDir());
    QVERIFY(!QFileInfo::exists(QStringLiteral("elsewhere/previous/images")));
}

void TestTransferRecovery::an_interrupted_import_loses_only_its_unclaimed_copies() {
    auto collection = Collection::open();
    const int64_t kept_id = collection->add_cover({{text("カバー名"), text("kept")}}, "kept");
    const QString claimed = *collection->db->get_cover(kept_id)->image_path;
    write_file(QStringLiteral("data/images/copied.png"), "copied by the import");
    write_file(QStringLiteral("data/images/user.png"), "no cover names it, nor the journal");
    write_file(QStringLiteral("outside.png"), "outside the image folder");
    collection->close();
    // The journal a killed import left: the copy it made, the one a committed import gave its
    // cover, and lines no import writes (paths outside the image folder).
    const QByteArray journal =
        QStringLiteral("data/images/copied.png").toUtf8().toPercentEncoding() + "\n" +
        claimed.toUtf8().toPercentEncoding() + "\n" +
        QByteArray("data%2Fdatabase.db\noutside.png\n..%2Foutside.png\n") +
        QByteArray("data%2Fimages%2F..%2F..%2Foutside.png\n");
    write_file(QStringLiteral("data/.corvane-import-dead01"), journal);
    // One whose import still runs (here: in this process) is left alone.
    {
        ImportJournal live;
        live.note(QStringLiteral("data/images/user.png"));

        StdoutCapture capture;
        recover_interrupted_transfers();
        QCOMPARE(
            capture.lines(),
            QStringList{text("前回のインポートが途中で止まっていたため、取り込まれなかった画像 "
                             "1件を削除しました")});
        QCOMPARE(work_entries(QStringLiteral("data")).size(), 1); // the live one
    }
    QVERIFY(!QFile::exists(QStringLiteral("data/images/copied.png")));
    QCOMPARE(file_bytes(claimed), QByteArray("kept"));
    QVERIFY(QFile::exists(QStringLiteral("data/images/user.png")));
    QVERIFY(QFile::exists(QStringLiteral("outside.png")));
    QVERIFY(QFile::exists(kStore));
    QCOMPARE(work_entries(QStringLiteral("data")), QStringList());
}

void TestTransferRecovery::a_noted_save_names_its_copy_before_the_copy_takes_the_name() {
    StdoutCapture quiet;
    ImageManager images;
    write_file(QStringLiteral("data/images/Mint.png"), "taken");
    write_file(QStringLiteral("source.png"), "picture");
    QStringList noted;
    const auto path = images.save_image_noted(
        QStringLiteral("source.png"), QStringLiteral("Mint"), [&](const QString& stored) {
            noted << stored + (QFileInfo::exists(stored) ? QStringLiteral(" taken")
                                                         : QStringLiteral(" free"));
        });
    QCOMPARE(path.value_or(QString()), QStringLiteral("data/images/Mint_1.png"));
    QCOMPARE(noted, QStringList{QStringLiteral("data/images/Mint_1.png free")});
    QCOMPARE(file_bytes(*path), QByteArray("picture"));

    // A note that cannot be written stops the save, and no copy stays behind.
    QVERIFY_THROWS_EXCEPTION(
        TransferError,
        images.save_image_noted(
            QStringLiteral("source.png"), QStringLiteral("Berry"),
            [](const QString&) { throw TransferError(QStringLiteral("journal full")); }));
    QCOMPARE(folder_entries(QStringLiteral("data/images")),
             (QStringList{QStringLiteral("Mint.png"), QStringLiteral("Mint_1.png")}));
}

QTEST_GUILESS_MAIN(TestTransferRecovery)
#include "test_transfer_recovery.moc"
