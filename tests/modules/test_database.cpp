// The database file: creation, the covers layout conversion, covers and their order, and the
// write transaction helper.

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/state_manager.h"
#include "tests/stdout_capture.h"
#include "tests/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QTest>

#include <functional>

#include "sql_support.h"
#include "store_support.h"

#include "modules/sqlite_connection.h"

#include <sqlite3.h>

namespace {

// Relative path, so it resolves against the current directory. Cases that prepare a file by hand
// must create the data folder first, because opening a file for writing does not create missing
// folders.
const QString kDbPath = QStringLiteral("data/database.db");

// Truncate replaces earlier content, and an empty array leaves a file of zero length. QVERIFY and
// QCOMPARE return from this helper alone, so after a failure here the calling test is marked
// failed but still runs on.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, so 0 means that
// a transaction is open on this connection, whoever started it.
bool in_transaction(sql::Connection& conn) {
    return sqlite3_get_autocommit(conn.getHandle()) == 0;
}

// The cover order as "B:0 D:1 …": name and stored display_order, in cover order.
QString cover_order(sql::Connection& conn) {
    // Joining with || gives NULL as soon as one side is NULL, so this suits covers that have both
    // a name and an order. The id breaks ties between equal orders, which keeps the result the
    // same from run to run.
    return rows(conn, QStringLiteral("SELECT image_path || ':' || display_order FROM covers "
                                     "ORDER BY display_order, id"))
        .join(QLatin1Char(' '));
}

int64_t count(sql::Connection& conn, const QString& sql) {
    return conn.execAndGet(sql.toStdString()).getInt64();
}

// Opens the store expecting it to fail; the error's text, or nothing when it opened.
QString opening_error() {
    // A store that does open is closed again when the try block ends. Exceptions other than
    // StoreError pass through and end the test, so a returned text always comes from a StoreError.
    try {
        Database db;
    } catch (const StoreError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

// Qt Test runs the private slots as test functions and takes the rows of a test from the slot with
// the same name plus _data. A row's values reach the test through QFETCH, by the column names
// declared there.
class TestDatabase : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around every test function and also around every data row, so
    // each row gets its own begin and end.
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void new_store_has_exactly_its_tables_and_indexes();
    void new_store_table_layout_data();
    void new_store_table_layout();

    void add_cover_goes_after_the_highest_order_data();
    void add_cover_goes_after_the_highest_order();
    void add_cover_stores_its_states();
    void covers_read_back_in_cover_order();
    void remaining_cover_operations();

    void update_display_order_moves_and_renumbers_data();
    void update_display_order_moves_and_renumbers();
    void update_display_order_refuses_a_missing_cover_data();
    void update_display_order_refuses_a_missing_cover();
    void update_display_order_after_a_delete_renumbers();
    void cover_position_is_the_place_in_the_order();

    void delete_cover_removes_its_rows_data();
    void delete_cover_removes_its_rows();
    void delete_cover_of_unknown_id_changes_nothing();

    void older_covers_layout_is_converted();
    void failing_conversion_prints_and_leaves_the_file_unchanged();
    void zero_length_file_gets_its_tables();
    void file_that_is_not_a_database_is_refused_unchanged();
    void data_path_that_is_a_file_is_refused();

    void write_commits_the_callers_pending_statements();
    void failing_write_rolls_back_the_callers_pending_statements();
    void failing_write_leaves_no_transaction_open();
    void nested_write_commits_with_the_outer_one();
    void failing_nested_write_rolls_back_the_outer_one();

    void closed_store_refuses_every_later_call();
    void failed_close_reports_sqlites_message_and_stays_open();

private:
    PerCaseWorkingDir m_dir;
};

// Builds the store together with both managers before looking, then compares complete lists, so a
// table or index too many fails as well as one missing. A new table in the schema has to be added
// here, in name order.
void TestDatabase::new_store_has_exactly_its_tables_and_indexes() {
    Database db;
    HeaderManager headers(db.conn());
    StateManager state(db);

    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QVERIFY(QFileInfo(kDbPath).isFile());
    sql::Connection& conn = db.conn();
    // The sqlite_sequence entry is SQLite's own: it appears once a table with AUTOINCREMENT has
    // been created, and it holds the highest id given out per table.
    QCOMPARE(rows(conn, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "ORDER BY name")),
             (QStringList{QStringLiteral("cover_fields"), QStringLiteral("cover_states"),
                          QStringLiteral("covers"), QStringLiteral("settings"),
                          QStringLiteral("sqlite_sequence"), QStringLiteral("table_headers")}));
    // Explicit indexes (automatic ones for UNIQUE and PRIMARY KEY have no sql).
    QCOMPARE(
        rows(conn, QStringLiteral("SELECT m.name, m.tbl_name, i.name FROM sqlite_master m, "
                                  "pragma_index_info(m.name) i WHERE m.type = 'index' "
                                  "AND m.sql IS NOT NULL ORDER BY m.name, i.seqno")),
        (QStringList{QStringLiteral("idx_cover_fields_cover_id|cover_fields|cover_id"),
                     QStringLiteral("idx_cover_fields_header_id|cover_fields|header_id"),
                     QStringLiteral("idx_headers_display_order|table_headers|display_order")}));
    QCOMPARE(rows(conn, QStringLiteral("SELECT name FROM pragma_index_list('covers')")),
             QStringList());
}

// Each row describes one table as text in the form the queries of the test return. For example
// 2|display_order|INTEGER|0|0|0 reads as third column, integer, may be null, default 0, not part
// of the primary key. A missing default shows up as the word NULL.
void TestDatabase::new_store_table_layout_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns"); // cid|name|type|notnull|default|pk
    QTest::addColumn<bool>("autoincrement");
    QTest::addColumn<QStringList>("foreign_keys"); // table|from|to|on delete
    QTest::addColumn<QStringList>("unique");       // origin:column

    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    QTest::newRow("covers") << s("covers")
                            << QStringList{s("0|id|INTEGER|0|NULL|1"),
                                           s("1|image_path|TEXT|0|NULL|0"),
                                           s("2|display_order|INTEGER|0|0|0")}
                            << true << QStringList() << QStringList();
    QTest::newRow("cover_states") << s("cover_states")
                                  << QStringList{s("0|id|INTEGER|0|NULL|1"),
                                                 s("1|cover_id|INTEGER|0|NULL|0"),
                                                 s("2|state_type|TEXT|1|NULL|0"),
                                                 s("3|quantity|INTEGER|1|0|0")}
                                  << true << QStringList{s("covers|cover_id|id|CASCADE")}
                                  << QStringList();
    // A TEXT primary key, unlike an integer one, needs an automatic unique index, which is why
    // this table has a pk entry. SQLite also lets such a key be null unless NOT NULL is declared,
    // hence the 0 in the notnull place.
    QTest::newRow("settings") << s("settings")
                              << QStringList{s("0|key|TEXT|0|NULL|1"), s("1|value|TEXT|0|NULL|0")}
                              << false << QStringList() << QStringList{s("pk:key")};
    QTest::newRow("table_headers")
        << s("table_headers")
        << QStringList{s("0|id|INTEGER|0|NULL|1"),       s("1|name|TEXT|1|NULL|0"),
                       s("2|field_type|TEXT|1|NULL|0"),  s("3|display_order|INTEGER|1|NULL|0"),
                       s("4|is_default|BOOLEAN|1|0|0"),  s("5|is_system|BOOLEAN|1|0|0"),
                       s("6|is_required|BOOLEAN|1|0|0"), s("7|show_in_stats|BOOLEAN|1|0|0"),
                       s("8|is_visible|BOOLEAN|1|1|0"),  s("9|use_in_filter|BOOLEAN|1|0|0")}
        << true << QStringList() << QStringList{s("u:name")};
    // The two u entries belong to one unique index over both columns, listed column by column.
    // Neither column is unique alone: a cover holds values for several headers, and a header has
    // values for several covers.
    QTest::newRow("cover_fields") << s("cover_fields")
                                  << QStringList{s("0|id|INTEGER|0|NULL|1"),
                                                 s("1|cover_id|INTEGER|1|NULL|0"),
                                                 s("2|header_id|INTEGER|1|NULL|0"),
                                                 s("3|value|TEXT|0|NULL|0")}
                                  << true
                                  << QStringList{s("covers|cover_id|id|CASCADE"),
                                                 s("table_headers|header_id|id|CASCADE")}
                                  << QStringList{s("u:cover_id"), s("u:header_id")};
}

