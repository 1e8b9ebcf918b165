// Backups of the whole collection: written and verified, checked before a restore, and swapped
// in so that any failure leaves the previous collection in place.

#include "collection_support.h"
#include "test_support.h"

#include "transfer/collection_backup.h"
#include "transfer/restore_journal.h"
#include "transfer/transfer_faults.h"

#include <QtTest>

#include <functional>

namespace {

// Both paths are relative, so they serve as archive entry names and also reach the files of the
// current case's working folder.
const QString kList = QStringLiteral("data/corvane-backup.json");
const QString kStore = QStringLiteral("data/database.db");

// The names in the data folder on one line, hidden ones included, so that any leftover changes the
// string. "database.db images" is the state with nothing extra.
QString data_folder_entries() {
    return QDir(QStringLiteral("data"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .join(QLatin1Char(' '));
}

} // namespace

// Each case works on a new collection of three covers in its own folder. The restore cases share a
// pattern: write a backup, take a snapshot, stage the archive, call swap_in_backup with one
// callback that closes the store and one that opens it, then compare snapshots.
class TestCollectionBackup : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // The working folder has to be switched first, because the collection opens its store
        // relative to it.
        m_dir.begin();
        m_collection = Collection::open();
        m_collection->add_cover(
            {{text("カバー名"), text("白い カバー")}, {text("使用中"), text("2")}},
            QByteArray("first picture bytes"));
        m_collection->add_cover(
            {{text("カバー名"), text("Mint")}, {text("作者名"), text("作者, \"A\"")}});
        // Shares its name with the second cover, which has no picture. The collection therefore
        // has three covers but two pictures, the numbers the cases below count from.
        m_collection->add_cover({{text("カバー名"), text("Mint")}}, QByteArray(300000, 'x'),
                                QStringLiteral(".jpg"));
    }

    void cleanup() {
        // The hook outlives the case that set it. A case that fails early never reaches its own
        // reset, and the hook would then break the next case.
        set_transfer_step_hook({});
        // The store is closed while its folder still exists; end() removes the folder.
        m_collection.reset();
        m_dir.end();
    }

