// The user's commands as store operations: where each one commits, what it leaves when it
// fails, the order of its picture work, and the record of what it changed.

#include "modules/collection_commands.h"

#include "sql_support.h"
#include "stdout_capture.h"
#include "store_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>

namespace {

// Checks the cover and header commands by running them on a real store in a working directory made
// for the case, then comparing three things: the record the command returns, the rows in the
// database, and the files in data/images. Success cases run the command once and read the store
// back, so a record that disagrees with the rows is caught. Failure cases first plant a trigger
// that refuses one kind of write, catch the message the command throws, and then check that rows
// and pictures are as the command promises to leave them. The trigger has to be planted after the
// case's own setup writes, or it would refuse those too.
const QString kName = QStringLiteral("カバー名");
// A new store already holds six headers, these three among them, so the cases look them up by name
// without adding them. This one is a visible text header outside the filter; kInUse has its
// statistics flag on, and kName is a system header that cannot be deleted.
const QString kAuthor = QStringLiteral("作者名");
const QString kInUse = QStringLiteral("使用中");

// Returns the path so that one expression can make the file and name it. QFile creates no folders,
// so the parent folder must already exist. The bytes are plain words instead of image data, and
// the cases expect them back unchanged.
QString write_picture(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QStringList image_files() {
    // Hidden files are listed too, so a leftover copy whose name starts with a dot would also make
    // a comparison fail. Sorting by name makes the list comparable as a whole.
    return QDir(QStringLiteral("data/images"))
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Any later write of the table fails with SQLite's message "read-only medium".
void refuse_writes(sql::Connection& conn, const char* table, const char* action) {
    // The trigger's name is built from action and table, as in refuse_INSERT_cover_fields, so a
    // case can drop it by that name later. RAISE(ABORT) undoes just the failing statement and
    // leaves an open transaction open, so rolling back the earlier statements is up to the command
    // under test. SQLite triggers fire per row: a DELETE or UPDATE that matches no row is not
    // refused.
    conn.exec(std::string("CREATE TRIGGER refuse_") + action + "_" + table + " BEFORE " + action +
              " ON " + table + " BEGIN SELECT RAISE(ABORT, 'read-only medium'); END");
}

// Runs the work and returns the message of the StoreError it threw, or an empty string when it
// threw nothing. Exceptions of other types pass through, so they cannot be mistaken for the
// expected failure.
QString raised(const std::function<void()>& work) {
    try {
        work();
    } catch (const StoreError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

std::vector<int64_t> cover_order(Store& store) {
    return store.db.get_cover_order();
}

} // namespace

class TestCollectionCommands : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around each row of a data-driven case as well, so rows do not
    // see one another's files. The Store is a local of the case and is destroyed before cleanup
    // runs, so the database is no longer in use when the directory ends.
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void addCoverStoresValuesAndPicture() {
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        const CoverEdit edit = cover_a_with_picture(store);
        // Filled in by add_cover with the new cover's id, separately from the returned record; the
        // next case shows why both are needed.
        std::optional<int64_t> made;
        StdoutCapture quiet;
        const CoverSaved saved = commands.add_cover(edit, &made);

        QVERIFY(saved.created);
        QCOMPARE(made, std::optional<int64_t>(saved.cover_id));
        // A header that had no value is recorded as a key holding nullopt, not left out: at()
        // would throw if the key were missing.
        QCOMPARE(saved.old_values.at(store.id_of(kName)), std::nullopt);
        QCOMPARE(saved.new_values.at(store.id_of(kName)), std::optional(QStringLiteral("a")));
        QCOMPARE(saved.old_image_path, std::nullopt);
        // The stored file takes its stem from the edit's name and its suffix from the source:
        // in.png saved for the cover named "a" becomes a.png. The path is relative to the working
        // directory.
        QCOMPARE(saved.new_image_path, std::optional(QStringLiteral("data/images/a.png")));
        QVERIFY(saved.picture_error.isEmpty());
        QCOMPARE(file_bytes(*saved.new_image_path), QByteArray("png"));
        QCOMPARE(store.db.get_cover(saved.cover_id)->image_path, saved.new_image_path);
        QCOMPARE(image_files(), QStringList{QStringLiteral("a.png")});
    }

    // The cover row commits before the values: a failing value write leaves the cover, whose id
    // the caller has, and no staged picture.
    void addCoverCommitsTheRowFirst() {
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        // Only inserts into cover_fields are refused, so the insert into covers still goes through
        // and the command fails at its second step.
        refuse_writes(store.conn(), "cover_fields", "INSERT");
        const CoverEdit edit = cover_a_with_picture(store);
        std::optional<int64_t> made;
        StdoutCapture quiet;
        QCOMPARE(raised([&] { commands.add_cover(edit, &made); }),
                 QStringLiteral("read-only medium"));

        // The command threw, so there is no returned record; the id reaches the caller through the
        // out parameter alone. Without it a retry would not know that the cover exists.
        QVERIFY(made);
        // The columns of a row are joined with a bar, so this expects one cover whose image_path
        // is still NULL: the row must not name a picture that was dropped.
        QCOMPARE(rows(store.conn(), QStringLiteral("SELECT id, image_path FROM covers")),
                 QStringList{QStringLiteral("%1|NULL").arg(*made)});
        QCOMPARE(rows(store.conn(), QStringLiteral("SELECT COUNT(*) FROM cover_fields")),
                 QStringList{QStringLiteral("0")});
        QVERIFY(image_files().isEmpty());

        // With the refusal gone, the retry saves the same edit to the id already made. Calling
        // add_cover again would leave two covers, which the count of 1 below rules out.
        store.conn().exec("DROP TRIGGER refuse_INSERT_cover_fields");
        const CoverSaved saved = commands.save_cover(*made, edit);
        QCOMPARE(saved.cover_id, *made);
        QVERIFY(!saved.created);
        QCOMPARE(rows(store.conn(), QStringLiteral("SELECT COUNT(*) FROM covers")),
                 QStringList{QStringLiteral("1")});
    }

    void saveCoverRecordsOldAndNewValues() {
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        const int64_t cover = store.db.add_cover(Cover{}, {});
        store.hm.set_multiple_field_values(cover, {{store.id_of(kName), QStringLiteral("a")},
                                                   {store.id_of(kInUse), QStringLiteral("2")}});
        // The edit holds the values to store, the ids of the headers to clear, the name for the
        // picture file, and the picture choice. Together the first two cover three kinds of
        // change: name from "a" to "b", author from nothing to "x", and the third header from "2"
        // to nothing.
        CoverEdit edit{{{store.id_of(kName), QStringLiteral("b")},
                        {store.id_of(kAuthor), QStringLiteral("x")}},
                       {store.id_of(kInUse)},
                       QStringLiteral("b"),
                       {}};
        const CoverSaved saved = commands.save_cover(cover, edit);

        // The record's keys are the headers set plus the headers cleared, with nullopt on
        // whichever side had no value. Both maps have the same three keys, so either can be used
        // to put the values back.
        const std::map<int64_t, std::optional<QString>> old_values{
            {store.id_of(kName), QStringLiteral("a")},
            {store.id_of(kAuthor), std::nullopt},
            {store.id_of(kInUse), QStringLiteral("2")}};
        const std::map<int64_t, std::optional<QString>> new_values{
            {store.id_of(kName), QStringLiteral("b")},
            {store.id_of(kAuthor), QStringLiteral("x")},
            {store.id_of(kInUse), std::nullopt}};
        QVERIFY(saved.old_values == old_values);
        QVERIFY(saved.new_values == new_values);
        const FieldValues stored = store.hm.get_all_field_values(cover);
        // Two values remain out of three headers touched: a cleared header drops out of the map
        // instead of staying with an empty value.
        QCOMPARE(stored.size(), size_t(2));
        QCOMPARE(stored.at(store.id_of(kName)), std::optional(QStringLiteral("b")));
        QCOMPARE(stored.at(store.id_of(kAuthor)), std::optional(QStringLiteral("x")));
    }

    void saveCoverOfAMissingCoverStoresNothing() {
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        CoverEdit edit{{{store.id_of(kName), QStringLiteral("a")}}, {}, QStringLiteral("a"), {}};
        // A new store has no covers, so id 42 matches nothing. The command must notice this itself
        // and throw before field values are left behind for a cover that does not exist, which the
        // count below checks.
        QCOMPARE(raised([&] { commands.save_cover(42, edit); }),
                 QStringLiteral("no cover with id 42"));
        QCOMPARE(rows(store.conn(), QStringLiteral("SELECT COUNT(*) FROM cover_fields")),
                 QStringList{QStringLiteral("0")});
    }

    // A failing write keeps the stored picture and its path, whatever the picture choice was;
    // the new copy is dropped.
    void failedSaveKeepsTheStoredPicture_data() {
        // The kind travels through the table as an int and is cast back to the enum in the case.
        QTest::addColumn<int>("kind");
        QTest::newRow("new file") << int(PictureChoice::Kind::File);
        QTest::newRow("pasted data") << int(PictureChoice::Kind::Data);
        QTest::newRow("removed") << int(PictureChoice::Kind::Remove);
    }
    void failedSaveKeepsTheStoredPicture() {
        QFETCH(int, kind);
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        const int64_t cover = store.db.add_cover(Cover{}, {});
        const QString old_path = write_picture(QStringLiteral("data/images/old.png"), "old");
        store.db.update_cover(Cover{cover, old_path});
        // The cover has no name value yet, so storing "b" needs an insert and hits the trigger.
        // Whatever the save did to the cover's row or copied to data/images before that point has
        // to be undone.
        refuse_writes(store.conn(), "cover_fields", "INSERT");
        const QString source = write_picture(m_dir.filePath(QStringLiteral("in.png")), "new");
        // One edit serves the three rows: it carries both a source path and the same bytes as
        // pasted data, and the kind decides which of them is used.
        CoverEdit edit{{{store.id_of(kName), QStringLiteral("b")}},
                       {},
                       QStringLiteral("b"),
                       {static_cast<PictureChoice::Kind>(kind), source, "new"}};
        StdoutCapture quiet;
        QCOMPARE(raised([&] { commands.save_cover(cover, edit); }),
                 QStringLiteral("read-only medium"));

        // Three separate promises: the row still names the old path, the old file still has its
        // bytes, and no second file was left beside it. Deleting the old file before the commit
        // would break the second one, since a rollback does not bring files back.
        QCOMPARE(store.db.get_cover(cover)->image_path, std::optional(old_path));
        QCOMPARE(file_bytes(old_path), QByteArray("old"));
        QCOMPARE(image_files(), QStringList{QStringLiteral("old.png")});
    }

    // After the commit: the new picture replaces the old one, or the removed one goes.
    void savedPictureChangesAfterTheCommit_data() {
        // The files column is the exact content of data/images afterwards. An empty path column
        // stands for a cover without a picture.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("path");
        // The new copy is named b.png after the edit's name, and old.png is missing from the
        // expected list because the replaced file must be deleted.
        QTest::newRow("new file") << int(PictureChoice::Kind::File)
                                  << QStringList{QStringLiteral("b.png")}
                                  << QStringLiteral("data/images/b.png");
        QTest::newRow("removed") << int(PictureChoice::Kind::Remove) << QStringList{} << QString();
        QTest::newRow("kept") << int(PictureChoice::Kind::Keep)
                              << QStringList{QStringLiteral("old.png")}
                              << QStringLiteral("data/images/old.png");
    }
    void savedPictureChangesAfterTheCommit() {
        QFETCH(int, kind);
        QFETCH(QStringList, files);
        QFETCH(QString, path);
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        const int64_t cover = store.db.add_cover(Cover{}, {});
        const QString old_path = write_picture(QStringLiteral("data/images/old.png"), "old");
        store.db.update_cover(Cover{cover, old_path});
        const QString source = write_picture(m_dir.filePath(QStringLiteral("in.png")), "new");
        // The source path is given whatever the kind is, so the "removed" and "kept" rows also
        // show that a source is ignored unless the kind asks for it.
        CoverEdit edit{
            {}, {}, QStringLiteral("b"), {static_cast<PictureChoice::Kind>(kind), source, {}}};
        StdoutCapture quiet;
        const CoverSaved saved = commands.save_cover(cover, edit);

        // Turns the table's empty string into nullopt, which is how the record and the cover's row
        // express having no picture.
        const std::optional<QString> expected =
            path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        QCOMPARE(saved.old_image_path, std::optional(old_path));
        QCOMPARE(saved.new_image_path, expected);
        QCOMPARE(store.db.get_cover(cover)->image_path, expected);
        QCOMPARE(image_files(), files);
    }

    void deleteCoverRecordsWhatWent() {
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        std::vector<int64_t> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(store.db.add_cover(Cover{}, {}));
        // The middle cover of three is the one deleted, so the recorded position 1 can be told
        // from both ends and the two neighbours must keep their order.
        store.hm.set_field_value(ids[1], store.id_of(kName), QStringLiteral("b"));
        const QString picture = write_picture(QStringLiteral("data/images/b.png"), "b");
        store.db.update_cover(Cover{ids[1], picture});
        StdoutCapture quiet;
        const CoverDeleted deleted = commands.delete_cover(ids[1]);

        QCOMPARE(deleted.cover_id, ids[1]);
        QCOMPARE(deleted.position, 1);
        QCOMPARE(deleted.values.at(store.id_of(kName)), std::optional(QStringLiteral("b")));
        QCOMPARE(deleted.image_path, std::optional(picture));
        QVERIFY(cover_order(store) == (std::vector<int64_t>{ids[0], ids[2]}));
        QVERIFY(!QFile::exists(picture));
        QCOMPARE(rows(store.conn(), QStringLiteral("SELECT COUNT(*) FROM cover_fields")),
                 QStringList{QStringLiteral("0")});
    }

    // Rows and picture stay together: a delete that fails keeps the cover, its values and its
    // picture.
    void failedDeleteKeepsCoverValuesAndPicture_data() {
        // The rows refuse one of the two deletes at a time. Whichever of them the command runs
        // first, one row tests that a delete already done is rolled back when the other fails.
        QTest::addColumn<QString>("table");
        QTest::newRow("cover row refused") << QStringLiteral("covers");
        QTest::newRow("values refused") << QStringLiteral("cover_fields");
    }
    void failedDeleteKeepsCoverValuesAndPicture() {
        QFETCH(QString, table);
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        const int64_t cover = store.db.add_cover(Cover{}, {});
        store.hm.set_field_value(cover, store.id_of(kName), QStringLiteral("a"));
        const QString picture = write_picture(QStringLiteral("data/images/a.png"), "a");
        store.db.update_cover(Cover{cover, picture});
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid during the call.
        refuse_writes(store.conn(), table.toUtf8().constData(), "DELETE");
        QCOMPARE(raised([&] { commands.delete_cover(cover); }), QStringLiteral("read-only medium"));

        QCOMPARE(rows(store.conn(), QStringLiteral("SELECT COUNT(*) FROM covers")),
                 QStringList{QStringLiteral("1")});
        QCOMPARE(rows(store.conn(), QStringLiteral("SELECT value FROM cover_fields")),
                 QStringList{QStringLiteral("a")});
        // The file must outlive a failed delete, so it may be removed only once the rows are
        // committed.
        QCOMPARE(file_bytes(picture), QByteArray("a"));
    }

    void moveCoverRecordsBothOrders_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<int>>("order"); // indexes of the covers made, in the new order
        // The target is the position after the cover has been taken out: moving index 0 of 0, 1, 2
        // to position 2 gives 1, 2, 0. In the last row, 9 is past the end, so cover 1 lands last
        // and the order is 0, 2, 1.
        QTest::newRow("down") << 0 << 2 << QList<int>{1, 2, 0};
        QTest::newRow("up") << 2 << 0 << QList<int>{2, 0, 1};
        QTest::newRow("past the end") << 1 << 9 << QList<int>{0, 2, 1};
    }
    void moveCoverRecordsBothOrders() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QList<int>, order);
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        std::vector<int64_t> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(store.db.add_cover(Cover{}, {}));
        const CoverMoved moved = commands.move_cover(from, to);

        std::vector<int64_t> expected;
        for (const int index : order)
            expected.push_back(ids[static_cast<size_t>(index)]);
        QCOMPARE(moved.cover_id, ids[static_cast<size_t>(from)]);
        QVERIFY(cover_order(store) == expected);
        // The record must give the position actually reached, not the one asked for: in the "past
        // the end" row this is 2, and an unclamped 9 would index outside the vector.
        QCOMPARE(expected[static_cast<size_t>(moved.to_position)], moved.cover_id);
    }

