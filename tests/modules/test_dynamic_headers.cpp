// The header catalogue: set-up and conversion, header operations and field values.

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "tests/stdout_capture.h"
#include "tests/test_support.h"

#include <QDir>
#include <QTest>

#include "sql_support.h"

#include "modules/sqlite_connection.h"

#include <algorithm>
namespace {

// The path is relative, so it resolves against the working directory at the time a connection is
// opened. Cases that prepare an old store, or write to it from a second connection, use it to
// reach the file that Database opens.
const QString kDbPath = QStringLiteral("data/database.db");

// name|type|order|default|system|required|stats|visible|filter
QString describe(const TableHeader& h) {
    // Each later arg() call fills the lowest marker still left, so the order of the calls fixes
    // the order of the fields. Passing both strings in one call keeps a name that contains "%2"
    // from swallowing the type. The casts make flags print as 0 or 1, the form the table stores.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(h.name, header_type_name(h.field_type))
        .arg(h.display_order)
        .arg(int(h.is_default))
        .arg(int(h.is_system))
        .arg(int(h.is_required))
        .arg(int(h.show_in_stats))
        .arg(int(h.is_visible))
        .arg(int(h.use_in_filter));
}

// The entries keep the order of the listing, so comparing two of these lists checks the sort order
// as well as the fields.
QStringList describe(const std::vector<TableHeader>& headers) {
    QStringList result;
    for (const TableHeader& header : headers)
        result << describe(header);
    return result;
}

QStringList names(const std::vector<TableHeader>& headers) {
    QStringList result;
    for (const TableHeader& header : headers)
        result << header.name;
    return result;
}

// Returns -1 when no header has the name, which matches no stored id. The deletion case relies on
// this: once the row is gone, the result differs from the id looked up before.
int64_t header_id(sql::Connection& conn, const QString& name) {
    sql::Statement query(conn, "SELECT id FROM table_headers WHERE name = ?");
    query.bind(1, name.toStdString());
    if (!query.executeStep())
        return -1;
    return query.getColumn(0).getInt64();
}

// The header order as "A:0 C:1 …": name and stored display_order, in header order.
QString header_order(sql::Connection& conn) {
    // Reads the table itself instead of a listing, so gaps and unusual order values stay visible.
    // Sorting by id after display_order keeps the text stable when two headers share a value.
    return rows(conn, QStringLiteral("SELECT name || ':' || display_order FROM table_headers "
                                     "ORDER BY display_order, id"))
        .join(QLatin1Char(' '));
}

// Replaces the catalogue by headers A, B, C, … of type text with the given order values.
void replace_catalogue(sql::Connection& conn, const QList<int>& orders) {
    // Writes straight to the table, past the HeaderManager, so the order values are stored exactly
    // as given, gaps included. Callers look ids up by name afterwards and do not assume where
    // numbering starts.
    conn.exec("DELETE FROM table_headers");
    sql::Statement insert(conn, "INSERT INTO table_headers (name, field_type, display_order) "
                                "VALUES (?, 'text', ?)");
    for (int i = 0; i < orders.size(); ++i) {
        // Index 0 gives "A" and index 2 gives "C", so the names stay letters for up to 26 headers.
        insert.bind(1, std::string(1, char('A' + i)));
        insert.bind(2, orders[i]);
        insert.exec();
        // SQLite refuses new bindings on a statement that has run and has not been reset, so
        // without this the second round would fail.
        insert.reset();
    }
}

// A header table as it was before the filter and statistics flags existed.
void create_flagless_header_table(sql::Connection& conn) {
    // Only name, field_type and display_order lack a default, so a case may insert a row with just
    // these three. The two columns left out here are use_in_filter and show_in_stats, which the
    // conversion has to add.
    conn.exec("CREATE TABLE table_headers (id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "name TEXT NOT NULL UNIQUE, field_type TEXT NOT NULL, "
              "display_order INTEGER NOT NULL, is_default BOOLEAN NOT NULL DEFAULT 0, "
              "is_system BOOLEAN NOT NULL DEFAULT 0, is_required BOOLEAN NOT NULL DEFAULT 0, "
              "is_visible BOOLEAN NOT NULL DEFAULT 1)");
}

// The list is in header order, and each entry's index equals its display_order. Some cases pick
// entries by index. The two system headers are カバー名 and 生地, and the three number headers are the
// ones with the statistics flag set.
const QStringList kDefaultHeaders{
    QStringLiteral("カバー名|text|0|1|1|1|0|1|0"),
    QStringLiteral("作者名|text|1|1|0|0|0|1|0"),
    QStringLiteral("生地|text|2|1|1|0|0|1|0"),
    QStringLiteral("使用中|number|3|1|0|0|1|1|0"),
    QStringLiteral("保管中 新品|number|4|1|0|0|1|1|0"),
    QStringLiteral("保管中 開封済み|number|5|1|0|0|1|1|0"),
};

} // namespace

