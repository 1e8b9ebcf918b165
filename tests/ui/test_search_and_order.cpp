// The main window's search box, filter choice box and row reordering: which rows are hidden,
// when dragging is switched off, and where a moved cover lands.

#include "sql_support.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/image_preview.h"
#include "ui/message_box.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

namespace {

// Header names serve as keys for add_cover_with and header_id and as choice texts in the filter
// box, so they must match the test database's headers exactly.
const QString kName = QStringLiteral("カバー名");
const QString kAuthor = QStringLiteral("作者名");
const QString kInUse = QStringLiteral("使用中");

// Returns the table's own row numbers, not positions among the shown rows: with row 1 of three
// hidden the result is 0, 2.
QList<int> shown_rows(const SortableTableWidget& table) {
    QList<int> rows;
    for (int row = 0; row < table.rowCount(); ++row)
        if (!table.isRowHidden(row))
            rows << row;
    return rows;
}

// True only when the table both starts drags and takes drops. A check that reordering is off
// therefore passes as soon as one of the two is off.
bool reordering_on(const SortableTableWidget& table) {
    return table.dragEnabled() && table.acceptDrops();
}

// Changes the stored flag first and then refills the box. A test must call this before choosing
// the header, since setCurrentText does nothing for a text that is not in the list.
void mark_filter(MainWindow& window, const QString& header, bool on = true) {
    window.header_manager->update_filter_usage(header_id(window, header), on);
    window.update_filter_combo();
}

QStringList filter_choices(const QComboBox& combo) {
    QStringList choices;
    for (int i = 0; i < combo.count(); ++i)
        choices << combo.itemText(i);
    return choices;
}

// Covers A..F in this order, each with its name only.
std::unique_ptr<MainWindow> six_covers() {
    // In the new database the covers get ids 1 to 6, so row n holds id n + 1. Tests that address
    // covers by SQL rely on this.
    return window_with_covers({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                               QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("F")});
}

} // namespace

// Each case opens its own window on a fresh working directory, acts on it through its widgets or
// methods and reads the result back from the table. Windows are local to the test methods, so they
// are gone before cleanup() ends the directory.
class TestSearchAndOrder : public QObject {
    Q_OBJECT
private slots:
    // Nobody is there to press a button, and a real modal box would hold up the run. Tests set the
    // reply with setNextAnswer and read the boxes with takeShown.
    void initTestCase() { MessageBox::setAnsweringMode(true); }
    void init() {
        m_dir.begin();
        // The result is dropped on purpose: it empties the list, so a case sees only its own
        // boxes.
        MessageBox::takeShown();
    }
    void cleanup() { m_dir.end(); }

    void search_data() {
        QTest::addColumn<QStringList>("cells"); // カバー名, 作者名 of one cover
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("shown");
        const auto row = [](const char* name, const char* author) {
            return QStringList{QString::fromUtf8(name), QString::fromUtf8(author)};
        };
        QTest::newRow("abc") << row("abc", "") << QStringLiteral("ABC") << true;
        QTest::newRow("xAbCx") << row("xAbCx", "") << QStringLiteral("ABC") << true;
        QTest::newRow("ABC in the second cell") << row("z", "ABC") << QStringLiteral("ABC") << true;
        QTest::newRow("no match") << row("ab", "c") << QStringLiteral("ABC") << false;
        // Both cells are empty and the cover is still found, so the blank comes from the joining
        // of the cells.
        QTest::newRow("one blank") << row("", "") << QStringLiteral(" ") << true;
        // Cells are searched as one text with a blank between them: "red cat" contains "d c".
        QTest::newRow("across two cells") << row("red", "cat") << QStringLiteral("d c") << true;
        QTest::newRow("trailing blank") << row("red", "x") << QStringLiteral("ed ") << true;
        // "redx x" has an x after "ed", so the blank in the search must really match. With the
        // search trimmed to "ed" the row would be shown.
        QTest::newRow("trailing blank, no cell end")
            << row("redx", "x") << QStringLiteral("ed ") << false;
        // Nothing stands before the first cell, so "ab" has no leading blank to match. A trimmed
        // search would find it.
        QTest::newRow("no trimming") << row("ab", "") << QStringLiteral(" ab") << false;
        // Ignoring case must work beyond ASCII, here for é and in the next row for full-width
        // letters.
        QTest::newRow("accented capitals") << row("été", "") << QStringLiteral("ÉTÉ") << true;
        QTest::newRow("full-width letters")
            << row("ａｂｃ", "") << QStringLiteral("ＡＢＣ") << true;
        QTest::newRow("kana") << row("白いカバー", "") << QStringLiteral("カバー") << true;
    }