    void moveCoverOutOfRangeChangesNothing() {
        Store store;
        CollectionCommands commands(store.db, store.hm, store.im);
        const std::vector<int64_t> ids{store.db.add_cover(Cover{}, {}),
                                       store.db.add_cover(Cover{}, {})};
        // The source position is treated more strictly than the target: a target past the end is
        // clamped, but with two covers a source of 5 names no cover and is an error.
        QCOMPARE(raised([&] { commands.move_cover(5, 0); }),
                 QStringLiteral("cover position out of range: 5"));
        QVERIFY(cover_order(store) == ids);
    }

    void createHeaderStoresItWithTheShownFlags_data() {
        QTest::addColumn<bool>("number");
        QTest::addColumn<bool>("stats_kept");
        QTest::newRow("number header") << true << true;
        QTest::newRow("text header: no statistics") << false << false;
    }
    void createHeaderStoresItWithTheShownFlags() {
        QFETCH(bool, number);
        QFETCH(bool, stats_kept);
        Store store;
        HeaderCommands commands(store.hm);
        const HeaderType type = number ? HeaderType::NUMBER : HeaderType::TEXT;
        // The same flags are asked for in both rows, statistics included. A text header is created
        // without the statistics flag and without an error, so the record has to show what was
        // stored, not what was requested.
        const HeaderCreated created =
            commands.create_header(QStringLiteral("新"), type, HeaderFlags{false, true, true});

        QCOMPARE(created.header.name, QStringLiteral("新"));
        QCOMPARE(created.header.field_type, type);
        // The six headers of a new store have orders 0 to 5, so a header added at the end gets 6.
        QCOMPARE(created.header.display_order, int64_t(6));
        QCOMPARE(created.header.is_visible, false);
        QCOMPARE(created.header.show_in_stats, stats_kept);
        QCOMPARE(created.header.use_in_filter, true);
        // Read again from the store, because the returned record alone would not prove that the
        // flags were written.
        const auto stored = store.hm.get_header(*created.header.id);
        QVERIFY(stored);
        QCOMPARE(stored->show_in_stats, stats_kept);
        QCOMPARE(stored->use_in_filter, true);
    }

