// Moving the selected cover from the keyboard and from the context menu of the cover table's
// rows: where it lands, what stays selected and shown, when moves are refused, and that the
// order is stored.

#include "sql_support.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/cover_move_actions.h"
#include "ui/image_preview.h"
#include "ui/message_box.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

#include <algorithm>

namespace {

using Move = CoverMoveActions::Move;

// Gives one character per cover, so that an order can be written as a string such as "ABCDEF".
// Counts above 26 run on past Z in character order: index 59 is 'A' + 59, code 124.
QStringList letters(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString(QChar(u'A' + i));
    return names;
}

// The order as the table shows it, read from column 0, which holds the name. Compare with
// stored_order(), which asks the database.
QString order_of(const MainWindow& window) {
    return column_texts(*cover_table(window), 0).join(QString());
}

// The order as stored, with ties in display_order settled by id. A test that compares both orders
// catches a move that changed just the table or just the store.
QString stored_order(MainWindow& window) {
    return rows(window.db->conn(),
                QStringLiteral("SELECT f.value FROM covers c JOIN cover_fields f ON "
                               "f.cover_id = c.id JOIN table_headers h ON h.id = f.header_id "
                               "AND h.name = 'カバー名' ORDER BY c.display_order, c.id"))
        .join(QString());
}

// Counts the database summary lines in captured output. The tests take such a line as the sign of
// a reload, so 0 means that the table was not loaded again.
int integrity_runs(const QStringList& out) {
    return static_cast<int>(std::count_if(out.begin(), out.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("データベース情報: "));
    }));
}

// Covers A..F, each with a picture path named after it, in a shown window whose table has the
// keyboard focus.
std::unique_ptr<MainWindow> shown_window(int covers = 6) {
    auto window = window_with_covers(letters(covers));
    // Gives cover A the path "A.png", and so on, so the preview's path tells which cover is
    // selected. The subselect does not name a header, so it relies on the name being the field it
    // finds.
    window->db->conn().exec("UPDATE covers SET image_path = (SELECT value FROM cover_fields "
                            "WHERE cover_id = covers.id) || '.png'");
    window->show();
    window->activateWindow();
    // Null means that the window did not become active, and key presses would prove nothing.
    // Callers check this with QVERIFY before going on.
    if (!QTest::qWaitForWindowActive(window.get()))
        return nullptr;
    cover_table(*window)->setFocus();
    return window;
}

// The whole first cell has to lie inside the viewport; a row cut off at the edge counts as out of
// view.
bool row_in_view(const SortableTableWidget& table, int row) {
    const QRect rect = table.visualRect(table.model()->index(row, 0));
    return table.viewport()->rect().contains(rect);
}

