// A move that renumbered the order, taken back and made again from its runs: the values must be
// exactly those before and after the move, and rows not as the move left them are refused; the
// print that tells whether the order is as a move left it.

#include "modules/cover_order.h"
#include "modules/database.h"
#include "tests/test_support.h"

#include <QPoint>
#include <QRandomGenerator>
#include <QTest>

#include "sql_support.h"
#include "store_support.h"

namespace {

// Every cover's value, by id: an undo must give each cover its own value back, not only the
// same order.
QString values(sql::Connection& conn) {
    return rows(conn, QStringLiteral("SELECT image_path || ':' || quote(display_order) FROM covers "
                                     "ORDER BY id"))
        .join(QLatin1Char(' '));
}

// Whole numbers rising with gaps, from a start below or at 0.
QList<int> gapped_values(QRandomGenerator& random, int count) {
    QList<int> orders;
    int value = -static_cast<int>(random.bounded(3));
    for (int i = 0; i < count; ++i) {
        orders << value;
        value += 1 + static_cast<int>(random.bounded(3) == 0 ? random.bounded(3) : 0);
    }
    // At least one gap, or the move shifts instead of renumbering.
    orders.last() += 1;
    return orders;
}

} // namespace

class TestCoverOrder : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void renumberingGoesBackAndAgain_data() {
        QTest::addColumn<QList<int>>("orders");
        QTest::addColumn<QPoint>("move"); // (from, to)
        QTest::addColumn<bool>("described");
        QTest::newRow("a delete's gap, moved past it")
            << QList<int>{0, 1, 2, 4, 5, 6} << QPoint(0, 4) << true;
        QTest::newRow("a delete's gap, moved back over it")
            << QList<int>{0, 1, 3, 4, 5} << QPoint(4, 0) << true;
        QTest::newRow("worked example") << QList<int>{0, 2, 3, 7} << QPoint(0, 2) << true;
        QTest::newRow("same place renumbers") << QList<int>{0, 4, 9} << QPoint(1, 1) << true;
        QTest::newRow("within one run") << QList<int>{0, 2, 3, 4, 5, 6} << QPoint(2, 4) << true;
        QTest::newRow("below zero") << QList<int>{-5, -3, 0} << QPoint(2, 0) << true;
        QTest::newRow("past the end") << QList<int>{0, 2, 3} << QPoint(0, 9) << true;
        QTest::newRow("one cover") << QList<int>{7} << QPoint(0, 0) << true;
        QTest::newRow("equal values are not told in runs")
            << QList<int>{0, 1, 1, 2} << QPoint(0, 2) << false;
        QList<int> every_other;
        for (int i = 0; i < 101; ++i)
            every_other << 2 * i;
        QTest::newRow("a gap between every two covers is too many runs")
            << every_other << QPoint(100, 0) << false;
    }

    void renumberingGoesBackAndAgain() {
        QFETCH(QList<int>, orders);
        QFETCH(QPoint, move);
        QFETCH(bool, described);
        Database db;
        add_named_covers(db, orders);
        check_round_trip(db, move.x(), move.y(), described);
    }

    // Many orders with gaps and moves in both directions, from seeds that stay the same.
    void renumberingGoesBackAndAgainForAnyMove_data() {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void renumberingGoesBackAndAgainForAnyMove() {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        for (int round = 0; round < 25; ++round) {
            Database db;
            const int count = 1 + static_cast<int>(random.bounded(40));
            add_named_covers(db, gapped_values(random, count));
            const int from = static_cast<int>(random.bounded(count));
            const int to = static_cast<int>(random.bounded(count));
            check_round_trip(db, from, to, true);
            if (QTest::currentTestFailed())
                return;
            db.conn().exec("DELETE FROM covers");
        }
    }

    // A cover gone or added since: the rows written would not be the runs' rows.
    void renumberingRefusesOtherRows_data() {
        QTest::addColumn<QString>("since");
        QTest::newRow("a cover of a run deleted")
            << QStringLiteral("DELETE FROM covers WHERE display_order = 3");
        QTest::newRow("a cover added within a run")
            << QStringLiteral("INSERT INTO covers (image_path, display_order) VALUES ('Z', 2)");
        QTest::newRow("the moved cover deleted")
            << QStringLiteral("DELETE FROM covers WHERE image_path = 'A'");
    }

    void renumberingRefusesOtherRows() {
        QFETCH(QString, since);
        Database db;
        add_named_covers(db, {0, 1, 2, 4, 5, 6});
        OrderMove move;
        db.update_display_order(0, 4, &move);
        QVERIFY(move.renumbered);
        db.conn().exec(since.toStdString());
        const QString now = values(db.conn());
        QVERIFY_THROWS_EXCEPTION(OrderNotAsLeft, write_transaction(db.conn(), [&] {
                                     apply_order_move(db.conn(), move, true);
                                 }));
        QCOMPARE(values(db.conn()), now);
    }

    // The print tells another order from the one taken, whatever the order the rows are
    // stored in, and gives the same print once a change is written back.
    void orderPrintTellsOrdersApart_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("two values swapped")
            << QStringLiteral("UPDATE covers SET display_order = CASE display_order WHEN 1 THEN 2 "
                              "WHEN 2 THEN 1 ELSE display_order END")
            << false;
        QTest::newRow("one value moved on")
            << QStringLiteral("UPDATE covers SET display_order = 9 WHERE display_order = 3")
            << false;
        QTest::newRow("a cover gone") << QStringLiteral("DELETE FROM covers WHERE id = 2") << false;
        QTest::newRow("a fraction for a whole number")
            << QStringLiteral("UPDATE covers SET display_order = 1.5 WHERE display_order = 1")
            << false;
        QTest::newRow("null for zero")
            << QStringLiteral("UPDATE covers SET display_order = NULL WHERE display_order = 0")
            << false;
        QTest::newRow("written back")
            << QStringLiteral("UPDATE covers SET display_order = display_order + 7; "
                              "UPDATE covers SET display_order = display_order - 7")
            << true;
        QTest::newRow("rows stored anew")
            << QStringLiteral("CREATE TEMP TABLE kept AS SELECT * FROM covers ORDER BY id DESC; "
                              "DELETE FROM covers; INSERT INTO covers SELECT * FROM kept")
            << true;
    }

    void orderPrintTellsOrdersApart() {
        QFETCH(QString, change);
        QFETCH(bool, same);
        Database db;
        add_named_covers(db, {0, 1, 2, 3});
        const uint64_t print = order_print(db.conn());
        db.conn().exec(change.toStdString());
        QCOMPARE(order_print(db.conn()) == print, same);
    }

    // Values at the ends of the 64-bit range are renumbered row by row.
    void moveRenumbersValuesAtTheEndsOfTheRange() {
        Database db;
        add_named_covers(db, {0, 1, 2, 3});
        db.conn().exec("UPDATE covers SET display_order = -9223372036854775807 "
                       "WHERE image_path = 'A'");
        db.conn().exec("UPDATE covers SET display_order = 9223372036854775807 "
                       "WHERE image_path = 'D'");
        OrderMove move;
        db.update_display_order(3, 0, &move);
        QVERIFY(!move.renumbered);
        QCOMPARE(values(db.conn()), QStringLiteral("A:1 B:2 C:3 D:0"));
    }

    // A value that is no whole number is never a position: the move writes it.
    void moveWritesValuesThatAreNoPositions_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("a fraction") << QStringLiteral("1.5");
        QTest::newRow("a text") << QStringLiteral("'x'");
        QTest::newRow("null") << QStringLiteral("NULL");
    }

    void moveWritesValuesThatAreNoPositions() {
        QFETCH(QString, value);
        Database db;
        add_named_covers(db, {0, 1, 2, 3});
        db.conn().exec("UPDATE covers SET display_order = " + value.toStdString() +
                       " WHERE image_path = 'B'");
        const auto stored = [&] {
            return rows(db.conn(), QStringLiteral("SELECT quote(display_order) FROM covers "
                                                  "ORDER BY display_order"));
        };
        const QStringList positions = QStringLiteral("0 1 2 3").split(QLatin1Char(' '));
        OrderMove move;
        db.update_display_order(3, 3, &move);
        QVERIFY(!move.renumbered);
        QCOMPARE(stored(), positions);
        // The next move, between positions, keeps every value its position.
        db.update_display_order(0, 3);
        QCOMPARE(stored(), positions);
    }

    // The place is found from any guess, in few questions when the guess is near, and a
    // question without an answer gives no place.
    void placeFromAnyGuess() {
        for (const int count : {0, 1, 2, 3, 7, 100, 1000}) {
            int log2 = 0;
            while ((1 << log2) <= count)
                ++log2;
            for (int place = 0; place <= count; ++place) {
                for (const int guess :
                     {-3, 0, place - 1, place, place + 1, count / 2, count, count + 5}) {
                    int questions = 0;
                    const std::optional<int> found =
                        place_from_guess(count, guess, [&](int other) -> std::optional<bool> {
                            ++questions;
                            if (other < 0 || other >= count)
                                return std::nullopt; // asked outside the others
                            return other < place;
                        });
                    const QString where = QStringLiteral("%1 others, place %2, guess %3")
                                              .arg(count)
                                              .arg(place)
                                              .arg(guess);
                    QVERIFY2(found == place, qPrintable(where));
                    const int off = std::abs(std::clamp(guess, 0, count) - place);
                    const int bound = off <= 1 ? 3 : 2 * log2 + 2;
                    QVERIFY2(questions <= bound,
                             qPrintable(where + QStringLiteral(": %1 questions").arg(questions)));
                }
            }
        }
        int asked = 0;
        const auto unanswered = place_from_guess(10, 4, [&](int) -> std::optional<bool> {
            return ++asked < 3 ? std::optional(true) : std::nullopt;
        });
        QVERIFY(!unanswered);
    }

private:
    // The move, its undo from the runs, the move again and its undo: each exactly as the store
    // was before or after the move.
    void check_round_trip(Database& db, int from, int to, bool described) {
        const QString before = values(db.conn());
        const uint64_t print_before = order_print(db.conn());
        OrderMove move;
        db.update_display_order(from, to, &move);
        const QString after = values(db.conn());
        const QString where = QStringLiteral("%1 → %2 in %3").arg(from).arg(to).arg(before);
        QVERIFY2(move.renumbered.has_value() == described, qPrintable(where));
        if (!described)
            return;
        // The prints the move made of what it read and wrote are those of the stored order.
        QVERIFY(move.prints);
        QCOMPARE(move.prints->first, print_before);
        QCOMPARE(move.prints->second, order_print(db.conn()));
        for (const bool backwards : {true, false, true}) {
            write_transaction(db.conn(), [&] { apply_order_move(db.conn(), move, backwards); });
            QVERIFY2(values(db.conn()) == (backwards ? before : after), qPrintable(where));
        }
    }

    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestCoverOrder)
#include "test_cover_order.moc"