    // The header and its flags are one unit: a flag write that fails takes the header back.
    void failedCreateLeavesNoHeader() {
        Store store;
        HeaderCommands commands(store.hm);
        // The header's own insert is allowed and the flag update after it is refused, so the case
        // fails halfway through the unit.
        refuse_writes(store.conn(), "table_headers", "UPDATE");
        QCOMPARE(raised([&] {
                     commands.create_header(QStringLiteral("新"), HeaderType::TEXT, HeaderFlags{});
                 }),
                 QStringLiteral("read-only medium"));
        // id_of gives -1 for a name that no header has.
        QCOMPARE(store.id_of(QStringLiteral("新")), int64_t(-1));
        QCOMPARE(store.hm.get_headers().size(), size_t(6));
    }

    void updateHeaderRecordsOldAndNew() {
        Store store;
        HeaderCommands commands(store.hm);
        // The id is looked up before the update, since the old name finds nothing once the header
        // is renamed.
        const int64_t author = store.id_of(kAuthor);
        const HeaderUpdated updated = commands.update_header(
            author, QStringLiteral("著者"), HeaderType::NUMBER, HeaderFlags{false, true, true});

        QVERIFY(updated.old_header && updated.new_header);
        QCOMPARE(updated.old_header->name, kAuthor);
        QCOMPARE(updated.old_header->field_type, HeaderType::TEXT);
        QCOMPARE(updated.old_header->is_visible, true);
        QCOMPARE(updated.new_header->name, QStringLiteral("著者"));
        QCOMPARE(updated.new_header->field_type, HeaderType::NUMBER);
        QCOMPARE(updated.new_header->is_visible, false);
        // The header was a text header, which cannot have this flag. It comes out true because the
        // flag is judged by the new type, set in the same update.
        QCOMPARE(updated.new_header->show_in_stats, true);
        QCOMPARE(updated.new_header->use_in_filter, true);
        QCOMPARE(store.hm.get_header(author)->name, QStringLiteral("著者"));
    }