// Qt Test runs the private slots in order of declaration, with init() and cleanup() around each
// one and around each data row; a slot ending in _data supplies the rows for the slot it is named
// after. A case opens a Database first and then builds a HeaderManager on its connection, because
// set-up and conversion happen in that constructor. Results are checked through the listings, by
// direct queries that bypass them, or by comparing a snapshot from before and after.
class TestDynamicHeaders : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void new_store_lists_the_default_headers();
    void second_header_manager_changes_nothing();
    void flagless_header_table_is_converted();
    void empty_flagless_header_table_gets_the_defaults();
    void renumbering_breaks_ties_by_id();
    void failing_conversion_prints_and_rolls_back();

    void duplicate_name_fails_and_changes_nothing();
    void names_differ_by_letter_case();
    void add_header_goes_last_data();
    void add_header_goes_last();
    void update_header_order_data();
    void update_header_order();
    void update_header_order_of_unknown_id_fails();
    void update_stats_display_only_on_numbers_data();
    void update_stats_display_only_on_numbers();
    void filter_headers_carry_the_filter_flag();
    void hidden_stats_header_is_still_a_stats_header();
    void delete_header_spares_system_headers_data();
    void delete_header_spares_system_headers();
    void delete_header_of_unknown_id_changes_nothing();
    void update_header_spares_system_headers_data();
    void update_header_spares_system_headers();
    void unknown_field_type_fails_listings();
    void listings_follow_every_change_data();
    void listings_follow_every_change();

    void stats_value_sums_the_values_that_parse();
    void stats_value_takes_the_latest_non_empty_row();
    void writing_a_value_again_replaces_its_row();
    void field_values_read_back();
    void empty_value_map_changes_nothing();

private:
    // The databases and connections are locals of the cases, so they are destroyed, and their
    // files closed, before cleanup() ends the directory.
    PerCaseWorkingDir m_dir;
};

void TestDynamicHeaders::new_store_lists_the_default_headers() {
    Database db;
    HeaderManager headers(db.conn());

    QCOMPARE(describe(headers.get_headers()), kDefaultHeaders);
    // The column is read directly because get_headers() reports use_in_filter as 0 even for a
    // flagged header, so the comparison above cannot vouch for the stored flag.
    QCOMPARE(rows(db.conn(), QStringLiteral("SELECT DISTINCT use_in_filter FROM table_headers")),
             QStringList{QStringLiteral("0")});
}

void TestDynamicHeaders::second_header_manager_changes_nothing() {
    Database db;
    HeaderManager first(db.conn());
    const int64_t added = first.add_header(QStringLiteral("メモ"), HeaderType::TEXT);
    first.update_filter_usage(added, true);
    first.update_header_visibility(header_id(db.conn(), QStringLiteral("生地")), false);
    first.set_field_value(1, added, QStringLiteral("ふわふわ"));
    // By now the store differs from a fresh one in four ways: an added header, a set filter flag,
    // a hidden system header and a stored value. A second set-up that seeded, renumbered or reset
    // something would show up against this snapshot.
    const QStringList before = snapshot(db.conn());

    HeaderManager second(db.conn());

    QCOMPARE(snapshot(db.conn()), before);
}