// Each entry of a menu as "text|shortcut|on" or "…|off".
QStringList entries(const QMenu& menu) {
    // A separator has neither text nor shortcut and is enabled, so it appears as "||on". The
    // portable form keeps the shortcuts the same on every platform.
    QStringList result;
    for (const QAction* action : menu.actions())
        result << QStringLiteral("%1|%2|%3")
                      .arg(action->text(), action->shortcut().toString(QKeySequence::PortableText),
                           action->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
    return result;
}

// Matches the complete text and returns null when nothing fits; callers trigger the result
// unchecked.
QAction* entry_named(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

// Tests moves through real key presses and menu entries, comparing the table, the store, the
// selection and the preview. Each test builds its own window as a local, so the window is gone
// before cleanup() ends the working directory; its covers are A to F unless a count is given.
// Output captured around a move shows whether the table was reloaded, and recorded message boxes
// show whether an error was reported.
class TestCoverMoves : public QObject {
    Q_OBJECT
private slots:
    // Set once for the whole run and left on, unlike the directory, which changes with each case.
    void initTestCase() { MessageBox::setAnsweringMode(true); }
    void init() {
        m_dir.begin();
        // Drops boxes left over from an earlier case, so the checks for "no box" and "one box"
        // start from none.
        MessageBox::takeShown();
    }
    void cleanup() { m_dir.end(); }

    // Rows are counted from 0, so row 3 is D. Where `row` equals `selected` the cover is already
    // at that end, and keyboardMoves() then also checks that nothing was written.
    void keyboardMoves_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("selected"); // the moved cover's row afterwards
        QTest::newRow("up") << int(Qt::Key_Up) << 3 << QStringLiteral("ABDCEF") << 2;
        QTest::newRow("down") << int(Qt::Key_Down) << 3 << QStringLiteral("ABCEDF") << 4;
        QTest::newRow("to the start") << int(Qt::Key_Home) << 3 << QStringLiteral("DABCEF") << 0;
        QTest::newRow("to the end") << int(Qt::Key_End) << 3 << QStringLiteral("ABCEFD") << 5;
        QTest::newRow("down from the first row")
            << int(Qt::Key_Down) << 0 << QStringLiteral("BACDEF") << 1;
        QTest::newRow("up from the last row")
            << int(Qt::Key_Up) << 5 << QStringLiteral("ABCDFE") << 4;
        // At an end, nothing moves and nothing is stored or reloaded.
        QTest::newRow("up at the first row")
            << int(Qt::Key_Up) << 0 << QStringLiteral("ABCDEF") << 0;
        QTest::newRow("to the start at the first row")
            << int(Qt::Key_Home) << 0 << QStringLiteral("ABCDEF") << 0;
        QTest::newRow("down at the last row")
            << int(Qt::Key_Down) << 5 << QStringLiteral("ABCDEF") << 5;
        QTest::newRow("to the end at the last row")
            << int(Qt::Key_End) << 5 << QStringLiteral("ABCDEF") << 5;
    }

    void keyboardMoves() {
        QFETCH(int, key);
        QFETCH(int, row);
        QFETCH(QString, order);
        QFETCH(int, selected);
        {
            // The inner block closes this window before a second one opens the same store for the
            // restart check.
            auto window = shown_window();
            QVERIFY(window);
            cover_table(*window)->selectRow(row);
            // Remembered by name because the row changes; afterwards the name must be found in the
            // row `selected`.
            const QString moved = cell(*cover_table(*window), row, 0);
            const QStringList before = snapshot(window->db->conn());

            // Starts after the window has loaded, so the summary printed by that first load is not
            // counted.
            StdoutCapture capture;
            QTest::keyClick(cover_table(*window), Qt::Key(key), Qt::ControlModifier);

            QCOMPARE(order_of(*window), order);
            QCOMPARE(stored_order(*window), order);
            // The selection follows the cover to its new row and does not stay on the old row
            // number.
            QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{selected});
            QCOMPARE(cell(*cover_table(*window), selected, 0), moved);
            QCOMPARE(preview_of(*window)->current_image_path,
                     std::optional<QString>(moved + QStringLiteral(".png")));
            QVERIFY(delete_button(*window)->isEnabled());
            if (row == selected) {
                QCOMPARE(snapshot(window->db->conn()), before);
                QCOMPARE(integrity_runs(capture.lines()), 0); // not reloaded
            }
            QVERIFY(MessageBox::takeShown().empty());
        }
        // The order survives a restart.
        auto window = quiet_window();
        QCOMPARE(order_of(*window), order);
    }

    void repeatedMovesWalkTheCover() {
        auto window = shown_window();
        QVERIFY(window);
        cover_table(*window)->selectRow(0);
        StdoutCapture quiet;
        // Works only if the selection follows the cover, since the row is not selected again:
        // BACDEF, BCADEF, then BCDAEF. Otherwise the second press would move B back down.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(cover_table(*window), Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(order_of(*window), QStringLiteral("BCDAEF"));
        QTest::keyClick(cover_table(*window), Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(order_of(*window), QStringLiteral("BCADEF"));
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{2});
    }

    // Another program swapped B and E behind the table: a move takes the cover at the row's
    // place in the store (E, not the B shown), and that cover is the one selected afterwards.
    void aMoveOnAStaleTableSelectsTheCoverThatMoved() {
        auto window = shown_window();
        QVERIFY(window);
        // display_order counts from 0 here, so 1 is B and 4 is E. The store now reads AECDBF while
        // the table still shows ABCDEF.
        window->db->conn().exec(
            "UPDATE covers SET display_order = CASE display_order WHEN 1 THEN 4 ELSE 1 END "
            "WHERE display_order IN (1, 4)");
        cover_table(*window)->selectRow(1);
        StdoutCapture quiet;
        QTest::keyClick(cover_table(*window), Qt::Key_Down, Qt::ControlModifier);
        // The store's AECDBF with E moved down one place, past C. Moving B, the cover shown in
        // that row, would have given a different order.
        QCOMPARE(stored_order(*window), QStringLiteral("ACEDBF"));
        QCOMPARE(order_of(*window), QStringLiteral("ACEDBF"));
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{2});
        QCOMPARE(preview_of(*window)->current_image_path,
                 std::optional<QString>(QStringLiteral("E.png")));
    }

    void movesAreRefusedWhileSearchingOrFiltering_data() {
        QTest::addColumn<bool>("filter"); // else a search
        QTest::newRow("search") << false;
        QTest::newRow("filter") << true;
    }

    void movesAreRefusedWhileSearchingOrFiltering() {
        QFETCH(bool, filter);
        auto window = shown_window();
        QVERIFY(window);
        // Covers B and D pass: a search for "b", or a filter on 作者名, which only they fill.
        for (const int64_t id : {2, 4})
            window->header_manager->set_field_value(
                id, header_id(*window, QStringLiteral("作者名")), QStringLiteral("b"));
        {
            StdoutCapture quiet;
            window->load_data();
        }
        if (filter) {
            // The header must be marked for filtering and the box refilled before its name can be
            // chosen there.
            window->header_manager->update_filter_usage(
                header_id(*window, QStringLiteral("作者名")), true);
            window->update_filter_combo();
            filter_box(*window)->setCurrentText(QStringLiteral("作者名"));
        } else {
            search_box(*window)->setText(QStringLiteral("b"));
        }
        // Setting the search text or the filter leaves the keyboard focus to chance, so the table
        // gets it back before the keys are pressed.
        cover_table(*window)->setFocus();
        // Row 3 is still D although A and C are filtered out, so hidden rows keep their numbers.
        cover_table(*window)->selectRow(3); // D, shown below B
        const QStringList before = snapshot(window->db->conn());

        StdoutCapture capture;
        // All four keys are tried, since D has a visible neighbour in B as well as hidden ones.
        for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End})
            QTest::keyClick(cover_table(*window), key, Qt::ControlModifier);

        QCOMPARE(snapshot(window->db->conn()), before);
        QCOMPARE(integrity_runs(capture.lines()), 0);
        // The keys were taken: the selection did not move either.
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{3});
        QVERIFY(MessageBox::takeShown().empty());

        // The menu offers the move entries, none of them usable; the statistics choice below
        // them stays usable.
        const bool opened = with_row_menu(
            *window,
            cover_table(*window)->visualRect(cover_table(*window)->model()->index(3, 0)).center(),
            [&](QMenu& menu) {
                const QString statistics = window->stats_settings_action->text();
                // Undo and redo must be off too, as no move has been made that could be taken
                // back. Separators count as enabled actions, so they are let through.
                for (const QAction* action : menu.actions())
                    QCOMPARE(action->isEnabled(),
                             action->isSeparator() || action->text() == statistics);
                QCOMPARE(menu.actions().last()->text(), statistics);
            });
        // Without this check, a menu that did not open would skip the assertions in the callback
        // unnoticed.
        QVERIFY(opened);
    }

    void longCollectionKeepsTheMovedCoverInView() {
        auto window = shown_window(60);
        QVERIFY(window);
        // Guards the test itself: if all 60 rows fitted, the checks for scrolling below would pass
        // without any scrolling.
        QVERIFY(!row_in_view(*cover_table(*window), 59)); // more rows than fit
        cover_table(*window)->selectRow(59);
        // Starts at the bottom, so that moving to the start has to scroll the table up again.
        cover_table(*window)->scrollToBottom();
        StdoutCapture quiet;

        QTest::keyClick(cover_table(*window), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(cell(*cover_table(*window), 0, 0), QString(QChar(u'A' + 59)));
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{0});
        QVERIFY(row_in_view(*cover_table(*window), 0));

        QTest::keyClick(cover_table(*window), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(cell(*cover_table(*window), 59, 0), QString(QChar(u'A' + 59)));
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{59});
        QVERIFY(row_in_view(*cover_table(*window), 59));
    }

    void contextMenuOnARow_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("order");
        // Builds the expected entries. `up` governs both the step up and the jump to the start,
        // `down` the other two, so the first row uses menu(false, true) and the last row
        // menu(true, false).
        const auto menu = [](bool up, bool down) {
            const auto on = [](bool yes) {
                return yes ? QStringLiteral("on") : QStringLiteral("off");
            };
            // Below a separator, undo and redo (nothing to take back yet), then the statistics
            // choice the statistics row offers too.
            return QStringList{QStringLiteral("上へ移動|Ctrl+Up|") + on(up),
                               QStringLiteral("下へ移動|Ctrl+Down|") + on(down),
                               QStringLiteral("先頭へ移動|Ctrl+Home|") + on(up),
                               QStringLiteral("末尾へ移動|Ctrl+End|") + on(down),
                               QStringLiteral("||on"),
                               QStringLiteral("元に戻す|Ctrl+Z|off"),
                               QStringLiteral("やり直す|Ctrl+Shift+Z|off"),
                               QStringLiteral("||on"),
                               QStringLiteral("統計情報の設定...||on")};
        };
        QTest::newRow("first row, to the end")
            << 0 << menu(false, true) << QStringLiteral("末尾へ移動") << QStringLiteral("BCDEFA");
        QTest::newRow("inner row, up")
            << 2 << menu(true, true) << QStringLiteral("上へ移動") << QStringLiteral("ACBDEF");
        QTest::newRow("inner row, down")
            << 2 << menu(true, true) << QStringLiteral("下へ移動") << QStringLiteral("ABDCEF");
        QTest::newRow("last row, to the start")
            << 5 << menu(true, false) << QStringLiteral("先頭へ移動") << QStringLiteral("FABCDE");
    }

    void contextMenuOnARow() {
        QFETCH(int, row);
        QFETCH(QStringList, entries);
        QFETCH(QString, chosen);
        QFETCH(QString, order);
        auto window = shown_window();
        QVERIFY(window);
        // Row 0 is selected on purpose: for the cases on rows 2 and 5 the menu has to act on the
        // row clicked, not on the one selected before.
        cover_table(*window)->selectRow(0);
        const QString moved = cell(*cover_table(*window), row, 0);
        // Points at the second column, so the menu is also shown to work away from the name.
        const QPoint at =
            cover_table(*window)->visualRect(cover_table(*window)->model()->index(row, 1)).center();
        StdoutCapture quiet;

        QStringList shown;
        const bool opened = with_row_menu(*window, at, [&](QMenu& menu) {
            // The "::" is needed because the test's own variable `entries` hides the function of
            // that name.
            shown = ::entries(menu);
            // Triggered while the menu is open, as a click would do.
            entry_named(menu, chosen)->trigger();
        });

        QVERIFY(opened);
        QCOMPARE(shown, entries);
        QCOMPARE(order_of(*window), order);
        QCOMPARE(stored_order(*window), order);
        // Finds the selected row first and then its name, so it holds wherever the chosen entry
        // moved the cover.
        QCOMPARE(cell(*cover_table(*window), selected_rows(*cover_table(*window)).value(0, -1), 0),
                 moved);
        QCOMPARE(preview_of(*window)->current_image_path,
                 std::optional<QString>(moved + QStringLiteral(".png")));
    }

    void noMenuBelowTheLastRow() {
        auto window = shown_window();
        QVERIFY(window);
        cover_table(*window)->selectRow(2);
        // Row 5 is the last of the six covers, so its lower edge is where the empty part of the
        // table begins.
        const QRect last =
            cover_table(*window)->visualRect(cover_table(*window)->model()->index(5, 0));
        const QStringList before = snapshot(window->db->conn());
        // A point 30 pixels below the last row belongs to no cover. The callback is empty because
        // it is not expected to run.
        QVERIFY(with_row_menu(*window, QPoint(20, last.bottom() + 30), [](QMenu&) {}) == false);
        QCOMPARE(snapshot(window->db->conn()), before);
        QCOMPARE(order_of(*window), QStringLiteral("ABCDEF"));
    }

    void menuKeyOpensTheMenuOnTheSelectedRow() {
        auto window = shown_window();
        QVERIFY(window);
        cover_table(*window)->selectRow(4);
        StdoutCapture quiet;
        bool opened = false;
        // Queued before the event is sent: an open menu can hold up sendEvent() in its own event
        // loop, and the timer then fires inside that loop.
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                opened = true;
                entry_named(*menu, QStringLiteral("上へ移動"))->trigger();
                // trigger() runs the action but does not close the menu, so the menu is closed
                // explicitly to let the event return.
                menu->close();
            }
        });
        // What the menu key sends to the table.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                cover_table(*window)->mapToGlobal(QPoint(5, 5)));
        // The event gives a position near the table's top left corner, yet the menu must belong to
        // the selected row 4. E moving up to ABCEDF shows that the position was not used.
        QApplication::sendEvent(cover_table(*window), &event);
        QVERIFY(opened);
        QCOMPARE(order_of(*window), QStringLiteral("ABCEDF"));
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{3});
    }

    void failedMoveKeepsTheCoverSelected() {
        auto window = shown_window();
        QVERIFY(window);
        // Makes any update of a covers row fail with this text. It is created after
        // shown_window(), which itself updates that table to set the picture paths.
        window->db->conn().exec("CREATE TRIGGER no_moves BEFORE UPDATE ON covers "
                                "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        cover_table(*window)->selectRow(2);
        StdoutCapture quiet;
        QTest::keyClick(cover_table(*window), Qt::Key_Up, Qt::ControlModifier);
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        // The database's own message must reach the user after the fixed introduction.
        QCOMPARE(shown[0].text, QStringLiteral("順序の更新中にエラーが発生しました: disk says no"));
        // The table must not show a move that the store turned down, and C stays selected in row 2
        // so the user can try again.
        QCOMPARE(order_of(*window), QStringLiteral("ABCDEF"));
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{2});
    }

private:
    // Held by the test object, so it outlives the windows, which are locals of the test functions.
    PerCaseWorkingDir m_dir;
};

// As the test class is defined in this .cpp file, its generated .moc has to be included after it.
QTEST_MAIN(TestCoverMoves)
#include "test_cover_moves.moc"