    void updateHeaderToATakenNameChangesNothing() {
        Store store;
        HeaderCommands commands(store.hm);
        const QString error = raised([&] {
            commands.update_header(store.id_of(kAuthor), kInUse, HeaderType::TEXT, HeaderFlags{});
        });
        // Header names are unique in the table, so the database itself refuses the second use.
        // SQLite's message also names the column, hence the search for one word instead of an
        // exact comparison.
        QVERIFY2(error.contains(QStringLiteral("UNIQUE")), qPrintable(error));
        QCOMPARE(store.hm.get_header(store.id_of(kAuthor))->name, kAuthor);
    }

    void deleteHeaderRecordsItsValuesAndOrder() {
        Store store;
        HeaderCommands commands(store.hm);
        const int64_t cover = store.db.add_cover(Cover{}, {});
        const int64_t author = store.id_of(kAuthor);
        store.hm.set_field_value(cover, author, QStringLiteral("x"));
        // The full order is taken before the delete, as the record needs it to say where the
        // header stood. The expected new order is this list with the one id erased.
        const std::vector<int64_t> before = [&] {
            std::vector<int64_t> ids;
            for (const TableHeader& header : store.hm.get_headers())
                ids.push_back(*header.id);
            return ids;
        }();
        const HeaderDeleted deleted = commands.delete_header(author);

        QVERIFY(deleted.deleted);
        QCOMPARE(deleted.header->name, kAuthor);
        QCOMPARE(deleted.values.at(cover), QStringLiteral("x"));
        QVERIFY(deleted.old_order == before);
        std::vector<int64_t> after = before;
        std::erase(after, author);
        QVERIFY(deleted.new_order == after);
        QVERIFY(!store.hm.get_header(author));
        QCOMPARE(rows(store.conn(), QStringLiteral("SELECT COUNT(*) FROM cover_fields")),
                 QStringList{QStringLiteral("0")});
    }