void TestDynamicHeaders::flagless_header_table_is_converted() {
    // SQLite creates a missing database file but not a missing directory, so the directory must
    // exist before the connection below is opened.
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    {
        // The enclosing block closes this connection before Database opens the same file, so the
        // old store is complete and unlocked by then.
        sql::Connection old(kDbPath.toStdString(), sql::OPEN_READWRITE | sql::OPEN_CREATE);
        create_flagless_header_table(old);
        old.exec("INSERT INTO table_headers (id, name, field_type, display_order, is_default, "
                 "is_system, is_required, is_visible) VALUES "
                 "(1, 'カバー名', 'text', 0, 1, 1, 1, 1), (2, '合計', 'number', 2, 1, 1, 0, 1), "
                 "(3, '使用中', 'number', 4, 1, 0, 0, 1), (4, 'メモ', 'text', 9, 0, 0, 0, 0)");
        old.exec("CREATE TABLE cover_fields (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "cover_id INTEGER NOT NULL, header_id INTEGER NOT NULL, value TEXT, "
                 "UNIQUE (cover_id, header_id))");
        old.exec("INSERT INTO cover_fields (cover_id, header_id, value) VALUES "
                 "(1, 1, 'ひつじ'), (1, 2, '12'), (1, 3, '2'), (2, 2, '5'), (2, 4, 'memo')");
    }
    Database db;
    HeaderManager headers(db.conn());
    sql::Connection& conn = db.conn();

    // The name notnull is quoted because it is also an SQLite keyword. The added columns must be
    // NOT NULL with default 0, so that rows which existed before them get a valid value.
    QCOMPARE(rows(conn, QStringLiteral("SELECT name, type, \"notnull\", dflt_value FROM "
                                       "pragma_table_info('table_headers') WHERE name IN "
                                       "('use_in_filter', 'show_in_stats') ORDER BY name")),
             (QStringList{QStringLiteral("show_in_stats|BOOLEAN|1|0"),
                          QStringLiteral("use_in_filter|BOOLEAN|1|0")}));
    // 合計 is dropped although it is marked as a system header, and the remaining order values 0, 4
    // and 9 close up to 0, 1 and 2. 使用中 has show_in_stats 0 here, unlike in a new store: existing
    // rows take the column default, not the seeded value.
    QCOMPARE(rows(conn, QStringLiteral("SELECT name, display_order, show_in_stats, use_in_filter "
                                       "FROM table_headers ORDER BY display_order")),
             (QStringList{QStringLiteral("カバー名|0|0|0"), QStringLiteral("使用中|1|0|0"),
                          QStringLiteral("メモ|2|0|0")}));
    // The two values of header 2 go with it, leaving three of the five rows. The others still
    // refer to headers 1, 3 and 4, so the conversion must keep the ids of the headers that stay.
    QCOMPARE(rows(conn, QStringLiteral("SELECT cover_id, header_id, value FROM cover_fields "
                                       "ORDER BY id")),
             (QStringList{QStringLiteral("1|1|ひつじ"), QStringLiteral("1|3|2"),
                          QStringLiteral("2|4|memo")}));
    QCOMPARE(describe(headers.get_headers()),
             (QStringList{QStringLiteral("カバー名|text|0|1|1|1|0|1|0"),
                          QStringLiteral("使用中|number|1|1|0|0|0|1|0"),
                          QStringLiteral("メモ|text|2|0|0|0|0|0|0")}));
}

// Seeding the defaults names show_in_stats, so the flag columns must exist before it.
void TestDynamicHeaders::empty_flagless_header_table_gets_the_defaults() {
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    {
        sql::Connection old(kDbPath.toStdString(), sql::OPEN_READWRITE | sql::OPEN_CREATE);
        // The table exists but holds no rows, so seeding has to depend on the catalogue being
        // empty and not on the table having just been created.
        create_flagless_header_table(old);
    }
    Database db;
    HeaderManager headers(db.conn());

    QCOMPARE(describe(headers.get_headers()), kDefaultHeaders);
    // Besides being empty, this listing has to run without an error, which needs the use_in_filter
    // column to be there.
    QCOMPARE(describe(headers.get_filter_headers()), QStringList());
}

void TestDynamicHeaders::renumbering_breaks_ties_by_id() {
    {
        Database db;
        HeaderManager headers(db.conn());
        // The first manager has already created the table in its current form. Rows written here
        // with a gap and a tie are only renumbered when the second manager is built on the
        // reopened store.
        db.conn().exec("DELETE FROM table_headers");
        db.conn().exec("INSERT INTO table_headers (id, name, field_type, display_order) VALUES "
                       "(1, 'A', 'text', 0), (5, 'B', 'text', 2), (3, 'C', 'text', 2), "
                       "(8, 'D', 'number', 7)");
    }
    Database db;
    HeaderManager headers(db.conn());
    // B and C share the value 2. C has id 3 and B has id 5, so C becomes 1 and B becomes 2,
    // although B was inserted first. D closes the gap, going from 7 to 3.
    QCOMPARE(header_order(db.conn()), QStringLiteral("A:0 C:1 B:2 D:3"));
}

void TestDynamicHeaders::failing_conversion_prints_and_rolls_back() {
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    {
        sql::Connection old(kDbPath.toStdString(), sql::OPEN_READWRITE | sql::OPEN_CREATE);
        create_flagless_header_table(old);
        // カバー名 must be renumbered from 5 to 0, which the trigger refuses.
        old.exec("INSERT INTO table_headers (name, field_type, display_order) VALUES "
                 "('カバー名', 'text', 5), ('合計', 'number', 1)");
        // The trigger fires only on updates that set display_order, so adding columns and deleting
        // 合計 still succeed and the failure comes late. RAISE(ABORT) undoes just the failing
        // statement and leaves a transaction open, so the restored state checked below needs a
        // rollback of the whole conversion.
        old.exec("CREATE TRIGGER refuse_renumbering BEFORE UPDATE OF display_order "
                 "ON table_headers BEGIN SELECT RAISE(ABORT, 'renumbering refused'); END");
    }
    Database db;
    sql::Connection& conn = db.conn();

    QString message;
    // Capturing starts after the Database is open, so only what the manager prints while it is
    // being built is compared.
    StdoutCapture capture;
    // The exception is caught by hand because its text is compared too. If nothing is thrown, the
    // message stays empty and the comparison below fails.
    try {
        HeaderManager headers(conn);
    } catch (const StoreError& error) {
        message = QString::fromUtf8(error.what());
    }
    // Taken before the comparisons, since Qt Test may itself write failures to standard output.
    const QStringList printed = capture.lines();

    QCOMPARE(message, QStringLiteral("renumbering refused"));
    // The copy was made when the database was opened, before anything was converted.
    QCOMPARE(printed,
             QStringList{QStringLiteral("マイグレーション中にエラーが発生: renumbering refused")});
    QCOMPARE(QDir(QStringLiteral("data"))
                 .entryList({QStringLiteral("database.db.bak-*")}, QDir::Files)
                 .size(),
             1);
    // The columns added and the header removed before the failure are back as they were.
    QCOMPARE(rows(conn, QStringLiteral("SELECT name FROM pragma_table_info('table_headers') "
                                       "WHERE name IN ('use_in_filter', 'show_in_stats')")),
             QStringList());
    // 合計 is listed first because its value 1 is below 5, although it was inserted second. Its
    // presence shows that the deletion was undone.
    QCOMPARE(header_order(conn), QStringLiteral("合計:1 カバー名:5"));
}