    void search() {
        QFETCH(QStringList, cells);
        QFETCH(QString, search);
        QFETCH(bool, shown);
        auto window = quiet_window();
        add_cover_with(*window, {{kName, cells[0]}, {kAuthor, cells[1]}});
        // The second row lets the end of the test check that clearing the search brings back all
        // rows, whether or not the search hid them.
        add_cover_with(*window, {{kName, QStringLiteral("---")}});
        quiet_reload(*window);

        search_box(*window)->setText(search);
        QCOMPARE(!cover_table(*window)->isRowHidden(0), shown);
        // Any search text switches reordering off, even one that matches this row.
        QVERIFY(!reordering_on(*cover_table(*window)));

        search_box(*window)->clear();
        QCOMPARE(shown_rows(*cover_table(*window)), (QList<int>{0, 1}));
        QVERIFY(reordering_on(*cover_table(*window)));
    }

    void filter_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("value"); // "<missing>": no value row
        QTest::addColumn<bool>("shown");
        const auto add = [](const QString& header, const char* value, bool shown) {
            QTest::addRow("%s %s", qPrintable(header), value)
                << header << QString::fromUtf8(value) << shown;
        };
        // The numeric rows fit a value cut to its whole part and compared with zero: 0.5 becomes 0
        // and is hidden, 2.7 becomes 2 and is shown, and -1 is shown because it is not zero.
        add(kInUse, "0", false);
        add(kInUse, "0.5", false);
        add(kInUse, "", false);
        add(kInUse, "<missing>", false);
        add(kInUse, "1", true);
        add(kInUse, "2.7", true);
        add(kInUse, "-1", true);
        add(kInUse, " 3 ", true);
        // Text that is no finite number hides the row like a zero. 1e400 is beyond the range of a
        // double and counts as such.
        add(kInUse, "abc", false);
        add(kInUse, "inf", false);
        add(kInUse, "1e400", false);
        // A text header only asks whether there is any text, so "0" passes here although it is
        // hidden under 使用中.
        add(kAuthor, "", false);
        add(kAuthor, "<missing>", false);
        add(kAuthor, "x", true);
        add(kAuthor, "0", true);
    }

    void filter() {
        QFETCH(QString, header);
        QFETCH(QString, value);
        QFETCH(bool, shown);
        auto window = quiet_window();
        const int64_t first = add_cover_with(*window, {{kName, QStringLiteral("first")}});
        // Leaving out the write keeps the cover without a value row, which is a different state in
        // the store from a saved empty text. Both have to hide the cover.
        if (value != QLatin1String("<missing>"))
            window->header_manager->set_field_value(first, header_id(*window, header), value);
        // A second cover that always passes, so every row is processed after the tested one.
        add_cover_with(*window, {{kName, QStringLiteral("second")}, {header, QStringLiteral("5")}});
        quiet_reload(*window);
        mark_filter(*window, header);

        filter_box(*window)->setCurrentText(header);
        QCOMPARE(!cover_table(*window)->isRowHidden(0), shown);
        QVERIFY(!cover_table(*window)->isRowHidden(1));
        QVERIFY(!reordering_on(*cover_table(*window)));

        // Index 0 is the choice without a filter, すべて.
        filter_box(*window)->setCurrentIndex(0);
        QCOMPARE(shown_rows(*cover_table(*window)), (QList<int>{0, 1}));
        QVERIFY(reordering_on(*cover_table(*window)));
    }

    void searchAndFilterTogether() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("red")}, {kInUse, QStringLiteral("1")}});
        add_cover_with(*window, {{kName, QStringLiteral("red")}, {kInUse, QStringLiteral("0")}});
        add_cover_with(*window, {{kName, QStringLiteral("blue")}, {kInUse, QStringLiteral("1")}});
        quiet_reload(*window);
        mark_filter(*window, kInUse);
        search_box(*window)->setText(QStringLiteral("RED"));
        filter_box(*window)->setCurrentText(kInUse);
        // The search alone would leave rows 0 and 1, the filter alone rows 0 and 2; only row 0
        // passes both.
        QCOMPARE(shown_rows(*cover_table(*window)), QList<int>{0});
        // Only the filter left active: reordering stays off.
        search_box(*window)->clear();
        QCOMPARE(shown_rows(*cover_table(*window)), (QList<int>{0, 2}));
        QVERIFY(!reordering_on(*cover_table(*window)));
    }

    // A step taken back on a cover the search hides leaves the shown selection as it was.
    void undoOfAHiddenCoverKeepsTheShownSelection() {
        auto window = six_covers();
        StdoutCapture quiet;
        cover_table(*window)->selectRow(2);
        // The answer has to be set before delete_selected, which asks for confirmation.
        MessageBox::setNextAnswer(QMessageBox::Yes);
        window->delete_selected();
        search_box(*window)->setText(QStringLiteral("E"));
        // With C deleted the rows are A, B, D, E, F, so E is row 3, the only one the search shows.
        cover_table(*window)->selectRow(3);
        // C returns at row 2 and pushes E from row 3 to row 4. The selection and the current row
        // must move along with E, while C stays hidden because it does not match.
        window->history->undo();
        QCOMPARE(column_texts(*cover_table(*window), 0).join(QString()), QStringLiteral("ABCDEF"));
        QCOMPARE(shown_rows(*cover_table(*window)), QList<int>{4});
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{4});
        QCOMPARE(cover_table(*window)->currentIndex().row(), 4);
    }

    // A search that hides the selected row leaves nothing selected and no hidden row current:
    // the arrow keys go on from the first shown row.
    void searchHidingTheSelectedRowLeavesNoHiddenCurrentRow() {
        auto window = six_covers();
        cover_table(*window)->setFocus();
        cover_table(*window)->selectRow(1);
        search_box(*window)->setText(QStringLiteral("E"));
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{});
        // Qt keeps the current index apart from the selection. Clearing only the selection would
        // leave hidden row 1 current, and the arrow key would start from there.
        QVERIFY(!cover_table(*window)->currentIndex().isValid());
        QTest::keyClick(cover_table(*window), Qt::Key_Down);
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{4});
    }

    void hiddenHeaderStillFilters() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("a")}, {kInUse, QStringLiteral("0")}});
        add_cover_with(*window, {{kName, QStringLiteral("b")}, {kInUse, QStringLiteral("4")}});
        // Hiding the column takes its cells out of the table, so the filter has to work from the
        // stored values: 0 fails and 4 passes.
        window->header_manager->update_header_visibility(header_id(*window, kInUse), false);
        window->update_table_headers();
        quiet_reload(*window);
        mark_filter(*window, kInUse);
        filter_box(*window)->setCurrentText(kInUse);
        QCOMPARE(shown_rows(*cover_table(*window)), QList<int>{1});
    }

    void refillKeepsTheChoiceByItsText() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("a")}, {kInUse, QStringLiteral("0")}});
        add_cover_with(*window, {{kName, QStringLiteral("b")}, {kAuthor, QStringLiteral("x")}});
        quiet_reload(*window);
        mark_filter(*window, kInUse);
        mark_filter(*window, kAuthor);
        // Filter choices follow header order.
        QCOMPARE(filter_choices(*filter_box(*window)),
                 (QStringList{QStringLiteral("すべて"), kAuthor, kInUse}));
        filter_box(*window)->setCurrentText(kAuthor);
        QCOMPARE(shown_rows(*cover_table(*window)), QList<int>{1});

        // A refill with the same headers must keep both the choice and the rows it hides.
        window->update_filter_combo();
        QCOMPARE(filter_box(*window)->currentText(), kAuthor);
        QCOMPARE(shown_rows(*cover_table(*window)), QList<int>{1});

        // The chosen header stops being a filter: back to no filter, rows reappear with
        // the search still applied.
        search_box(*window)->setText(QStringLiteral("a"));
        // Afterwards the list is すべて, 使用中. Index 1, which was 作者名, now means another filter, so
        // the choice cannot be kept by its index. Row 1 stays hidden because "b" does not match
        // the search.
        mark_filter(*window, kAuthor, false);
        QCOMPARE(filter_box(*window)->currentText(), QStringLiteral("すべて"));
        QCOMPARE(shown_rows(*cover_table(*window)), QList<int>{0});
    }

    void filterHeaderNamedAllFiltersNothing() {
        auto window = quiet_window();
        const int64_t header =
            window->header_manager->add_header(QStringLiteral("すべて"), HeaderType::TEXT);
        add_cover_with(*window, {{kName, QStringLiteral("a")}});
        quiet_reload(*window);
        window->header_manager->update_filter_usage(header, true);
        window->update_filter_combo();
        // Chosen by index, because setCurrentText would stop at the first entry with this text.
        // The cover has no value under the new header, so a working text filter would hide it; the
        // shared name makes the choice count as no filter.
        filter_box(*window)->setCurrentIndex(1);
        QCOMPARE(shown_rows(*cover_table(*window)), QList<int>{0});
        QVERIFY(reordering_on(*cover_table(*window)));
        // The refill looks for the old text and finds the first すべて, so the choice moves from
        // index 1 to 0.
        window->update_filter_combo();
        QCOMPARE(filter_box(*window)->currentIndex(), 0);
    }

    void reloadLeavesHiddenFlagsAlone() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("match")}});
        add_cover_with(*window, {{kName, QStringLiteral("other")}});
        quiet_reload(*window);
        search_box(*window)->setText(QStringLiteral("match"));
        QCOMPARE(shown_rows(*cover_table(*window)), QList<int>{0});

        // A new cover that does not match is shown as the last row until the text changes.
        add_cover_with(*window, {{kName, QStringLiteral("new")}});
        quiet_reload(*window);
        QCOMPARE(shown_rows(*cover_table(*window)), (QList<int>{0, 2}));
        // The text has to differ from the one before, since QLineEdit sends no change signal for
        // the same text. The filter then runs over all rows and hides the new one.
        search_box(*window)->setText(QStringLiteral("matc"));
        QCOMPARE(shown_rows(*cover_table(*window)), QList<int>{0});
    }

    void storeErrorWhileFilteringIsWrittenOnStandardError() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("a")}});
        quiet_reload(*window);
        mark_filter(*window, kInUse);
        // The table is dropped after the reload and before the choice, so the filter's own reading
        // of the values is what fails.
        window->db->conn().exec("DROP TABLE cover_fields");
        StderrCapture errors;
        filter_box(*window)->setCurrentText(kInUse);
        QCOMPARE(errors.lines(), QStringList{QStringLiteral("no such table: cover_fields")});
        // Reordering is switched off for the chosen filter even though reading the values failed.
        QVERIFY(!reordering_on(*cover_table(*window)));
    }

    void movedCoverLandsAtTheTargetRow_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("order");
        // The target is the row the cover has after the move: taking B out leaves ACDEF, and
        // putting it in at index 4 gives ACDEBF.
        QTest::newRow("down") << 1 << 4 << QStringLiteral("ACDEBF");
        QTest::newRow("up") << 4 << 1 << QStringLiteral("AEBCDF");
        QTest::newRow("to the end") << 0 << 5 << QStringLiteral("BCDEFA");
        // A move onto its own row changes nothing and, as the end of the test checks, shows no
        // message.
        QTest::newRow("same row") << 2 << 2 << QStringLiteral("ABCDEF");
    }

    void movedCoverLandsAtTheTargetRow() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, order);
        {
            // The inner block closes the first window before the second opens on the same
            // directory, so the second can only know the order from the store.
            auto window = six_covers();
            StdoutCapture quiet;
            window->on_order_updated(from, to);
            QCOMPARE(column_texts(*cover_table(*window), 0).join(QString()), order);
        }
        // The order survives a restart.
        auto window = quiet_window();
        QCOMPARE(column_texts(*cover_table(*window), 0).join(QString()), order);
        QVERIFY(MessageBox::takeShown().empty());
    }

    void previewFollowsTheMovedCover() {
        auto window = six_covers();
        // Id 2 is cover B in row 1, the only one with a picture. Row 4 holds E, so the preview
        // starts out empty.
        window->db->conn().exec("UPDATE covers SET image_path = 'b.png' WHERE id = 2");
        cover_table(*window)->selectRow(4);
        QVERIFY(!preview_of(*window)->current_image_path);
        StdoutCapture quiet;
        window->on_order_updated(1, 4);
        // B is now in row 4 and E in row 3. The picture b.png shows that the preview went to the
        // moved cover and did not stay with E, which was selected before.
        QCOMPARE(preview_of(*window)->current_image_path, std::optional(QStringLiteral("b.png")));
    }

    void failedMoveShowsTheErrorAndKeepsTheOrder() {
        auto window = six_covers();
        // The trigger aborts every UPDATE on covers, so the move fails in the store. Its text must
        // reach the user at the end of the message.
        window->db->conn().exec("CREATE TRIGGER no_moves BEFORE UPDATE ON covers "
                                "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        StdoutCapture quiet;
        window->on_order_updated(0, 3);
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        QCOMPARE(shown[0].title, QStringLiteral("エラー"));
        QCOMPARE(shown[0].text, QStringLiteral("順序の更新中にエラーが発生しました: disk says no"));
        QCOMPARE(shown[0].parent.data(), window.get());
        QCOMPARE(column_texts(*cover_table(*window), 0).join(QString()), QStringLiteral("ABCDEF"));
        // The store is checked as well as the table: ids in display order still read 123456, so no
        // part of the move was kept.
        QCOMPARE(rows(window->db->conn(), QStringLiteral("SELECT id FROM covers ORDER BY "
                                                         "display_order, id"))
                     .join(QString()),
                 QStringLiteral("123456"));
    }

    void dropReachesTheStoreThroughTheCallback() {
        auto window = six_covers();
        StdoutCapture quiet;
        // Calls what a drop would call, with source row 3 and target row 0: D moves in front of A.
        cover_table(*window)->_order_updated_callback(3, 0);
        QCOMPARE(column_texts(*cover_table(*window), 0).join(QString()), QStringLiteral("DABCEF"));
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestSearchAndOrder)
#include "test_search_and_order.moc"