    void systemHeaderIsNotDeleted() {
        Store store;
        HeaderCommands commands(store.hm);
        const int64_t cover = store.db.add_cover(Cover{}, {});
        store.hm.set_field_value(cover, store.id_of(kName), QStringLiteral("a"));
        // Refusing a system header is an ordinary result, not an exception: deleted is false, no
        // values are listed, and the two orders are equal. Callers therefore have to look at the
        // flag.
        const HeaderDeleted deleted = commands.delete_header(store.id_of(kName));
        QVERIFY(!deleted.deleted);
        QVERIFY(deleted.values.empty());
        QVERIFY(deleted.old_order == deleted.new_order);
        QCOMPARE(store.hm.get_field_value(cover, store.id_of(kName)),
                 std::optional(QStringLiteral("a")));
    }

    void failedHeaderDeleteKeepsHeaderAndValues() {
        Store store;
        HeaderCommands commands(store.hm);
        const int64_t cover = store.db.add_cover(Cover{}, {});
        // The stored value matters here: with no row to delete in cover_fields the trigger would
        // never fire and the command would succeed.
        store.hm.set_field_value(cover, store.id_of(kAuthor), QStringLiteral("x"));
        refuse_writes(store.conn(), "cover_fields", "DELETE");
        QCOMPARE(raised([&] { commands.delete_header(store.id_of(kAuthor)); }),
                 QStringLiteral("read-only medium"));
        QVERIFY(store.id_of(kAuthor) > 0);
        QCOMPARE(store.hm.get_field_value(cover, store.id_of(kAuthor)),
                 std::optional(QStringLiteral("x")));
    }