void TestDynamicHeaders::duplicate_name_fails_and_changes_nothing() {
    Database db;
    HeaderManager headers(db.conn());
    const QStringList before = snapshot(db.conn());

    QString message;
    try {
        // The existing 作者名 is a text header. Asking for a number header shows that the name alone
        // decides, whatever the type.
        headers.add_header(QStringLiteral("作者名"), HeaderType::NUMBER);
    } catch (const StoreError& error) {
        message = QString::fromUtf8(error.what());
    }

    QCOMPARE(message, QStringLiteral("UNIQUE constraint failed: table_headers.name"));
    QCOMPARE(snapshot(db.conn()), before);
}

void TestDynamicHeaders::names_differ_by_letter_case() {
    Database db;
    HeaderManager headers(db.conn());

    const int64_t lower = headers.add_header(QStringLiteral("abc"), HeaderType::TEXT);
    const int64_t upper = headers.add_header(QStringLiteral("ABC"), HeaderType::TEXT);

    QVERIFY(lower != upper);
    // Skips the six default headers; the two new ones follow in the order they were added.
    // SQLite's default collation compares bytes, so the UNIQUE constraint lets both names stand.
    QCOMPARE(names(headers.get_headers()).mid(6),
             (QStringList{QStringLiteral("abc"), QStringLiteral("ABC")}));
}

void TestDynamicHeaders::add_header_goes_last_data() {
    QTest::addColumn<bool>("empty_catalogue");
    QTest::addColumn<int>("expected_order");
    // The defaults take the values 0 to 5, so the next one is 6. With no rows there is no highest
    // value to continue from, and numbering must start at 0.
    QTest::newRow("after the defaults") << false << 6;
    QTest::newRow("empty catalogue") << true << 0;
}

void TestDynamicHeaders::add_header_goes_last() {
    QFETCH(bool, empty_catalogue);
    QFETCH(int, expected_order);

    Database db;
    HeaderManager headers(db.conn());
    if (empty_catalogue)
        db.conn().exec("DELETE FROM table_headers");

    const int64_t id = headers.add_header(QStringLiteral("購入日"), HeaderType::NUMBER);

    // An added header has is_default set just like the seeded ones, so that flag does not tell the
    // two apart. A number header also starts with show_in_stats off and must be switched on
    // separately.
    QCOMPARE(rows(db.conn(), QStringLiteral("SELECT name, field_type, display_order, is_default, "
                                            "is_system, is_required, show_in_stats, is_visible, "
                                            "use_in_filter FROM table_headers WHERE id = %1")
                                 .arg(id)),
             QStringList{QStringLiteral("購入日|number|%1|1|0|0|0|1|0").arg(expected_order)});
}

void TestDynamicHeaders::update_header_order_data() {
    QTest::addColumn<QList<int>>("orders"); // of A, B, C, …
    QTest::addColumn<QString>("moved");
    QTest::addColumn<int>("new_order");
    QTest::addColumn<QString>("expected");

    const QList<int> gap_free{0, 1, 2, 3, 4};
    const QList<int> with_gap{0, 1, 3, 4}; // a header deleted between B and C
    // B goes from 1 to 3, so the headers with values 2 and 3 each move down by one: C becomes 1
    // and D becomes 2. A and E lie outside the range and keep their values.
    QTest::newRow("down") << gap_free << QStringLiteral("B") << 3
                          << QStringLiteral("A:0 C:1 D:2 B:3 E:4");
    // D goes from 3 to 1, so the headers with values 1 and 2 each move up by one: B becomes 2 and
    // C becomes 3.
    QTest::newRow("up") << gap_free << QStringLiteral("D") << 1
                        << QStringLiteral("A:0 D:1 B:2 C:3 E:4");
    QTest::newRow("same value") << gap_free << QStringLiteral("C") << 2
                                << QStringLiteral("A:0 B:1 C:2 D:3 E:4");
    // Order values, not positions: A lands before D, and B moved to 2 shifts nothing.
    QTest::newRow("gap, A to 3") << with_gap << QStringLiteral("A") << 3
                                 << QStringLiteral("B:0 C:2 A:3 D:4");
    // Moving B from 1 to 2 affects only the value 2, which no header holds. C and D keep 3 and 4,
    // and the gap is now between A and B.
    QTest::newRow("gap, B to 2") << with_gap << QStringLiteral("B") << 2
                                 << QStringLiteral("A:0 B:2 C:3 D:4");
}