void TestDatabase::new_store_table_layout() {
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    QFETCH(bool, autoincrement);
    QFETCH(QStringList, foreign_keys);
    QFETCH(QStringList, unique);

    Database db;
    HeaderManager headers(db.conn());
    StateManager state(db);
    sql::Connection& conn = db.conn();

    // The double quotes are needed because notnull is an SQL keyword; the same goes for table,
    // from, to and unique in the queries below. Table names are pasted in with arg, as they come
    // from the fixed rows above.
    QCOMPARE(rows(conn, QStringLiteral("SELECT cid, name, type, \"notnull\", dflt_value, pk "
                                       "FROM pragma_table_info('%1') ORDER BY cid")
                            .arg(table)),
             columns);
    const QString sql =
        rows(conn, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(table))
            .value(0);
    QCOMPARE(sql.contains(QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT")), autoincrement);
    QCOMPARE(
        rows(conn, QStringLiteral("SELECT \"table\", \"from\", \"to\", on_delete "
                                  "FROM pragma_foreign_key_list('%1') ORDER BY \"table\", \"from\"")
                       .arg(table)),
        foreign_keys);
    QCOMPARE(rows(conn,
                  QStringLiteral("SELECT l.origin || ':' || i.name FROM pragma_index_list('%1') l, "
                                 "pragma_index_info(l.name) i WHERE l.\"unique\" = 1 "
                                 "ORDER BY l.name, i.seqno")
                      .arg(table)),
             unique);
}

// The new order is the highest stored value plus one, or 0 in an empty table. With 5 and 0 stored
// the answer is 6; going by the latest cover would give 1, and going by the number of covers would
// give 2.
void TestDatabase::add_cover_goes_after_the_highest_order_data() {
    QTest::addColumn<QList<int>>("existing");
    QTest::addColumn<int>("expected");
    QTest::newRow("empty table") << QList<int>{} << 0;
    QTest::newRow("after the highest") << QList<int>{0, 5} << 6;
    QTest::newRow("highest not last") << QList<int>{5, 0} << 6;
}

void TestDatabase::add_cover_goes_after_the_highest_order() {
    QFETCH(QList<int>, existing);
    QFETCH(int, expected);

    Database db;
    add_named_covers(db, existing);
    const int64_t id = db.add_cover(Cover{int64_t{999}, QStringLiteral("new.png")}, {});

    // A fresh table numbers its ids from 1 without gaps, so two existing covers make this one 3,
    // not the 999 that was passed in.
    QCOMPARE(id, int64_t(existing.size() + 1)); // the given id is ignored
    sql::Statement query(db.conn(), "SELECT display_order, image_path FROM covers WHERE id = ?");
    query.bind(1, id);
    QVERIFY(query.executeStep());
    QCOMPARE(query.getColumn(0).getInt(), expected);
    QCOMPARE(QString::fromStdString(query.getColumn(1).getString()), QStringLiteral("new.png"));
}

void TestDatabase::add_cover_stores_its_states() {
    Database db;
    // This first cover takes id 1 and has no states, so the cover under test gets an id that
    // differs from that of its first state row. The numbers 77 and 88 in the first state must not
    // turn up as cover_id: the store puts in the id it has just given out.
    db.add_cover(Cover{}, {});
    const int64_t id = db.add_cover(Cover{}, {CoverState{77, 88, QStringLiteral("in_use"), 2},
                                              CoverState{0, 0, QStringLiteral("stored_new"), 4}});

    QCOMPARE(
        rows(db.conn(), QStringLiteral("SELECT cover_id, state_type, quantity FROM cover_states "
                                       "ORDER BY id")),
        (QStringList{QStringLiteral("%1|in_use|2").arg(id),
                     QStringLiteral("%1|stored_new|4").arg(id)}));
}

void TestDatabase::covers_read_back_in_cover_order() {
    Database db;
    const int64_t a = db.add_cover(Cover{std::nullopt, QStringLiteral("a.png")}, {});
    const int64_t b = db.add_cover(Cover{}, {});
    const int64_t c = db.add_cover(Cover{std::nullopt, QStringLiteral("画像/c.png")}, {});
    // Adding alone would give the orders 0, 1 and 2, so the values are set by hand to get a tie
    // and an order unlike that of the ids. With a at 3 and b and c at 1, the list must read b, c,
    // a.
    db.conn().exec("UPDATE covers SET display_order = 3 WHERE id = " + std::to_string(a));
    db.conn().exec("UPDATE covers SET display_order = 1 WHERE id IN (" + std::to_string(b) + ", " +
                   std::to_string(c) + ")");

    // A cover without a picture comes back with no image path at all, which is different from an
    // empty one, and an unknown id gives no cover instead of an error.
    const std::optional<Cover> without_picture = db.get_cover(b);
    QVERIFY(without_picture.has_value());
    QCOMPARE(without_picture->id, std::optional<int64_t>(b));
    QVERIFY(!without_picture->image_path.has_value());
    QVERIFY(!db.get_cover(c + 100).has_value());

    const std::vector<Cover> all = db.get_all_covers();
    QCOMPARE(all.size(), size_t(3));
    QCOMPARE(all[0].id, std::optional<int64_t>(b)); // tie on 1: lower id first
    QVERIFY(!all[0].image_path.has_value());
    QCOMPARE(all[1].id, std::optional<int64_t>(c));
    QCOMPARE(all[1].image_path, std::optional<QString>(QStringLiteral("画像/c.png")));
    QCOMPARE(all[2].id, std::optional<int64_t>(a));
}

void TestDatabase::remaining_cover_operations() {
    Database db;
    const int64_t id = db.add_cover(Cover{std::nullopt, QStringLiteral("old.png")},
                                    {CoverState{0, 0, QStringLiteral("in_use"), 1}});
    const int64_t other = db.add_cover(Cover{}, {CoverState{0, 0, QStringLiteral("in_use"), 9}});

    // An update without a path clears the stored picture; it does not mean leaving the old one in
    // place. The states are replaced as a set: in_use with 1 disappears and the two new ones take
    // its place.
    db.update_cover(Cover{id, std::nullopt});
    db.update_states(id, {CoverState{0, 0, QStringLiteral("stored_opened"), 3},
                          CoverState{0, 0, QStringLiteral("stored_new"), 5}});

    QVERIFY(!db.get_cover(id)->image_path.has_value());
    QCOMPARE(db.get_total_cover_count(), int64_t(2));
    QStringList states;
    for (const CoverState& state : db.get_cover_states(id)) {
        QCOMPARE(state.cover_id, id);
        states << QStringLiteral("%1:%2").arg(state.state_type).arg(state.quantity);
    }
    // Sorting makes the comparison independent of the order in which the states are returned.
    states.sort();
    QCOMPARE(states,
             (QStringList{QStringLiteral("stored_new:5"), QStringLiteral("stored_opened:3")}));
    // The other cover keeps its own state, so the replacement is limited to the cover it was asked
    // for.
    QCOMPARE(db.get_cover_states(other).size(), size_t(1));
}

// Moves are given as places counted from 0, not as stored values. With A, B, C, D at 0, 2, 3, 7,
// moving 0 to 2 takes A out, which leaves B, C, D, and puts it back in third place: B, C, A, D,
// stored as 0 to 3. The target is thus the place the cover has afterwards.
void TestDatabase::update_display_order_moves_and_renumbers_data() {
    QTest::addColumn<QList<int>>("orders");
    QTest::addColumn<QList<QPoint>>("moves"); // (from, to)
    QTest::addColumn<QString>("expected");

    QTest::newRow("0 to 2") << QList<int>{0, 2, 3, 7} << QList<QPoint>{{0, 2}}
                            << QStringLiteral("B:0 C:1 A:2 D:3");
    QTest::newRow("0 to 2, then 3 to 1") << QList<int>{0, 2, 3, 7} << QList<QPoint>{{0, 2}, {3, 1}}
                                         << QStringLiteral("B:0 D:1 C:2 A:3");
    // Moving a cover to its own place is not skipped: 0, 4, 9 still becomes 0, 1, 2.
    QTest::newRow("same position renumbers")
        << QList<int>{0, 4, 9} << QList<QPoint>{{1, 1}} << QStringLiteral("A:0 B:1 C:2");
    // A target beyond the end is accepted and means the last place, here 3 instead of 10. A source
    // beyond the end is an error, as a later test shows.
    QTest::newRow("past the end goes last")
        << QList<int>{0, 1, 2, 3} << QList<QPoint>{{0, 10}} << QStringLiteral("B:0 C:1 D:2 A:3");
    QTest::newRow("last to first")
        << QList<int>{0, 1, 2, 3} << QList<QPoint>{{3, 0}} << QStringLiteral("D:0 A:1 B:2 C:3");
    // Values that are their positions move only the covers between; others are renumbered.
    QTest::newRow("repeated values renumber")
        << QList<int>{0, 1, 1, 2} << QList<QPoint>{{0, 2}} << QStringLiteral("B:0 C:1 A:2 D:3");
    // The first move turns A, B, C, D, E into A, C, D, B, E. The second takes E from place 4 to
    // the front, giving E, A, C, D, B, so its places are read from the result of the first.
    QTest::newRow("two moves between positions")
        << QList<int>{0, 1, 2, 3, 4} << QList<QPoint>{{1, 3}, {4, 0}}
        << QStringLiteral("E:0 A:1 C:2 D:3 B:4");
}

void TestDatabase::update_display_order_moves_and_renumbers() {
    QFETCH(QList<int>, orders);
    QFETCH(QList<QPoint>, moves);
    QFETCH(QString, expected);

    Database db;
    // The covers are named A, B, C and so on in the order of the list. All moves of a row run on
    // the same open store, since a later move may build on what the earlier one left behind.
    add_named_covers(db, orders);
    for (const QPoint& move : moves)
        db.update_display_order(move.x(), move.y());
    QCOMPARE(cover_order(db.conn()), expected);
}

// A move knows the values are positions after the one before; a delete in between leaves a
// gap, and the next move gives every cover its position again.
void TestDatabase::update_display_order_after_a_delete_renumbers() {
    Database db;
    add_named_covers(db, {0, 1, 2, 3});
    db.update_display_order(0, 1);
    QCOMPARE(cover_order(db.conn()), QStringLiteral("B:0 A:1 C:2 D:3"));
    // At this point place 2 holds C. It is removed by plain SQL, past the store's own methods,
    // which leaves B, A, D at 0, 1 and 3. The next move must therefore find D at place 2 although
    // its stored value is 3.
    db.conn().exec("DELETE FROM covers WHERE id = " + std::to_string(db.get_cover_order()[2]));
    db.update_display_order(2, 0);
    QCOMPARE(cover_order(db.conn()), QStringLiteral("D:0 B:1 A:2"));
}

// Nulls first, equal values by id, a text value after every number: as the order reads them,
// by a cover's place and by the comparison of two covers.
void TestDatabase::cover_position_is_the_place_in_the_order() {
    Database db;
    add_named_covers(db, {2, 0, 0, 0, 0, 1});
    // Ids run from 1 to 6. Covers 4 and 5 become null, 2 and 3 keep 0, 1 keeps 2, and 6 holds a
    // text, which SQLite stores as it is when an integer column cannot convert it. The order is
    // therefore 4, 5, 2, 3, 1, 6.
    db.conn().exec("UPDATE covers SET display_order = NULL WHERE id IN (4, 5)");
    db.conn().exec("UPDATE covers SET display_order = 'x' WHERE id = 6");
    const std::vector<int64_t> order = db.get_cover_order();
    for (size_t place = 0; place < order.size(); ++place)
        QCOMPARE(db.cover_position(order[place]), std::optional(static_cast<int>(place)));
    // An unknown id has no place, and below, a comparison with it has no answer, which must stay
    // distinct from false. A cover compared with itself does give false, because first < second is
    // false for equal places.
    QCOMPARE(db.cover_position(99), std::optional<int>());
    // Any two covers compare as their places do.
    for (size_t first = 0; first < order.size(); ++first)
        for (size_t second = 0; second < order.size(); ++second)
            QCOMPARE(db.comes_before(order[first], order[second]), std::optional(first < second));
    QCOMPARE(db.comes_before(order[0], 99), std::optional<bool>());
}

// With four covers the valid places are 0 to 3, so 4 and -1 are the nearest values outside on
// either side.
void TestDatabase::update_display_order_refuses_a_missing_cover_data() {
    QTest::addColumn<int>("from");
    QTest::newRow("one past the last") << 4;
    QTest::newRow("negative") << -1;
}

void TestDatabase::update_display_order_refuses_a_missing_cover() {
    QFETCH(int, from);

    Database db;
    add_named_covers(db, {0, 2, 3, 7});
    QVERIFY_THROWS_EXCEPTION(StoreError, db.update_display_order(from, 0));
    // The stored values have gaps on purpose: had the refused move renumbered anything before
    // failing, 0, 2, 3, 7 would have changed.
    QCOMPARE(cover_order(db.conn()), QStringLiteral("A:0 B:2 C:3 D:7"));
    QVERIFY(!in_transaction(db.conn()));
}

// The cover_materials table is not among the tables a new store creates, so the delete has to work
// both when it is absent and when it is there with rows to remove.
void TestDatabase::delete_cover_removes_its_rows_data() {
    QTest::addColumn<bool>("with_materials");
    QTest::newRow("without cover_materials") << false;
    QTest::newRow("with cover_materials") << true;
}

void TestDatabase::delete_cover_removes_its_rows() {
    QFETCH(bool, with_materials);

    Database db;
    HeaderManager headers(db.conn());
    sql::Connection& conn = db.conn();
    if (with_materials)
        conn.exec("CREATE TABLE cover_materials (id INTEGER PRIMARY KEY, cover_id INTEGER, "
                  "material TEXT)");
    QList<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        const int64_t id = db.add_cover(Cover{}, {CoverState{0, 0, QStringLiteral("in_use"), 1}});
        // Two values per cover give the count of 2 expected for cover_fields below, against 1 in
        // the other tables.
        headers.set_multiple_field_values(
            id, {{1, QStringLiteral("名前")}, {2, QStringLiteral("作者")}});
        if (with_materials)
            conn.exec("INSERT INTO cover_materials (cover_id, material) VALUES (" +
                      std::to_string(id) + ", 'cotton')");
        ids << id;
    }
    // Multiples of ten make any renumbering visible. The covers 1, 2 and 3 hold 10, 20 and 30, and
    // after deleting the middle one the others must still hold 10 and 30: deleting leaves a gap
    // and does not close it.
    conn.exec("UPDATE covers SET display_order = 10 * id");

    db.delete_cover(ids[1]);

    // Grouping drops a cover that has no rows left, so the deleted id has to be missing from the
    // result, while the two others keep their counts.
    const QString per_cover = QStringLiteral("SELECT cover_id, COUNT(*) FROM %1 GROUP BY cover_id "
                                             "ORDER BY cover_id");
    const QStringList expected_counts{QStringLiteral("%1|1").arg(ids[0]),
                                      QStringLiteral("%1|1").arg(ids[2])};
    QCOMPARE(rows(conn, per_cover.arg(QStringLiteral("cover_states"))), expected_counts);
    QCOMPARE(rows(conn, per_cover.arg(QStringLiteral("cover_fields"))),
             (QStringList{QStringLiteral("%1|2").arg(ids[0]), QStringLiteral("%1|2").arg(ids[2])}));
    if (with_materials)
        QCOMPARE(rows(conn, per_cover.arg(QStringLiteral("cover_materials"))), expected_counts);
    QCOMPARE(rows(conn, QStringLiteral("SELECT id, display_order FROM covers ORDER BY id")),
             (QStringList{QStringLiteral("%1|%2").arg(ids[0]).arg(ids[0] * 10),
                          QStringLiteral("%1|%2").arg(ids[2]).arg(ids[2] * 10)}));
}

void TestDatabase::delete_cover_of_unknown_id_changes_nothing() {
    Database db;
    HeaderManager headers(db.conn());
    const int64_t id = db.add_cover(Cover{}, {CoverState{0, 0, QStringLiteral("in_use"), 1}});
    headers.set_field_value(id, 1, QStringLiteral("名前"));
    const QStringList before = snapshot(db.conn());

    // The next id has not been given out yet, so no row refers to it. The call must return without
    // an error and leave the content as it was.
    db.delete_cover(id + 1);

    QCOMPARE(snapshot(db.conn()), before);
}

// Builds a file in the layout that still has a name column, opens it twice, and checks that the
// first opening converts it and the second finds nothing left to do. The hand-made connection sits
// in its own block so that it is closed before the store opens the file.
void TestDatabase::older_covers_layout_is_converted() {
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    {
        sql::Connection old(kDbPath.toStdString(), sql::OPEN_READWRITE | sql::OPEN_CREATE);
        old.exec("CREATE TABLE covers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, "
                 "image_path TEXT, display_order INTEGER DEFAULT 0)");
        // The ids have gaps, two covers share the order 5 and some have no picture, so a
        // conversion that renumbers, reorders or fills in values would show.
        old.exec("INSERT INTO covers VALUES (3, 'ひつじ', 'data/images/a.png', 5), "
                 "(7, 'うさぎ', NULL, 1), (9, 'ねこ', 'data/images/c.png', 5), (12, 'x', NULL, 0)");
        old.exec("DELETE FROM covers WHERE id = 12"); // its id stays used
    }
    const QStringList old_rows{QStringLiteral("3|ひつじ|data/images/a.png|5"),
                               QStringLiteral("7|うさぎ|NULL|1"),
                               QStringLiteral("9|ねこ|data/images/c.png|5")};
    QStringList after_first_opening;
    {
        Database db;
        sql::Connection& conn = db.conn();
        QCOMPARE(rows(conn, QStringLiteral("SELECT name, type FROM pragma_table_info('covers')")),
                 (QStringList{QStringLiteral("id|INTEGER"), QStringLiteral("image_path|TEXT"),
                              QStringLiteral("display_order|INTEGER")}));
        QCOMPARE(rows(conn, QStringLiteral("SELECT * FROM covers ORDER BY id")),
                 (QStringList{QStringLiteral("3|data/images/a.png|5"), QStringLiteral("7|NULL|1"),
                              QStringLiteral("9|data/images/c.png|5")}));
        // The index is looked up together with its column and table, so one with the right name
        // but on another column would fail.
        QCOMPARE(rows(conn, QStringLiteral("SELECT i.name FROM sqlite_master m, "
                                           "pragma_index_info(m.name) i WHERE m.type = 'index' "
                                           "AND m.name = 'idx_covers_display_order' "
                                           "AND m.tbl_name = 'covers'")),
                 QStringList{QStringLiteral("display_order")});
        QCOMPARE(rows(conn, QStringLiteral("SELECT name FROM pragma_table_info('covers_backup')")),
                 (QStringList{QStringLiteral("id"), QStringLiteral("name"),
                              QStringLiteral("image_path"), QStringLiteral("display_order")}));
        // The names have no column in the new layout, so covers_backup is where they survive; it
        // must hold the old rows complete, with their ids.
        QCOMPARE(rows(conn, QStringLiteral("SELECT * FROM covers_backup ORDER BY id")), old_rows);
        QVERIFY(table_exists(conn, "cover_states"));
        after_first_opening = snapshot(conn);
    }
    {
        Database db;
        // Compared with the state after the first opening, so a second conversion, or a changed
        // backup, would be noticed.
        QCOMPARE(snapshot(db.conn()), after_first_opening);
        // Ids stay unique across the conversion: the deleted 12 is not given out again.
        QCOMPARE(db.add_cover(Cover{}, {}), int64_t(13));
    }
}

void TestDatabase::failing_conversion_prints_and_leaves_the_file_unchanged() {
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    {
        sql::Connection old(kDbPath.toStdString(), sql::OPEN_READWRITE | sql::OPEN_CREATE);
        // This table has a name column, as the older layout does, but no display_order, so the
        // conversion starts and then fails on the missing column.
        old.exec("CREATE TABLE covers (id INTEGER PRIMARY KEY, name TEXT, image_path TEXT)");
        old.exec("INSERT INTO covers VALUES (1, 'ひつじ', 'a.png'), (2, 'うさぎ', NULL)");
    }
    // Read after the connection above has closed, so the bytes include everything it wrote. They
    // serve as the reference for the comparison at the end.
    const QByteArray before = file_bytes(kDbPath);
    QVERIFY(!before.isEmpty());

    StdoutCapture capture;
    const QString message = opening_error();
    const QStringList printed = capture.lines();

    QCOMPARE(message, QStringLiteral("no such column: display_order"));
    // The copy made before converting comes first; the conversion then fails.
    QCOMPARE(printed.size(), 2);
    QVERIFY2(printed[0].startsWith(QStringLiteral("変換の前にデータベースを保存しました: "
                                                  "data/database.db.bak-")),
             qPrintable(printed[0]));
    QCOMPARE(printed[1], QStringLiteral("マイグレーション中にエラーが発生: %1").arg(message));
    QCOMPARE(file_bytes(kDbPath), before);
    // A journal left behind would mean the rollback was not finished, and the next connection
    // could replay it into the file.
    QVERIFY(!QFileInfo::exists(QStringLiteral("data/database.db-journal")));
}

// SQLite takes an empty file for an empty database, so this is no damaged file: opening succeeds,
// the tables are created and a cover with a state can be stored.
void TestDatabase::zero_length_file_gets_its_tables() {
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    write_file(kDbPath, QByteArray());

    Database db;
    QVERIFY(table_exists(db.conn(), "covers"));
    QVERIFY(table_exists(db.conn(), "cover_states"));
    const int64_t id = db.add_cover(Cover{}, {CoverState{0, 0, QStringLiteral("in_use"), 1}});
    QCOMPARE(db.get_cover_states(id).size(), size_t(1));
}

void TestDatabase::file_that_is_not_a_database_is_refused_unchanged() {
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QByteArray text;
    // The text makes about 14 kilobytes, far more than the 100-byte header of a database file, so
    // it is refused for its content and not treated as empty or new.
    for (int i = 0; i < 200; ++i)
        text += "これはデータベースではありません。 not a database file\n";
    write_file(kDbPath, text);

    StdoutCapture capture;
    const QString message = opening_error();
    const QStringList printed = capture.lines();

    QCOMPARE(message, QStringLiteral("file is not a database"));
    // Refused by the soundness check before any conversion is tried.
    QCOMPARE(printed, QStringList());
    QCOMPARE(file_bytes(kDbPath), text);
}

void TestDatabase::data_path_that_is_a_file_is_refused() {
    const QByteArray content("not a folder\n");
    write_file(QStringLiteral("data"), content);

    const QString message = opening_error();
    // The message has to name the path in the way, so that the user can tell what to move. The
    // file in its place must be neither replaced nor changed.
    QVERIFY2(message.contains(QStringLiteral("'data'")), qPrintable(message));
    QVERIFY(QFileInfo(QStringLiteral("data")).isFile());
    QCOMPARE(file_bytes(QStringLiteral("data")), content);
}

void TestDatabase::write_commits_the_callers_pending_statements() {
    Database db;
    const int64_t id = db.add_cover(Cover{}, {});
    sql::Connection& conn = db.conn();

    conn.exec("BEGIN");
    conn.exec("UPDATE covers SET image_path = 'caller.png' WHERE id = " + std::to_string(id));
    // The caller's BEGIN is plain SQL and not an outer write_transaction, so the store's write
    // joins the open transaction and also ends it. Its commit therefore includes the caller's
    // update.
    db.add_cover(Cover{std::nullopt, QStringLiteral("store.png")}, {});

    QVERIFY(!in_transaction(conn));
    // A second connection sees committed data alone, which proves that both changes reached the
    // file and are not just visible on the connection that made them.
    sql::Connection reader(kDbPath.toStdString(), sql::OPEN_READONLY);
    QCOMPARE(rows(reader, QStringLiteral("SELECT image_path FROM covers ORDER BY id")),
             (QStringList{QStringLiteral("caller.png"), QStringLiteral("store.png")}));
}

void TestDatabase::failing_write_rolls_back_the_callers_pending_statements() {
    Database db;
    HeaderManager headers(db.conn());
    const int64_t id = db.add_cover(Cover{}, {});
    sql::Connection& conn = db.conn();
    const QStringList before = snapshot(conn);

    conn.exec("BEGIN");
    conn.exec("UPDATE covers SET image_path = 'caller.png' WHERE id = " + std::to_string(id));
    // The failing write ends the caller's transaction by undoing it whole. The update made before
    // the call is lost too, so callers should not leave statements pending when they call the
    // store.
    QVERIFY_THROWS_EXCEPTION(StoreError,
                             headers.add_header(QStringLiteral("作者名"), HeaderType::TEXT));

    QVERIFY(!in_transaction(conn));
    QCOMPARE(snapshot(conn), before);
}

void TestDatabase::failing_write_leaves_no_transaction_open() {
    Database db;
    HeaderManager headers(db.conn());
    sql::Connection& conn = db.conn();

    // Here the failing write started the transaction itself. If it stayed open, the cover added
    // next would join it.
    QVERIFY_THROWS_EXCEPTION(StoreError,
                             headers.add_header(QStringLiteral("生地"), HeaderType::TEXT));
    QVERIFY(!in_transaction(conn));

    // The next write commits on its own and is visible to another connection.
    db.add_cover(Cover{std::nullopt, QStringLiteral("after.png")}, {});
    QVERIFY(!in_transaction(conn));
    sql::Connection reader(kDbPath.toStdString(), sql::OPEN_READONLY);
    QCOMPARE(count(reader, QStringLiteral("SELECT COUNT(*) FROM covers")), int64_t(1));
}

void TestDatabase::nested_write_commits_with_the_outer_one() {
    Database db;
    HeaderManager headers(db.conn());
    sql::Connection& conn = db.conn();
    // Opened before the writes and used both during and after them, so the two readings differ
    // just by the commit in between.
    sql::Connection reader(kDbPath.toStdString(), sql::OPEN_READONLY);

    write_transaction(conn, [&] {
        conn.exec("INSERT INTO covers (image_path) VALUES ('outer.png')");
        // The insert above is the first in the table, so it has id 1, and the value refers to that
        // cover although it is not committed yet. Both writes use the same connection, which is
        // why the inner one can see it.
        headers.set_field_value(1, 1, QStringLiteral("inner"));
        // The inner write has not committed: the outer one is still open.
        QVERIFY(in_transaction(conn));
        QCOMPARE(count(reader, QStringLiteral("SELECT COUNT(*) FROM cover_fields")), int64_t(0));
    });
    QVERIFY(!in_transaction(conn));
    QCOMPARE(count(reader, QStringLiteral("SELECT COUNT(*) FROM covers")), int64_t(1));
    QCOMPARE(count(reader, QStringLiteral("SELECT COUNT(*) FROM cover_fields")), int64_t(1));
}

void TestDatabase::failing_nested_write_rolls_back_the_outer_one() {
    Database db;
    HeaderManager headers(db.conn());
    sql::Connection& conn = db.conn();
    const QStringList before = snapshot(conn);

    // The second write inside succeeds and the third throws. The error must travel through the
    // outer call to the caller, and the inserted cover and the value already set must both be
    // undone: an inner success is not final before the outer commit.
    QVERIFY_THROWS_EXCEPTION(StoreError, write_transaction(conn, [&] {
                                 conn.exec("INSERT INTO covers (image_path) VALUES ('x.png')");
                                 headers.set_field_value(1, 1, QStringLiteral("kept?"));
                                 headers.add_header(QStringLiteral("作者名"), HeaderType::TEXT);
                             }));
    QVERIFY(!in_transaction(conn));
    // The nesting count must return to 0 on the error path as well, so that the next write counts
    // as an outer one and commits.
    QCOMPARE(conn.write_depth, 0);
    QCOMPARE(snapshot(conn), before);
    // The helper is usable again afterwards.
    db.add_cover(Cover{}, {});
    QCOMPARE(count(conn, QStringLiteral("SELECT COUNT(*) FROM covers")), int64_t(1));
}

void TestDatabase::closed_store_refuses_every_later_call() {
    Database db;
    // Both managers are built while the store is open and outlive its closing, so their calls meet
    // a closed connection. Being declared after db, they are destroyed before it.
    HeaderManager headers(db.conn());
    StateManager state(db);
    db.close();
    QVERIFY(!db.is_open());
    db.close(); // closing twice is no failure

    // Gives the text of the StoreError a call throws, or a fixed text that cannot match the
    // expected one, so a call that quietly succeeds fails the comparison.
    const auto message_of = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const StoreError& error) {
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("no error");
    };
    const QString closed = QStringLiteral("the database connection is closed");
    QCOMPARE(message_of([&] { headers.get_headers(); }), closed);
    QCOMPARE(message_of([&] { headers.set_field_value(1, 1, QStringLiteral("v")); }), closed);
    QCOMPARE(message_of([&] { db.add_cover(Cover{}, {}); }), closed);
    QCOMPARE(message_of([&] { state.save_header_width(QStringLiteral("x"), 10); }), closed);
}

// SQLite refuses to close a connection that still has prepared statements. Being prepared is
// enough: this one is not stepped. The test checks that the refusal arrives as an error with
// SQLite's code and message, and that the store can be used and closed normally later.
void TestDatabase::failed_close_reports_sqlites_message_and_stays_open() {
    Database db;
    {
        sql::Statement pending(db.conn(), "SELECT id FROM covers");
        try {
            db.close();
            QFAIL("closing with a statement still prepared succeeded");
        } catch (const StoreError& error) {
            QCOMPARE(error.getErrorCode(), SQLITE_BUSY);
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("unable to close")),
                     error.what());
        }
        // The store must not count as closed after the refusal. The block ends right after this,
        // which finalizes the statement, so the second close can succeed.
        QVERIFY(db.is_open());
    }
    db.add_cover(Cover{}, {});
    db.close();
    QVERIFY(!db.is_open());
    QVERIFY(!QFile::exists(QStringLiteral("data/database.db-journal")));
}

// The guiless main runs the tests with a QCoreApplication, so no display is needed. The moc file
// is included because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