    void setHeaderFlagRecordsOldAndNew_data() {
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("old_value");
        QTest::addColumn<bool>("new_value");
        // The old values are those of a new store, so a row states both the starting flag and the
        // one expected after the call.
        QTest::newRow("hide") << int(HeaderFlag::Visible) << kAuthor << true << false;
        QTest::newRow("filter") << int(HeaderFlag::Filter) << kAuthor << false << true;
        QTest::newRow("statistics off") << int(HeaderFlag::Statistics) << kInUse << true << false;
        // The statistics flag is written for number headers only.
        QTest::newRow("statistics of a text header")
            << int(HeaderFlag::Statistics) << kAuthor << false << false;
    }
    void setHeaderFlagRecordsOldAndNew() {
        QFETCH(int, flag);
        QFETCH(QString, header);
        QFETCH(bool, old_value);
        QFETCH(bool, new_value);
        Store store;
        HeaderCommands commands(store.hm);
        // The call asks for the opposite of the old value. For a text header's statistics flag
        // that means asking for true, while the record must still say false, because the flag is
        // not written.
        const HeaderFlagSet set = commands.set_header_flag(
            store.id_of(header), static_cast<HeaderFlag>(flag), !old_value);
        QCOMPARE(set.old_value, old_value);
        QCOMPARE(set.new_value, new_value);
    }