void TestDynamicHeaders::update_header_order() {
    QFETCH(QList<int>, orders);
    QFETCH(QString, moved);
    QFETCH(int, new_order);
    QFETCH(QString, expected);

    Database db;
    HeaderManager headers(db.conn());
    // This must come after the manager is built, because its constructor renumbers the catalogue
    // and would close the gap that some rows need.
    replace_catalogue(db.conn(), orders);

    headers.update_header_order(header_id(db.conn(), moved), new_order);

    QCOMPARE(header_order(db.conn()), expected);
}

void TestDynamicHeaders::update_header_order_of_unknown_id_fails() {
    Database db;
    HeaderManager headers(db.conn());
    const QStringList before = snapshot(db.conn());

    // A new store has six headers, so 99 is unknown. Unlike delete_header(), which ignores an
    // unknown id, this call throws, and no other header may be left shifted.
    QVERIFY_THROWS_EXCEPTION(StoreError, headers.update_header_order(99, 0));
    QCOMPARE(snapshot(db.conn()), before);
}

void TestDynamicHeaders::update_stats_display_only_on_numbers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("value");
    QTest::addColumn<QString>("stored");
    QTest::newRow("text header stays off")
        << QStringLiteral("作者名") << true << QStringLiteral("0");
    // This header starts with the flag on, so a stored 0 proves that the call wrote it.
    QTest::newRow("number header off") << QStringLiteral("使用中") << false << QStringLiteral("0");
    QTest::newRow("number header on") << QStringLiteral("購入数") << true << QStringLiteral("1");
}

void TestDynamicHeaders::update_stats_display_only_on_numbers() {
    QFETCH(QString, name);
    QFETCH(bool, value);
    QFETCH(QString, stored);

    Database db;
    HeaderManager headers(db.conn());
    // The default number headers already have the flag on. An added one starts with it off, so
    // only such a header can show that switching on works.
    headers.add_header(QStringLiteral("購入数"), HeaderType::NUMBER);

    headers.update_stats_display(header_id(db.conn(), name), value);

    QCOMPARE(
        rows(db.conn(),
             QStringLiteral("SELECT show_in_stats FROM table_headers WHERE name = '%1'").arg(name)),
        QStringList{stored});
}

void TestDynamicHeaders::filter_headers_carry_the_filter_flag() {
    Database db;
    HeaderManager headers(db.conn());
    const int64_t fabric = header_id(db.conn(), QStringLiteral("生地"));
    const int64_t in_use = header_id(db.conn(), QStringLiteral("使用中"));
    // 使用中 is flagged before 生地, yet the listing is expected in header order, 2 before 3. 生地 is a
    // system header, and its filter flag and visibility can be changed all the same.
    headers.update_filter_usage(in_use, true);
    headers.update_filter_usage(fabric, true);
    headers.update_header_visibility(fabric, false);

    QCOMPARE(describe(headers.get_filter_headers()),
             (QStringList{QStringLiteral("生地|text|2|1|1|0|0|0|1"),
                          QStringLiteral("使用中|number|3|1|0|0|1|1|1")}));
    // Two headers are flagged in the table at this point, but get_headers() leaves use_in_filter
    // false. Code that needs the flag has to take it from get_filter_headers().
    const std::vector<TableHeader> all = headers.get_headers();
    QVERIFY(
        std::none_of(all.begin(), all.end(), [](const TableHeader& h) { return h.use_in_filter; }));
    // Index 2 is 生地. The full listing keeps hidden headers and marks them, while get_headers(true)
    // leaves them out, so five of the six remain there.
    QCOMPARE(all[2].is_visible, false);
    QVERIFY(!names(headers.get_headers(true)).contains(QStringLiteral("生地")));
    QCOMPARE(headers.get_headers(true).size(), size_t(5));
}

