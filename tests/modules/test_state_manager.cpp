// Column widths in the settings table and the totals of the per-cover state rows.

#include "modules/database.h"
#include "modules/state_manager.h"
#include "tests/test_support.h"

#include <QTest>

#include "modules/sqlite_connection.h"

namespace {

// Each test opens a Database in its own working directory and puts a StateManager on it. Widths go
// in through save_header_width and are checked twice over: by get_header_width, and by
// settings_rows, which reads the table with plain SQL and so pins the stored key and value
// themselves. The totals are checked by adding covers with state rows through Database and reading
// the sums back through StateManager.
QStringList settings_rows(sql::Connection& conn) {
    sql::Statement query(conn, "SELECT key, value FROM settings ORDER BY key");
    QStringList rows;
    while (query.executeStep())
        rows << QString::fromStdString(query.getColumn(0).getString()) + QLatin1Char('=') +
                    QString::fromStdString(query.getColumn(1).getString());
    return rows;
}

} // namespace

class TestStateManager : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void constructor_creates_the_settings_table();
    void width_is_stored_under_the_header_name();
    void width_of_an_unknown_name_is_nothing();
    void stored_width_that_is_not_an_integer_fails_data();
    void stored_width_that_is_not_an_integer_fails();
    void total_states_sum_per_type_data();
    void total_states_sum_per_type();
    void update_cover_state_replaces_the_rows();

private:
    PerCaseWorkingDir m_dir;
};

void TestStateManager::constructor_creates_the_settings_table() {
    Database db;
    QVERIFY(!table_exists(db.conn(), "settings"));
    StateManager first(db);
    QVERIFY(table_exists(db.conn(), "settings"));
    first.save_header_width(QStringLiteral("生地"), 90);
    // Creating the table has to tolerate one that exists: the 90 saved through the first manager
    // must still be there for the second.
    StateManager second(db); // finds the table and keeps its rows
    QCOMPARE(second.get_header_width(QStringLiteral("生地")), std::optional<int>(90));
}

void TestStateManager::width_is_stored_under_the_header_name() {
    Database db;
    StateManager state(db);

    state.save_header_width(QStringLiteral("作者名"), 150);
    QCOMPARE(settings_rows(db.conn()), QStringList{QStringLiteral("header_width_作者名=150")});

    // Saving again under the same name replaces the value: one row with 180 remains, not a second
    // beside 150.
    state.save_header_width(QStringLiteral("作者名"), 180);
    QCOMPARE(settings_rows(db.conn()), QStringList{QStringLiteral("header_width_作者名=180")});
    QCOMPARE(state.get_header_width(QStringLiteral("作者名")), std::optional<int>(180));
}

void TestStateManager::width_of_an_unknown_name_is_nothing() {
    Database db;
    StateManager state(db);
    state.save_header_width(QStringLiteral("作者名"), 150);

    // Names match whole and untrimmed: neither the beginning of a stored name nor the name with a
    // space after it finds the 150. A missing width is an empty optional, not an error or 0.
    QCOMPARE(state.get_header_width(QStringLiteral("作者")), std::optional<int>());
    QCOMPARE(state.get_header_width(QStringLiteral("作者名 ")), std::optional<int>());
}

void TestStateManager::stored_width_that_is_not_an_integer_fails_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("word") << QStringLiteral("wide");
    // Must fail as a whole rather than be read as 150 up to the point.
    QTest::newRow("fraction") << QStringLiteral("150.5");
    QTest::newRow("empty") << QString();
}

void TestStateManager::stored_width_that_is_not_an_integer_fails() {
    QFETCH(QString, value);

    Database db;
    StateManager state(db);
    // Written with plain SQL because save_header_width takes a number and could not store such
    // text. The key must keep the header_width_ form, or the getter would find no row and return
    // nothing instead of throwing.
    sql::Statement insert(db.conn(), "INSERT INTO settings (key, value) VALUES (?, ?)");
    insert.bind(1, "header_width_生地");
    insert.bind(2, value.toStdString());
    insert.exec();

    QVERIFY_THROWS_EXCEPTION(StoreError, state.get_header_width(QStringLiteral("生地")));
}

void TestStateManager::total_states_sum_per_type_data() {
    QTest::addColumn<QStringList>("states");   // "type:quantity"
    QTest::addColumn<QList<qint64>>("totals"); // in_use, stored_new, stored_opened

    QTest::newRow("no rows") << QStringList() << QList<qint64>{0, 0, 0};
    // 2 + 3 = 5 in use; the 9 lent must not turn up in any of the three totals.
    QTest::newRow("other types ignored")
        << QStringList{QStringLiteral("in_use:2"), QStringLiteral("in_use:3"),
                       QStringLiteral("lent:9")}
        << QList<qint64>{5, 0, 0};
    // The rows come in mixed order, and the two stored_new ones add up over different covers: 4 +
    // 6 = 10.
    QTest::newRow("all three") << QStringList{QStringLiteral("stored_opened:1"),
                                              QStringLiteral("stored_new:4"),
                                              QStringLiteral("in_use:7"),
                                              QStringLiteral("stored_new:6")}
                               << QList<qint64>{7, 10, 1};
}

void TestStateManager::total_states_sum_per_type() {
    QFETCH(QStringList, states);
    QFETCH(QList<qint64>, totals);

    Database db;
    StateManager state(db);
    // One cover per row: the totals run over all covers.
    for (int i = 0; i < states.size(); ++i) {
        const QStringList parts = states[i].split(QLatin1Char(':'));
        db.add_cover(Cover{}, {CoverState{0, 0, parts[0], parts[1].toLongLong()}});
    }

    const StateCount count = state.get_total_states();
    // The outer parentheses keep the macro from taking the commas between the braces as separators
    // of its arguments.
    QCOMPARE((QList<qint64>{count.in_use, count.stored_new, count.stored_opened}), totals);
}

void TestStateManager::update_cover_state_replaces_the_rows() {
    Database db;
    StateManager state(db);
    const int64_t id = db.add_cover(Cover{}, {CoverState{0, 0, QStringLiteral("in_use"), 2}});
    db.add_cover(Cover{}, {CoverState{0, 0, QStringLiteral("in_use"), 1}});

    // The zeros in CoverState do not choose the cover, the id argument does. Its 2 in use give way
    // to 3 stored new, while the other cover keeps its 1: adding instead of replacing would leave
    // 3 in use, and clearing every cover 0.
    state.update_cover_state(id, {CoverState{0, 0, QStringLiteral("stored_new"), 3}});

    const StateCount count = state.get_total_states();
    QCOMPARE(count.in_use, int64_t(1));
    QCOMPARE(count.stored_new, int64_t(3));
    QCOMPARE(db.get_cover_states(id).size(), size_t(1));
}

QTEST_GUILESS_MAIN(TestStateManager)
#include "test_state_manager.moc"