    void failedFlagWriteChangesNothing() {
        Store store;
        HeaderCommands commands(store.hm);
        refuse_writes(store.conn(), "table_headers", "UPDATE");
        // The author header starts out visible, so a record or cache changed ahead of the refused
        // write would show up as false below.
        QCOMPARE(raised([&] {
                     commands.set_header_flag(store.id_of(kAuthor), HeaderFlag::Visible, false);
                 }),
                 QStringLiteral("read-only medium"));
        QCOMPARE(store.hm.get_header(store.id_of(kAuthor))->is_visible, true);
    }

    void reorderHeadersRecordsBothOrders() {
        Store store;
        HeaderCommands commands(store.hm);
        std::vector<int64_t> before;
        for (const TableHeader& header : store.hm.get_headers())
            before.push_back(*header.id);
        // Moves the fifth of six headers to order 1. From a, b, c, d, e, f this gives a, e, b, c,
        // d, f: the three headers passed over shift down by one, and the first and last stay where
        // they were.
        const HeadersReordered reordered = commands.reorder_headers(before[4], 1);

        QCOMPARE(reordered.header_id, before[4]);
        QCOMPARE(reordered.old_order_value, int64_t(4));
        QCOMPARE(reordered.new_order_value, int64_t(1));
        QVERIFY(reordered.old_order == before);
        const std::vector<int64_t> after{before[0], before[4], before[1],
                                         before[2], before[3], before[5]};
        QVERIFY(reordered.new_order == after);
    }

    void reorderingAMissingHeaderChangesNothing() {
        Store store;
        HeaderCommands commands(store.hm);
        const auto before = store.hm.get_headers();
        // The six headers of a new store do not include id 999. The command throws instead of
        // ignoring the request, and the header count and first header are compared with those read
        // before.
        QCOMPARE(raised([&] { commands.reorder_headers(999, 0); }),
                 QStringLiteral("no header with id 999"));
        QCOMPARE(store.hm.get_headers().size(), before.size());
        QCOMPARE(store.hm.get_headers().front().id, before.front().id);
    }

private:
    // A cover named "a" whose picture is a new file holding "png".
    CoverEdit cover_a_with_picture(Store& store) {
        // The source lies outside data/images, so image_files() sees the stored copy and not the
        // file it came from.
        const QString source = write_picture(m_dir.filePath(QStringLiteral("in.png")), "png");
        return CoverEdit{{{store.id_of(kName), QStringLiteral("a")}},
                         {},
                         QStringLiteral("a"),
                         {PictureChoice::Kind::File, source, {}}};
    }

    // Paths such as data/images/a.png are relative and rely on begin() having run. filePath()
    // gives a place in the same case's directory for files that should not count as stored
    // pictures.
    PerCaseWorkingDir m_dir;
};

// Supplies main() with a Qt application object and runs the private slots. The class is declared
// in a source file, so the moc output has to be included after it.
QTEST_MAIN(TestCollectionCommands)
#include "test_collection_commands.moc"