void TestDynamicHeaders::hidden_stats_header_is_still_a_stats_header() {
    Database db;
    HeaderManager headers(db.conn());
    headers.update_header_visibility(header_id(db.conn(), QStringLiteral("保管中 新品")), false);
    // A text header flagged by hand is not a statistics header.
    db.conn().exec("UPDATE table_headers SET show_in_stats = 1 WHERE name = '作者名'");

    // 保管中 新品 was hidden above, yet its entry shows is_visible as 1: this listing does not report
    // the stored visibility. Code that needs it has to take it from get_headers().
    QCOMPARE(describe(headers.get_stats_headers()),
             (QStringList{QStringLiteral("使用中|number|3|1|0|0|1|1|0"),
                          QStringLiteral("保管中 新品|number|4|1|0|0|1|1|0"),
                          QStringLiteral("保管中 開封済み|number|5|1|0|0|1|1|0")}));
}

void TestDynamicHeaders::delete_header_spares_system_headers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");
    QTest::newRow("ordinary header") << QStringLiteral("作者名") << true;
    QTest::newRow("system header") << QStringLiteral("カバー名") << false;
}

void TestDynamicHeaders::delete_header_spares_system_headers() {
    QFETCH(QString, name);
    QFETCH(bool, removed);

    Database db;
    HeaderManager headers(db.conn());
    const int64_t id = header_id(db.conn(), name);
    const int64_t other = header_id(db.conn(), QStringLiteral("生地"));
    // Both headers get a value for covers 1 and 2, so each starts with two rows. This case adds no
    // covers; values can be stored for a bare cover id.
    for (int64_t cover = 1; cover <= 2; ++cover)
        headers.set_multiple_field_values(
            cover, {{id, QStringLiteral("値")}, {other, QStringLiteral("綿")}});
    // The header under test is left out, so the same query gives equal results whether or not it
    // was removed.
    const QStringList orders_before =
        rows(db.conn(), QStringLiteral("SELECT name, display_order FROM "
                                       "table_headers WHERE id != %1 "
                                       "ORDER BY id")
                            .arg(id));

    headers.delete_header(id);

    // header_id() returns -1 once the row is gone, so the comparison is true exactly when the
    // header survived.
    QCOMPARE(header_id(db.conn(), name) == id, !removed);
    const QString values = QStringLiteral("SELECT COUNT(*) FROM cover_fields WHERE header_id = %1");
    // A removed header takes its values along for both covers; a spared system header keeps its
    // two. The values of 生地 must stay in either case.
    QCOMPARE(db.conn().execAndGet(values.arg(id).toStdString()).getInt(), removed ? 0 : 2);
    QCOMPARE(db.conn().execAndGet(values.arg(other).toStdString()).getInt(), 2);
    // The others keep their order values: a deletion leaves a gap.
    QCOMPARE(rows(db.conn(), QStringLiteral("SELECT name, display_order FROM table_headers "
                                            "WHERE id != %1 ORDER BY id")
                                 .arg(id)),
             orders_before);
}

void TestDynamicHeaders::delete_header_of_unknown_id_changes_nothing() {
    Database db;
    HeaderManager headers(db.conn());
    headers.set_field_value(1, 2, QStringLiteral("作者"));
    const QStringList before = snapshot(db.conn());

    // An unknown id is no error here: the call must return without throwing, and the value stored
    // for header 2 must stay.
    headers.delete_header(99);

    QCOMPARE(snapshot(db.conn()), before);
}

void TestDynamicHeaders::update_header_spares_system_headers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ordinary header") << QStringLiteral("作者名") << QStringLiteral("作家|number");
    QTest::newRow("system header") << QStringLiteral("生地") << QStringLiteral("生地|text");
}

void TestDynamicHeaders::update_header_spares_system_headers() {
    QFETCH(QString, name);
    QFETCH(QString, expected);

    Database db;
    HeaderManager headers(db.conn());
    const int64_t id = header_id(db.conn(), name);

    // For the system header the request is ignored without an exception, so a caller cannot tell
    // from the call itself that nothing changed. For the ordinary one, name and type change
    // together.
    headers.update_header(id, QStringLiteral("作家"), HeaderType::NUMBER);

    QCOMPARE(
        rows(db.conn(),
             QStringLiteral("SELECT name, field_type FROM table_headers WHERE id = %1").arg(id)),
        QStringList{expected});
}

void TestDynamicHeaders::unknown_field_type_fails_listings() {
    Database db;
    HeaderManager headers(db.conn());
    // Written directly because the manager takes a HeaderType, not free text. The filter flag is
    // set as well so that get_filter_headers() meets this row; otherwise it would have nothing to
    // fail on.
    db.conn().exec("UPDATE table_headers SET field_type = 'date', use_in_filter = 1 "
                   "WHERE name = '作者名'");

    QVERIFY_THROWS_EXCEPTION(StoreError, headers.get_headers());
    QVERIFY_THROWS_EXCEPTION(StoreError, headers.get_headers(true));
    QVERIFY_THROWS_EXCEPTION(StoreError, headers.get_filter_headers());
    QCOMPARE(headers.get_stats_headers().size(), size_t(3)); // never reaches that row
}

