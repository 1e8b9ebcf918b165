// The statistics figures: the cover count and one (name, sum) pair per statistics header.

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/numbers.h"
#include "modules/statistics.h"
#include "sql_support.h"
#include "test_support.h"

#include <QStringList>
#include <QTest>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "modules/sqlite_connection.h"

namespace {

int64_t header_id(HeaderManager& headers, const QString& name) {
    for (const TableHeader& header : headers.get_headers())
        if (header.name == name)
            return *header.id;
    return -1;
}

const QString kInUse = QStringLiteral("使用中");
const QString kStoredNew = QStringLiteral("保管中 新品");
const QString kStoredOpened = QStringLiteral("保管中 開封済み");

// One change made to a store before the figures are read.
enum class Change { None, StatsOff, TextHeaderFlaggedInColumn, Hidden, Moved, NewStatsHeader };

void apply(Change change, Database& db, HeaderManager& headers) {
    switch (change) {
    case Change::None:
        return;
    case Change::StatsOff:
        headers.update_stats_display(header_id(headers, kInUse), false);
        return;
    case Change::TextHeaderFlaggedInColumn: {
        // The flag written straight into the column, as the header dialog can do.
        const int64_t memo = headers.add_header(QStringLiteral("メモ"), HeaderType::TEXT);
        db.conn().exec("UPDATE table_headers SET show_in_stats = 1 WHERE id = " +
                       std::to_string(memo));
        headers.set_field_value(db.get_all_covers().front().id.value(), memo, QStringLiteral("7"));
        return;
    }
    case Change::Hidden:
        headers.update_header_visibility(header_id(headers, kStoredNew), false);
        return;
    case Change::Moved:
        headers.update_header_order(header_id(headers, kStoredOpened), 3);
        return;
    case Change::NewStatsHeader: {
        const int64_t count = headers.add_header(QStringLiteral("枚数"), HeaderType::NUMBER);
        headers.update_stats_display(count, true);
        headers.set_field_value(db.get_all_covers().front().id.value(), count, QStringLiteral("4"));
        return;
    }
    }
}

// Every row of table_headers as text.
QStringList catalogue(sql::Connection& conn) {
    return rows(conn, QStringLiteral("SELECT * FROM table_headers ORDER BY id"));
}

// The statistics figures read with plain statements, nothing kept: per cover the value written
// last among its non-empty ones, added in cover order.
std::vector<std::pair<QString, double>> fresh_figures(sql::Connection& conn) {
    std::vector<std::pair<QString, double>> figures;
    sql::Statement headers(conn, "SELECT id, name FROM table_headers WHERE show_in_stats = 1 "
                                 "AND field_type = 'number' ORDER BY display_order, id");
    while (headers.executeStep()) {
        sql::Statement values(conn, "SELECT f.value FROM cover_fields f JOIN (SELECT cover_id, "
                                    "MAX(id) AS last FROM cover_fields WHERE header_id = ? AND "
                                    "value IS NOT NULL AND value != '' GROUP BY cover_id) l "
                                    "ON f.id = l.last ORDER BY f.cover_id");
        values.bind(1, static_cast<long long>(headers.getColumn(0).getInt64()));
        double total = 0.0;
        while (values.executeStep())
            total += parse_decimal(QString::fromStdString(values.getColumn(0).getString()))
                         .value_or(0.0);
        figures.emplace_back(QString::fromStdString(headers.getColumn(1).getString()), total);
    }
    return figures;
}

// The values as sorted lines, to compare kept values with values read afresh.
QStringList described(const HeaderValues& values) {
    QStringList lines;
    for (const HeaderValues::Value& value : values.values)
        lines << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(value.field_id)
                     .arg(value.cover_id)
                     .arg(values.headers[value.header].name)
                     .arg(value.number ? QString::number(*value.number) : QStringLiteral("-"))
                     .arg(values.text_of(value));
    lines.sort();
    lines << QStringLiteral("one value per cover: %1, exact: %2")
                 .arg(values.one_value_per_cover)
                 .arg(values.exact_in_any_order);
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestStatistics : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void figures_data() {
        QTest::addColumn<QStringList>("in_use"); // one cover per value
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<double>>("sums");
        const QStringList two_and_three{QStringLiteral("2"), QStringLiteral("3")};
        const QStringList all{kInUse, kStoredNew, kStoredOpened};
        QTest::newRow("new store")
            << QStringList{} << Change::None << all << QList<double>{0.0, 0.0, 0.0};
        QTest::newRow("2 and 3") << two_and_three << Change::None << all
                                 << QList<double>{5.0, 0.0, 0.0};
        QTest::newRow("word skipped")
            << QStringList{QStringLiteral("2"), QStringLiteral("x"), QStringLiteral(" 1.5 ")}
            << Change::None << all << QList<double>{3.5, 0.0, 0.0};
        QTest::newRow("flag switched off")
            << two_and_three << Change::StatsOff << QStringList{kStoredNew, kStoredOpened}
            << QList<double>{0.0, 0.0};
        QTest::newRow("text header flagged in the column")
            << two_and_three << Change::TextHeaderFlaggedInColumn << all
            << QList<double>{5.0, 0.0, 0.0};
        QTest::newRow("hidden header keeps its pair")
            << two_and_three << Change::Hidden << all << QList<double>{5.0, 0.0, 0.0};
        QTest::newRow("moved header moves its pair")
            << two_and_three << Change::Moved << QStringList{kStoredOpened, kInUse, kStoredNew}
            << QList<double>{0.0, 5.0, 0.0};
        QTest::newRow("new statistics header comes last")
            << two_and_three << Change::NewStatsHeader
            << QStringList{kInUse, kStoredNew, kStoredOpened, QStringLiteral("枚数")}
            << QList<double>{5.0, 0.0, 0.0, 4.0};
    }

    void figures() {
        QFETCH(QStringList, in_use);
        QFETCH(Change, change);
        QFETCH(QStringList, names);
        QFETCH(QList<double>, sums);
        Database db;
        HeaderManager headers(db.conn());
        StatisticsManager statistics(db);
        for (const QString& value : in_use) {
            const int64_t cover = db.add_cover(Cover{}, {});
            headers.set_field_value(cover, header_id(headers, kInUse), value);
        }
        apply(change, db, headers);

        const Statistics figures = statistics.get_statistics();

        QCOMPARE(figures.total_covers, static_cast<int64_t>(in_use.size()));
        QStringList got_names;
        QList<double> got_sums;
        for (const auto& [name, sum] : figures.header_values) {
            got_names << name;
            got_sums << sum;
        }
        QCOMPARE(got_names, names);
        QCOMPARE(got_sums, sums);
    }

    void construction_changes_nothing_on_a_set_up_store() {
        Database db;
        HeaderManager headers(db.conn());
        headers.add_header(QStringLiteral("枚数"), HeaderType::NUMBER);
        const QStringList before = catalogue(db.conn());

        StatisticsManager statistics(db);

        QCOMPARE(catalogue(db.conn()), before);
    }

    // Figures read once are kept until the store changes; every kind of change is seen.
    void figures_follow_every_change() {
        Database db;
        HeaderManager headers(db.conn());
        StatisticsManager statistics(db);
        const int64_t in_use = header_id(headers, kInUse);
        const int64_t cover = db.add_cover(Cover{}, {});
        headers.set_field_value(cover, in_use, QStringLiteral("2"));
        const auto in_use_sum = [&] { return statistics.get_statistics().header_values[0].second; };
        QCOMPARE(in_use_sum(), 2.0);

        headers.set_field_value(cover, in_use, QStringLiteral("3")); // through the store
        QCOMPARE(in_use_sum(), 3.0);
        db.conn().exec("UPDATE cover_fields SET value = '4'"); // a statement of a window's own
        QCOMPARE(in_use_sum(), 4.0);
        {
            sql::Connection other(Database::kDatabasePath, sql::OPEN_READWRITE);
            other.exec("UPDATE cover_fields SET value = '5'"); // another process
        }
        QCOMPARE(in_use_sum(), 5.0);

        // A table load reads the values on its way and hands them to the statistics.
        headers.set_field_value(cover, in_use, QStringLiteral("6"));
        headers.read_cover_table(
            {in_use}, [](int64_t) {}, [](int64_t, int, const char*, int) {});
        QCOMPARE(in_use_sum(), 6.0);

        // A rolled-back write leaves the figures of what is stored.
        try {
            write_transaction(db.conn(), [&] {
                headers.set_field_value(cover, in_use, QStringLiteral("70"));
                QCOMPARE(in_use_sum(), 70.0); // seen inside, but not kept
                throw StoreError("undone");
            });
        } catch (const StoreError&) {
        }
        QCOMPARE(in_use_sum(), 6.0);

        db.conn().exec("DROP TABLE cover_fields"); // a change of the schema only
        QVERIFY_THROWS_EXCEPTION(StoreError, statistics.get_statistics());
    }

    // While the window holds the versions, its own changes still show at once, a schema change
    // too; another program's commit waits for the hold to end, and shows then.
    void changes_show_while_the_versions_are_held() {
        Database db;
        HeaderManager headers(db.conn());
        StatisticsManager statistics(db);
        const int64_t in_use = header_id(headers, kInUse);
        const int64_t cover = db.add_cover(Cover{}, {});
        headers.set_field_value(cover, in_use, QStringLiteral("2"));
        const auto in_use_sum = [&] { return statistics.get_statistics().header_values[0].second; };
        const auto other_writes = [](const char* value) {
            sql::Connection other(Database::kDatabasePath, sql::OPEN_READWRITE);
            other.exec(std::string("UPDATE cover_fields SET value = '") + value + "'");
        };
        {
            const sql::Connection::VersionsHeld held(db.conn());
            QCOMPARE(in_use_sum(), 2.0);
            db.conn().exec("UPDATE cover_fields SET value = '4'");
            QCOMPARE(in_use_sum(), 4.0);
        }
        other_writes("5"); // between two holds
        {
            const sql::Connection::VersionsHeld held(db.conn());
            QCOMPARE(in_use_sum(), 5.0);
            QVERIFY_THROWS_EXCEPTION(StoreError, other_writes("6")); // it would wait: no timeout
            QCOMPARE(in_use_sum(), 5.0);
        }
        other_writes("6");
        QCOMPARE(in_use_sum(), 6.0);
        const sql::Connection::VersionsHeld held(db.conn());
        QCOMPARE(in_use_sum(), 6.0);
        db.conn().exec("DROP TABLE cover_fields");
        QVERIFY_THROWS_EXCEPTION(StoreError, statistics.get_statistics());
    }

    // The read held open is no transaction of changes: what is read within it is kept.
    void kept_results_serve_within_a_hold() {
        Database db;
        HeaderManager headers(db.conn());
        const int64_t cover = db.add_cover(Cover{}, {});
        headers.set_field_value(cover, header_id(headers, kInUse), QStringLiteral("2"));
        const sql::Connection::VersionsHeld held(db.conn());
        const auto first = read_statistics_values(db.conn());
        QVERIFY(!db.conn().in_transaction());
        QCOMPARE(read_statistics_values(db.conn()).get(), first.get());
        // A write within the hold is committed at once, and the read is held again after it.
        headers.set_field_value(cover, header_id(headers, kInUse), QStringLiteral("3"));
        sql::Connection other(Database::kDatabasePath, sql::OPEN_READWRITE);
        QCOMPARE(other.execAndGet("SELECT value FROM cover_fields").getString(), "3");
        const auto second = read_statistics_values(db.conn());
        QCOMPARE(read_statistics_values(db.conn()).get(), second.get());
        QVERIFY_THROWS_EXCEPTION(StoreError, other.exec("UPDATE cover_fields SET value = '4'"));
    }

    // Another program has begun a write while the window reads within a hold: the window's own
    // write waits for it instead of failing with "database is locked" (a read that went on to
    // write could not wait, as the other program waits for the read to end).
    void a_write_within_a_hold_waits_for_another_program() {
        Database db;
        HeaderManager headers(db.conn());
        StatisticsManager statistics(db);
        const int64_t in_use = header_id(headers, kInUse);
        const int64_t cover = db.add_cover(Cover{}, {});
        headers.set_field_value(cover, in_use, QStringLiteral("1"));
        std::promise<void> writing;
        std::thread other([&writing] {
            sql::Connection conn(Database::kDatabasePath, sql::OPEN_READWRITE);
            conn.setBusyTimeout(5000);
            conn.exec("BEGIN IMMEDIATE");
            conn.exec("UPDATE cover_fields SET value = '3'");
            writing.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            conn.exec("COMMIT");
        });
        {
            const sql::Connection::VersionsHeld held(db.conn());
            QCOMPARE(statistics.get_statistics().header_values[0].second, 1.0);
            writing.get_future().wait();
            try {
                headers.set_field_value(cover, in_use, QStringLiteral("4"));
            } catch (const StoreError& error) {
                other.join();
                QFAIL(error.what());
            }
        }
        other.join();
        QCOMPARE(statistics.get_statistics().header_values[0].second, 4.0);
    }

    // A replaced value takes its old row away without SQLite reporting it; the kept values
    // must not hold on to it.
    void kept_values_drop_a_replaced_row() {
        Database db;
        HeaderManager headers(db.conn());
        const int64_t in_use = header_id(headers, kInUse);
        const int64_t cover = db.add_cover(Cover{}, {});
        headers.set_field_value(cover, in_use, QStringLiteral("1"));
        read_statistics_values(db.conn());
        headers.set_field_value(cover, in_use, QStringLiteral("2"));
        sql::Connection fresh(Database::kDatabasePath, sql::OPEN_READONLY);
        QCOMPARE(described(*read_statistics_values(db.conn())),
                 described(*read_statistics_values(fresh)));
    }

    // A value row taken away is dropped from the kept values whatever its id, another
    // program's far or negative ids included, whether the value was emptied on its own or
    // went with its cover.
    void kept_values_drop_a_row_of_any_id_data() {
        QTest::addColumn<qint64>("row_id");
        QTest::addColumn<bool>("with_cover");
        for (const bool with_cover : {false, true}) {
            const char* how = with_cover ? "cover deleted" : "value emptied";
            QTest::addRow("low id, %s", how) << qint64{7} << with_cover;
            QTest::addRow("first id past the bits, %s", how) << (qint64{1} << 26) << with_cover;
            QTest::addRow("far id, %s", how) << (qint64{1} << 40) << with_cover;
            QTest::addRow("negative id, %s", how) << qint64{-5} << with_cover;
        }
    }
    void kept_values_drop_a_row_of_any_id() {
        QFETCH(qint64, row_id);
        QFETCH(bool, with_cover);
        Database db;
        HeaderManager headers(db.conn());
        const int64_t in_use = header_id(headers, kInUse);
        const int64_t cover = db.add_cover(Cover{}, {});
        const int64_t other = db.add_cover(Cover{}, {});
        headers.set_field_value(other, in_use, QStringLiteral("3"));
        db.conn().exec("INSERT INTO cover_fields (id, cover_id, header_id, value) VALUES (" +
                       std::to_string(row_id) + ", " + std::to_string(cover) + ", " +
                       std::to_string(in_use) + ", '5')");
        double kept_sum = 0.0;
        for (const HeaderValues::Totals& totals : read_statistics_values(db.conn())->totals)
            kept_sum += totals.sum;
        QCOMPARE(kept_sum, 8.0);
        if (with_cover) {
            headers.delete_field_values(cover);
            db.delete_cover(cover);
        } else {
            headers.remove_field_values(cover, {in_use});
        }
        sql::Connection fresh(Database::kDatabasePath, sql::OPEN_READONLY);
        QCOMPARE(described(*read_statistics_values(db.conn())),
                 described(*read_statistics_values(fresh)));
    }

    // Values a caller still holds are not changed under it when the kept ones are brought up
    // to date; once nobody holds them, they are brought up to date where they are.
    void values_a_caller_holds_stay_as_read() {
        Database db;
        HeaderManager headers(db.conn());
        const int64_t in_use = header_id(headers, kInUse);
        const int64_t cover = db.add_cover(Cover{}, {});
        headers.set_field_value(cover, in_use, QStringLiteral("1"));
        const auto held = read_statistics_values(db.conn());
        const QStringList as_read = described(*held);
        headers.set_field_value(cover, in_use, QStringLiteral("2"));
        const QStringList updated = described(*read_statistics_values(db.conn()));
        QCOMPARE(described(*held), as_read);
        QVERIFY(updated != as_read);
        headers.set_field_value(cover, in_use, QStringLiteral("3"));
        sql::Connection fresh(Database::kDatabasePath, sql::OPEN_READONLY);
        QCOMPARE(described(*read_statistics_values(db.conn())),
                 described(*read_statistics_values(fresh)));
    }

    // The kept figures against figures read afresh, through a long random run of the changes
    // the program makes: values added, replaced and removed, covers and headers deleted, flags
    // switched, loads, writes of another process and writes rolled back.
    void kept_figures_match_fresh_ones_through_random_changes() {
        Database db;
        HeaderManager headers(db.conn());
        StatisticsManager statistics(db);
        sql::Connection& conn = db.conn();
        headers.add_header(QStringLiteral("枚数"), HeaderType::NUMBER);
        std::mt19937 random(20261215);
        const auto pick = [&](int n) {
            return static_cast<int>(random() % static_cast<unsigned>(n));
        };
        const auto number_headers = [&] {
            std::vector<int64_t> ids;
            for (const TableHeader& header : headers.get_headers())
                if (header.field_type == HeaderType::NUMBER)
                    ids.push_back(*header.id);
            return ids;
        };
        const auto some_cover = [&]() -> int64_t {
            const auto covers = db.get_all_covers();
            return covers.empty()
                       ? 0
                       : *covers[static_cast<size_t>(pick(static_cast<int>(covers.size())))].id;
        };
        const QStringList samples{QStringLiteral("1"),   QStringLiteral("2.5"),
                                  QStringLiteral(" 7 "), QString(),
                                  QStringLiteral("x"),   QStringLiteral("1e16")};
        for (int step = 0; step < 250; ++step) {
            const auto ids = number_headers();
            const int64_t header = ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
            const QString value = samples[pick(static_cast<int>(samples.size()))];
            switch (pick(9)) {
            case 0:
            case 1: {
                const int64_t cover = db.add_cover(Cover{}, {});
                headers.set_multiple_field_values(cover, {{header, value}});
                break;
            }
            case 2:
                if (const int64_t cover = some_cover())
                    headers.set_field_value(cover, header, value);
                break;
            case 3:
                if (const int64_t cover = some_cover())
                    headers.remove_field_values(cover, {header});
                break;
            case 4:
                if (const int64_t cover = some_cover()) {
                    headers.delete_field_values(cover);
                    db.delete_cover(cover);
                }
                break;
            case 5:
                headers.update_stats_display(header, pick(2) == 0);
                break;
            case 6: {
                sql::Connection other(Database::kDatabasePath, sql::OPEN_READWRITE);
                other.exec("UPDATE cover_fields SET value = '3' WHERE id = (SELECT MAX(id) FROM "
                           "cover_fields)");
                break;
            }
            case 7:
                headers.read_cover_table(
                    ids, [](int64_t) {}, [](int64_t, int, const char*, int) {});
                break;
            default:
                try {
                    write_transaction(conn, [&] {
                        headers.set_field_value(some_cover(), header, QStringLiteral("99"));
                        throw StoreError("undone");
                    });
                } catch (const StoreError&) {
                }
            }
            QCOMPARE(statistics.get_statistics().header_values, fresh_figures(conn));
            sql::Connection fresh(Database::kDatabasePath, sql::OPEN_READONLY);
            QCOMPARE(described(*read_statistics_values(conn)),
                     described(*read_statistics_values(fresh)));
        }
    }

    void read_errors_pass_on() {
        Database db;
        HeaderManager headers(db.conn());
        StatisticsManager statistics(db);
        db.conn().exec("DROP TABLE covers");

        QVERIFY_THROWS_EXCEPTION(StoreError, statistics.get_statistics());
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_GUILESS_MAIN(TestStatistics)
#include "test_statistics.moc"