    void backup_holds_the_store_and_every_picture() {
        // A picture in a subfolder has to be counted and archived, while the ".~copy-1" file must
        // be left out: two pictures from init plus extra.gif make the three expected below.
        QDir().mkpath(QStringLiteral("data/images/sub"));
        write_file(QStringLiteral("data/images/sub/extra.gif"), "GIF89a");
        write_file(QStringLiteral("data/images/.~copy-1"), "a save cut short");

        const BackupSummary summary =
            write_backup(m_collection->db->conn(), QStringLiteral("b.zip"));
        QCOMPARE(summary.covers, int64_t(3));
        QCOMPARE(summary.pictures, int64_t(3));
        QCOMPARE(summary.bytes, QFileInfo(QStringLiteral("b.zip")).size());

        const auto files = archive_files(QStringLiteral("b.zip"));
        QStringList names;
        for (const auto& [name, bytes] : files)
            names << name;
        // archive_files returns a map, so the names come sorted whatever their order in the
        // archive.
        QCOMPARE(names, (QStringList{kList, kStore, QStringLiteral("data/images/Mint.jpg"),
                                     QStringLiteral("data/images/sub/extra.gif"),
                                     text("data/images/白い_カバー.png")}));
        QCOMPARE(files.at(QStringLiteral("data/images/Mint.jpg")), QByteArray(300000, 'x'));
        QCOMPARE(files.at(text("data/images/白い_カバー.png")), QByteArray("first picture bytes"));
        // Nothing of the work is left beside the archive.
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("b.zip"), QStringLiteral("data")}));
    }

    void backup_then_restore_gives_back_the_same_collection() {
        const QStringList before = collection_snapshot();
        write_backup(m_collection->db->conn(), QStringLiteral("b.zip"));

        // Change everything a user might: delete a cover with its picture, add one, edit one.
        m_collection->images->delete_image(text("data/images/白い_カバー.png"));
        // Ids 1 and 2 belong to the first two covers that init adds to the new store.
        m_collection->db->delete_cover(1);
        m_collection->add_cover({{text("カバー名"), text("新しい")}}, QByteArray("new"));
        m_collection->headers->set_field_value(2, m_collection->header_id(text("作者名")),
                                               text("変更"));
        // Makes sure the edits show in a snapshot; otherwise the final comparison would prove
        // nothing.
        QVERIFY(collection_snapshot() != before);

        auto staged = StagedBackup::stage(QStringLiteral("b.zip"));
        QCOMPARE(staged->info().covers, int64_t(3));
        QCOMPARE(staged->info().pictures, int64_t(2));
        // The first callback closes the store so that its files can be moved; the second opens
        // whatever then stands in data and replaces m_collection.
        swap_in_backup(
            *staged, [this] { m_collection->close(); },
            [this] { m_collection = Collection::open(); });
        QCOMPARE(collection_snapshot(), before);
        QCOMPARE(m_collection->db->get_all_covers().size(), std::size_t(3));

        staged.reset(); // the moved-aside collection goes with the staging folder
        QCOMPARE(data_folder_entries(), QStringLiteral("database.db images"));
    }

    void a_failed_reopen_puts_the_previous_collection_back() {
        write_backup(m_collection->db->conn(), QStringLiteral("b.zip"));
        // Added after the backup, so the current collection has four covers and the archive three.
        // The final count thus tells which of the two came back.
        m_collection->add_cover({{text("カバー名"), text("後から")}}, QByteArray("later"));
        const QStringList current = collection_snapshot();

        auto staged = StagedBackup::stage(QStringLiteral("b.zip"));
        int opened = 0;
        try {
            swap_in_backup(
                *staged, [this] { m_collection->close(); },
                [&] {
                    // Only the first opening, that of the restored store, fails. The second must
                    // succeed, as it opens the previous store after the undo, hence opened == 2 at
                    // the end.
                    if (++opened == 1)
                        throw StoreError("cannot open the restored store");
                    m_collection = Collection::open();
                });
            QFAIL("no error");
        } catch (const TransferError& error) {
            QVERIFY2(error.reason().contains(QStringLiteral("cannot open the restored store")),
                     qPrintable(error.reason()));
        }
        QCOMPARE(opened, 2);
        QCOMPARE(collection_snapshot(), current);
        QCOMPARE(m_collection->db->get_all_covers().size(), std::size_t(4));
    }

    void a_failure_at_any_step_of_the_swap_puts_the_previous_collection_back_data() {
        QTest::addColumn<QString>("step");
        // Each row stops the swap at another step. A name that is never reached would not pass
        // unnoticed: nothing would be thrown, and the case would end in QFAIL.
        for (const char* step : {"restore.journal-written", "restore.store-moved-aside",
                                 "restore.pictures-moved-aside", "restore.store-moved-in",
                                 "restore.pictures-moved-in", "restore.reopened"})
            QTest::newRow(step) << QString::fromLatin1(step);
    }

    void a_failure_at_any_step_of_the_swap_puts_the_previous_collection_back() {
        QFETCH(QString, step);
        write_backup(m_collection->db->conn(), QStringLiteral("b.zip"));
        m_collection->add_cover({{text("カバー名"), text("後から")}}, QByteArray("later"));
        const QStringList current = collection_snapshot();
        auto staged = StagedBackup::stage(QStringLiteral("b.zip"));
        // Called with the name of each step reached; the exception thrown at the chosen one stands
        // for an I/O failure at that moment.
        set_transfer_step_hook([step](const char* reached) {
            if (step == QLatin1String(reached))
                throw StoreError("disk I/O error");
        });
        try {
            swap_in_backup(
                *staged, [this] { m_collection->close(); },
                [this] { m_collection = Collection::open(); });
            QFAIL("no error");
        } catch (const TransferError& error) {
            // The original cause has to survive in the reported error, not just the fact that the
            // restore failed.
            QVERIFY2(error.reason().contains(QStringLiteral("disk I/O error")),
                     qPrintable(error.reason()));
        }
        set_transfer_step_hook({});
        QCOMPARE(collection_snapshot(), current);
        // After a completed undo no journal may remain, since it would mark the swap as unfinished
        // at the next start.
        QVERIFY(!QFile::exists(RestoreJournal::path()));
        staged.reset();
        QCOMPARE(data_folder_entries(), QStringLiteral("database.db images"));
        // Shows that the reopened store also accepts writes: three covers from init, the later one
        // and this one make five.
        m_collection->add_cover({{text("カバー名"), text("still working")}});
        QCOMPARE(m_collection->db->get_all_covers().size(), std::size_t(5));
    }

    void a_swap_that_cannot_be_undone_keeps_the_previous_files_for_the_next_start() {
        write_backup(m_collection->db->conn(), QStringLiteral("b.zip"));
        // Compared as raw bytes, because after this failure there is no open collection to take a
        // snapshot from.
        const QByteArray previous_store = file_bytes(kStore);
        auto staged = StagedBackup::stage(QStringLiteral("b.zip"));
        // Kept as a string, since the staging folder is still inspected after staged has been
        // reset.
        const QString staging = staged->folder();
        // Something makes a new store where the previous one stood, and the swap then fails.
        set_transfer_step_hook([](const char* reached) {
            if (QLatin1String(reached) == QLatin1String("restore.store-moved-aside")) {
                // The previous store has just been moved aside, and this file now occupies its
                // place, so the undo cannot simply move it back.
                write_file(kStore, "made by someone else");
                throw StoreError("disk I/O error");
            }
        });
        try {
            swap_in_backup(
                *staged, [this] { m_collection->close(); },
                [this] { m_collection = Collection::open(); });
            QFAIL("no error");
        } catch (const TransferError&) {
            // A TransferError tells the caller that the previous collection is in use again. That
            // is not true here, so an error of another type is required, and its message must name
            // the folder with the previous files.
            QFAIL("reported as a failure that left the collection usable");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(staging), error.what());
        }
        // In the other cases this removes the staging folder. Here the folder must survive,
        // because it holds the only copy of the previous store.
        staged.reset();
        // The journal stays for the next start, and the previous store is not lost.
        QVERIFY(QFile::exists(RestoreJournal::path()));
        QCOMPARE(file_bytes(staging + QStringLiteral("/previous/database.db")), previous_store);
    }

    void a_store_that_cannot_be_closed_is_left_open_and_working() {
        write_backup(m_collection->db->conn(), QStringLiteral("b.zip"));
        const QStringList current = collection_snapshot();
        auto staged = StagedBackup::stage(QStringLiteral("b.zip"));
        // m_collection is set in any case, so only this flag proves that the opening callback ran
        // after the failed close.
        bool reopened = false;
        QVERIFY_THROWS_EXCEPTION(TransferError,
                                 swap_in_backup(
                                     *staged, [] { throw StoreError("database is locked"); },
                                     [&] {
                                         // The old collection was never closed, so a second one is
                                         // opened on the same store before the assignment destroys
                                         // the first.
                                         m_collection = Collection::open();
                                         reopened = true;
                                     }));
        QVERIFY(reopened);
        QCOMPARE(collection_snapshot(), current);
    }

    void refuses_bad_archives_and_changes_nothing_data() {
        // "damage" selects a branch of make_damaged, and "reason" is a piece of the message the
        // user would see. Checking it makes sure that each archive is refused for its own defect
        // and not for some other one.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("truncated") << QStringLiteral("truncated") << text("ZIP");
        QTest::newRow("not a zip")
            << QStringLiteral("not a zip") << text("ZIP形式のファイルではありません");
        QTest::newRow("no list") << QStringLiteral("no list")
                                 << text("Corvaneのバックアップではありません");
        QTest::newRow("missing store")
            << QStringLiteral("missing store") << text("データベースが含まれていません");
        QTest::newRow("damaged store")
            << QStringLiteral("damaged store") << text("データベースが壊れています");
        QTest::newRow("store not a database")
            << QStringLiteral("store not a database") << text("データベースが壊れています");
        QTest::newRow("unknown layout") << QStringLiteral("unknown layout") << text("開けない形式");
        QTest::newRow("../x") << QStringLiteral("../x") << text("「..」");
        QTest::newRow("data/../x") << QStringLiteral("data/../x") << text("「..」");
        QTest::newRow("absolute path") << QStringLiteral("absolute") << text("絶対パス");
        QTest::newRow("outside data") << QStringLiteral("outside") << text("dataフォルダーの外");
        QTest::newRow("link") << QStringLiteral("link") << text("リンク");
        QTest::newRow("picture missing")
            << QStringLiteral("picture missing") << text("画像が足りません");
        QTest::newRow("picture altered")
            << QStringLiteral("picture altered") << text("内容が一覧と合いません");
    }

    void refuses_bad_archives_and_changes_nothing() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        write_backup(m_collection->db->conn(), QStringLiteral("good.zip"));
        make_damaged(damage, QStringLiteral("good.zip"), QStringLiteral("bad.zip"));
        // Taken after make_damaged, which works beside the data folder and leaves the collection
        // alone.
        const QStringList current = collection_snapshot();

        try {
            // The result is dropped on purpose: this call has to throw, before any swap is
            // attempted.
            StagedBackup::stage(QStringLiteral("bad.zip"));
            QFAIL("the archive was taken");
        } catch (const TransferError& error) {
            QVERIFY2(error.reason().contains(reason), qPrintable(error.reason()));
        }
        QCOMPARE(collection_snapshot(), current);
        // A refused archive must not leave partly unpacked files in the data folder either.
        QCOMPARE(data_folder_entries(), QStringLiteral("database.db images"));
        // The "data/../x", "absolute" and "outside" entries all lead to this file when resolved
        // from the working folder.
        QVERIFY(!QFile::exists(QStringLiteral("x")));
    }

    void verification_failure_leaves_no_archive() {
        // A picture whose name a restore would refuse makes the written archive fail its check.
        write_file(QStringLiteral("data/images/back\\slash.png"), "png");
        try {
            write_backup(m_collection->db->conn(), QStringLiteral("b.zip"));
            QFAIL("no error");
        } catch (const TransferError& error) {
            QVERIFY2(error.reason().contains(text("確認で問題")), qPrintable(error.reason()));
        }
        // Neither the rejected archive nor a temporary file may remain beside the data folder.
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("data")}));
    }

    void a_cancelled_backup_leaves_no_archive_and_keeps_an_earlier_one() {
        write_file(QStringLiteral("b.zip"), "an earlier file");
        // The progress callback returns true for reports 1 and 2 and false for the third, which
        // cancels the backup while it is under way.
        int reports = 0;
        QVERIFY_THROWS_EXCEPTION(TransferCancelled,
                                 write_backup(m_collection->db->conn(), QStringLiteral("b.zip"),
                                              [&](int64_t, int64_t) { return ++reports < 3; }));
        // The earlier archive must stay intact until a new one is complete, so a backup may not
        // write straight into its target.
        QCOMPARE(file_bytes(QStringLiteral("b.zip")), QByteArray("an earlier file"));
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("b.zip"), QStringLiteral("data")}));
    }

    void refuses_to_write_into_the_image_folder() {
        QVERIFY_THROWS_EXCEPTION(TransferError, write_backup(m_collection->db->conn(),
                                                             QStringLiteral("data/images/b.zip")));
        QVERIFY(!QFile::exists(QStringLiteral("data/images/b.zip")));
    }

    void a_store_copy_is_a_snapshot_while_the_store_stays_open() {
        copy_store(m_collection->db->conn(), QStringLiteral("copy.db"));
        sql::Connection copy("copy.db", sql::OPEN_READONLY);
        QCOMPARE(copy.execAndGet("PRAGMA integrity_check").getString(), std::string("ok"));
        QCOMPARE(copy.execAndGet("SELECT COUNT(*) FROM covers").getInt(), 3);
        // Added after the copy was made: the copy still counts three covers, so it shares nothing
        // with the open store.
        m_collection->add_cover({{text("カバー名"), text("after")}});
        QCOMPARE(copy.execAndGet("SELECT COUNT(*) FROM covers").getInt(), 3);
        // Each part is padded to two digits: 9:05:03 becomes 090503, which keeps the names in time
        // order when sorted.
        QCOMPARE(proposed_backup_name(QDateTime(QDate(2025, 8, 16), QTime(9, 5, 3))),
                 QStringLiteral("corvane-backup-20250816-090503.zip"));
    }