// A listing is kept between changes; whoever changes the header table, the next one shows it.
void TestDynamicHeaders::listings_follow_every_change_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("elsewhere");
    QTest::addColumn<QStringList>("expected");
    const QStringList renamed{QStringLiteral("Title|text|0|1|1|1|0|1|0"),
                              kDefaultHeaders[1],
                              kDefaultHeaders[2],
                              kDefaultHeaders[3],
                              kDefaultHeaders[4],
                              kDefaultHeaders[5]};
    const QString rename =
        QStringLiteral("UPDATE table_headers SET name = 'Title' WHERE name = 'カバー名'");
    // SQLite's count of changed rows covers only the connection's own writes, while its
    // data_version moves only when another connection commits. Neither signal alone would notice
    // both this change and the next one.
    QTest::newRow("rename here") << rename << false << renamed;
    QTest::newRow("rename by another program") << rename << true << renamed;
    QTest::newRow("emptied here") << QStringLiteral("DELETE FROM table_headers") << false
                                  << QStringList();
    // The rename is undone before the next listing is read, so the defaults must appear again and
    // not the name that existed inside the transaction.
    QTest::newRow("rolled back here")
        << QStringLiteral("BEGIN; %1; SELECT 1; ROLLBACK").arg(rename) << false << kDefaultHeaders;
    // The table gains a column behind the manager's back, so the next listing has to cope with a
    // changed schema as well as pick up the rename.
    QTest::newRow("column added by another program")
        << QStringLiteral("ALTER TABLE table_headers ADD COLUMN note TEXT; %1").arg(rename) << true
        << renamed;
}

void TestDynamicHeaders::listings_follow_every_change() {
    QFETCH(QString, change);
    QFETCH(bool, elsewhere);
    QFETCH(QStringList, expected);
    Database db;
    HeaderManager headers(db.conn());
    // The first call loads the listing and the second may reuse it, so the change below meets a
    // listing that is already held.
    QCOMPARE(describe(headers.get_headers()), kDefaultHeaders);
    QCOMPARE(describe(headers.get_headers()), kDefaultHeaders); // kept
    if (elsewhere) {
        // A second connection to the same file stands for the other program. It closes at the end
        // of the block, before the listing is read again.
        sql::Connection other(kDbPath.toStdString(), SQLITE_OPEN_READWRITE);
        other.exec(change.toStdString());
    } else {
        db.conn().exec(change.toStdString());
    }
    QCOMPARE(describe(headers.get_headers()), expected);
    // Counting the number headers gives the expected statistics headers only because each number
    // header in these rows has the flag set: three for the defaults and the renamed catalogue,
    // none for the emptied one.
    QStringList numbers;
    for (const QString& header : expected)
        if (header.contains(QStringLiteral("|number|")))
            numbers << header;
    QCOMPARE(describe(headers.get_stats_headers()).size(), numbers.size());
}

void TestDynamicHeaders::stats_value_sums_the_values_that_parse() {
    Database db;
    HeaderManager headers(db.conn());
    const int64_t in_use = header_id(db.conn(), QStringLiteral("使用中"));
    const int64_t stored = header_id(db.conn(), QStringLiteral("保管中 新品"));
    const QStringList values{QStringLiteral("3"), QStringLiteral(" 4 "), QStringLiteral("x"),
                             QStringLiteral("2.5")};
    // Each value goes to a cover of its own, because a cover holds one value per header and a
    // second write would replace the first.
    for (int i = 0; i < values.size(); ++i)
        headers.set_field_value(db.add_cover(Cover{}, {}), in_use, values[i]);
    // This cover has no value for 使用中 but has 100 for another header, which must not leak into the
    // sum.
    const int64_t without_value = db.add_cover(Cover{}, {});
    headers.set_field_value(without_value, stored, QStringLiteral("100"));

    // Spaces around a number are accepted and "x" adds nothing: 3 + 4 + 2.5 = 9.5. A header
    // without values gives 0.
    QCOMPARE(headers.get_stats_value(in_use), 9.5);
    QCOMPARE(headers.get_stats_value(header_id(db.conn(), QStringLiteral("保管中 開封済み"))), 0.0);
}

void TestDynamicHeaders::stats_value_takes_the_latest_non_empty_row() {
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    {
        // An older table without the one-value-per-cover constraint.
        sql::Connection old(kDbPath.toStdString(), sql::OPEN_READWRITE | sql::OPEN_CREATE);
        // Without the constraint, a cover can have several rows for one header. The set-up must
        // leave this table as it is, or the repeated rows inserted below would fail.
        old.exec("CREATE TABLE cover_fields (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "cover_id INTEGER NOT NULL, header_id INTEGER NOT NULL, value TEXT)");
    }
    Database db;
    HeaderManager headers(db.conn());
    const int64_t in_use = header_id(db.conn(), QStringLiteral("使用中"));
    sql::Statement insert(
        db.conn(), "INSERT INTO cover_fields (id, cover_id, header_id, value) VALUES (?, ?, ?, ?)");
    // Ids are given explicitly because they decide which row is the latest. NULL has to be bound
    // as such: reset() keeps earlier bindings, so skipping the call would store the previous value
    // again.
    const auto add = [&](int id, int cover, const char* value) {
        insert.bind(1, id);
        insert.bind(2, cover);
        insert.bind(3, in_use);
        if (value)
            insert.bind(4, value);
        else
            insert.bind(4);
        insert.exec();
        insert.reset();
    };
    add(1, 1, "5");
    add(4, 1, "7");
    add(6, 1, ""); // empty rows do not count
    add(2, 2, "1");
    add(7, 2, nullptr);
    add(3, 3, "40");
    add(5, 3, "x"); // the latest value counts even when it does not parse

    // Cover 1 counts 7 from row 4, since row 6 is empty. Cover 2 counts 1 from row 2, since row 7
    // is NULL. Cover 3 counts 0, because its latest row holds "x" and the older 40 is not used
    // instead. The sum is 8.
    QCOMPARE(headers.get_stats_value(in_use), 8.0);
}

void TestDynamicHeaders::writing_a_value_again_replaces_its_row() {
    Database db;
    HeaderManager headers(db.conn());
    headers.set_field_value(1, 2, QStringLiteral("最初"));
    // With this second row present, a rewritten row gets an id above first_id even if ids are
    // simply the highest one plus one.
    headers.set_field_value(1, 3, QStringLiteral("綿"));
    const int64_t first_id =
        db.conn().execAndGet("SELECT id FROM cover_fields WHERE header_id = 2").getInt64();

    headers.set_multiple_field_values(1, {{2, QStringLiteral("次")}});

    QCOMPARE(rows(db.conn(), QStringLiteral("SELECT value FROM cover_fields WHERE cover_id = 1 "
                                            "AND header_id = 2")),
             QStringList{QStringLiteral("次")});
    // Replacing a value stores a new row with a higher id, so ids in cover_fields must not be kept
    // as lasting references. It also fits the rule that the row with the highest id is the latest.
    QVERIFY(db.conn().execAndGet("SELECT id FROM cover_fields WHERE header_id = 2").getInt64() >
            first_id);
    QCOMPARE(headers.get_field_value(1, 2), std::optional<QString>(QStringLiteral("次")));
}

void TestDynamicHeaders::field_values_read_back() {
    Database db;
    HeaderManager headers(db.conn());
    headers.set_multiple_field_values(7, {{1, QStringLiteral("ひつじ")}, {4, QStringLiteral("2")}});
    headers.set_field_value(8, 1, QStringLiteral("うさぎ"));
    // Stored directly to get a row whose value is NULL, as opposed to a header that has no row for
    // this cover.
    db.conn().exec("INSERT INTO cover_fields (cover_id, header_id, value) VALUES (7, 2, NULL)");

    const FieldValues values = headers.get_all_field_values(7);
    QCOMPARE(values.size(), size_t(3));
    QCOMPARE(values.at(1), std::optional<QString>(QStringLiteral("ひつじ")));
    QCOMPARE(values.at(4), std::optional<QString>(QStringLiteral("2")));
    // The NULL row is present in the map with an empty optional, which is why the size is 3.
    // get_field_value() returns an empty optional both for that row and for header 3, which has
    // none, so only the map tells the two apart.
    QVERIFY(!values.at(2).has_value());
    QVERIFY(!headers.get_field_value(7, 2).has_value());
    QVERIFY(!headers.get_field_value(7, 3).has_value());

    // Removing chosen headers' values leaves the cover's others and other covers' alone.
    headers.set_field_value(8, 4, QStringLiteral("5"));
    // Header 99 has no value and is simply passed over. Only the value of header 4 remains for
    // cover 7, while cover 8 keeps its own value of header 1.
    headers.remove_field_values(7, {1, 2, 99});
    QCOMPARE(headers.get_all_field_values(7).size(), size_t(1));
    QCOMPARE(headers.get_all_field_values(8).size(), size_t(2));

    headers.delete_field_values(7);
    QVERIFY(headers.get_all_field_values(7).empty());
    QCOMPARE(headers.get_all_field_values(8).size(), size_t(2));
}

void TestDynamicHeaders::empty_value_map_changes_nothing() {
    Database db;
    HeaderManager headers(db.conn());
    headers.set_field_value(1, 1, QStringLiteral("ひつじ"));
    const QStringList before = snapshot(db.conn());

    // An empty map means that there is nothing to write, not that the cover's values should be
    // cleared. Clearing is the job of delete_field_values().
    headers.set_multiple_field_values(1, {});

    QCOMPARE(snapshot(db.conn()), before);
}

// The guiless form creates a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDynamicHeaders)
#include "test_dynamic_headers.moc"