private:
    // Writes `bad` as `good` spoiled in the named way.
    void make_damaged(const QString& damage, const QString& good, const QString& bad) {
        const QByteArray good_bytes = file_bytes(good);
        if (damage == QLatin1String("truncated")) {
            // A ZIP file has its directory at the end, so the first half alone lacks it.
            write_file(bad, good_bytes.left(good_bytes.size() / 2));
            return;
        }
        if (damage == QLatin1String("not a zip")) {
            write_file(bad, "just some text, not an archive\n");
            return;
        }
        // The remaining kinds of damage edit the unpacked entries and pack them again. The list
        // entry keeps its old content unless a branch replaces it, so a change to a picture
        // contradicts the list.
        std::map<QString, QByteArray> files = archive_files(good);
        const QString picture = QStringLiteral("data/images/Mint.jpg");
        if (damage == QLatin1String("no list")) {
            files.erase(kList);
        } else if (damage == QLatin1String("missing store")) {
            files.erase(kStore);
        } else if (damage == QLatin1String("damaged store")) {
            // With SQLite's default page size of 4096, page 1 takes bytes 0 to 4095, so the 64
            // bytes overwritten below are the start of page 2.
            QByteArray store = files.at(kStore);
            // Spoil the b-tree page after the schema page; the list stays true to the bytes, so
            // only the integrity check can find it.
            store.replace(4096, 64, QByteArray(64, '\xff'));
            files[kList] = list_for_store(files.at(kList), store);
            files[kStore] = store;
        } else if (damage == QLatin1String("store not a database")) {
            // These bytes lack the SQLite file header. The list is adapted to them so that the
            // refusal comes from opening the store, not from a mismatch with the list.
            const QByteArray store(8192, 'z');
            files[kList] = list_for_store(files.at(kList), store);
            files[kStore] = store;
        } else if (damage == QLatin1String("unknown layout")) {
            write_file(QStringLiteral("other.db"), files.at(kStore));
            {
                // The inner block closes the connection before the file is read back, so the new
                // schema is in other.db itself.
                sql::Connection conn("other.db", sql::OPEN_READWRITE);
                // Leaves a valid database that passes an integrity check but lacks a column the
                // program uses.
                conn.exec("ALTER TABLE covers RENAME COLUMN display_order TO position");
            }
            const QByteArray store = file_bytes(QStringLiteral("other.db"));
            files[kList] = list_for_store(files.at(kList), store);
            files[kStore] = store;
        } else if (damage == QLatin1String("picture missing")) {
            // The list still names this picture, so the gap can be noticed.
            files.erase(picture);
        } else if (damage == QLatin1String("picture altered")) {
            // Has the same length as the original 300000 bytes, so comparing sizes would not
            // reveal it; the content has to be checked.
            files[picture] = QByteArray(300000, 'y');
        } else if (damage == QLatin1String("link")) {
            // Written entry by entry, because write_archive takes only names and bytes and could
            // not set the file mode that the link needs.
            ZipWriter writer(bad);
            for (const auto& [name, bytes] : files)
                writer.add_bytes(name, bytes, false);
            // The mode marks the entry as a symbolic link, and its content is the link's target.
            writer.add_bytes(QStringLiteral("data/images/link.png"), "/etc/passwd", false, 0120777);
            writer.close();
            return;
        } else {
            // Adds one entry with a bad path to an otherwise intact archive. The absolute path is
            // built at run time because the working folder differs for each case.
            const std::map<QString, QString> names = {
                {QStringLiteral("../x"), QStringLiteral("../x")},
                {QStringLiteral("data/../x"), QStringLiteral("data/../x")},
                {QStringLiteral("absolute"), QDir::current().absoluteFilePath(QStringLiteral("x"))},
                {QStringLiteral("outside"), QStringLiteral("x")}};
            // at() throws for an unknown name, so a misspelt damage in the data table fails
            // instead of testing an intact archive.
            files[names.at(damage)] = "escaped";
        }
        write_archive(bad, files);
    }

    // Declared before m_collection and so destroyed after it: the folder outlasts the open store
    // even without cleanup().
    PerCaseWorkingDir m_dir;
    std::unique_ptr<Collection> m_collection;
};

QTEST_GUILESS_MAIN(TestCollectionBackup)
#include "test_collection_backup.moc"
