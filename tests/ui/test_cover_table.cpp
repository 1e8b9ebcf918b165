// The cover table widget and its read-only cell editor.

#include "table_support.h"
#include "test_support.h"

#include "ui/readonly_cell_editor.h"
#include "ui/sortable_table.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// Offscreen, Qt's drag loop returns at once and knows no source; this table takes a drag event
// as coming from the widget the test names.
class DrivenTable : public SortableTableWidget {
public:
    // Stands in for the widget a drag comes from. It is null until DragFixture points it at its
    // own table, which makes the drag the table's own; foreignDragsAreRefused points it at a label
    // instead.
    const QObject* pretended_source = nullptr;

protected:
    // Ignores the event, so entry, moves and drop of one drag all report the same source until the
    // test changes it.
    const QObject* drag_source(const QDropEvent*) const override { return pretended_source; }
};

// Six rows A..F in two columns, shown, with every row 30 px high.
struct DragFixture {
    DrivenTable table;
    // Each (from, to) pair the table reports through its order callback, in call order; an empty
    // list means the callback never ran.
    QList<std::pair<int, int>> moves;

    DragFixture() {
        table.cover_model()->set_column_labels({QStringLiteral("name"), QStringLiteral("x")});
        // Two columns, with ids 100 to 105 for rows 0 to 5. Only column 0 gets text.
        CoverCells cells(2);
        for (int i = 0; i < 6; ++i) {
            cells.add_row(100 + i);
            cells.set_cell(i, 0, QString(QChar(u'A' + i)));
        }
        table.cover_model()->set_cells(std::move(cells));
        // Six rows of 30 px take about 180 px of the 400 px high table, so every row is visible
        // without scrolling and empty space is left beneath them for the drops below the last row.
        table.verticalHeader()->setDefaultSectionSize(30);
        table.verticalHeader()->setMinimumSectionSize(30);
        table.resize(400, 400);
        table.set_order_updated_callback([this](int from, int to) { moves.append({from, to}); });
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        table.pretended_source = &table;
    }

    // The centre of the row's first cell in viewport coordinates, which is why the fixture sends
    // its events to the viewport and not to the table.
    QPoint row_point(int row) const {
        return table.visualRect(table.cover_model()->index(row, 0)).center();
    }
    // With 30 px rows the last row's centre is near y = 165 and its end near 180, so this point,
    // near 225, is over no row.
    QPoint below_last_row() const { return QPoint(20, row_point(5).y() + 60); }

    // Qt routes drag moves and drops to the widget that accepted the drag's entry; a leave
    // or a drop ends that, so no test leaves a stale target behind.
    ~DragFixture() {
        QDragLeaveEvent leave;
        QApplication::sendEvent(table.viewport(), &leave);
    }

    // A left press on a row, a move far enough to start the drag, and the drag's entry.
    void start_drag_on(int row) {
        // The press has to come first: it records the start position from which the following move
        // measures its distance.
        QTest::mousePress(table.viewport(), Qt::LeftButton, Qt::NoModifier, row_point(row));
        // Twice the start distance passes the threshold with room to spare. With a distance of 10
        // the pointer moves 20 px, more than the 15 px to the row's edge, so the entry already
        // happens over the next row while the dragged row remains the pressed one.
        const QPoint moved = row_point(row) + QPoint(0, 2 * QApplication::startDragDistance());
        move_with_left_button(moved);
        drag_enter(moved);
    }

    // Returns whether the table took the drag. The mime data is empty, so the answer cannot depend
    // on what is being carried.
    bool drag_enter(const QPoint& point) {
        QDragEnterEvent event(point, Qt::MoveAction, &m_mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table.viewport(), &event);
        return event.isAccepted();
    }

    void move_with_left_button(const QPoint& point) {
        // A move is caused by no button, hence NoButton first; the held left button goes in the
        // second argument, the one that tells a drag from plain hovering.
        QMouseEvent move(QEvent::MouseMove, point, table.viewport()->mapToGlobal(point),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table.viewport(), &move);
    }

    // Needs an earlier accepted entry, which start_drag_on normally supplies; without one Qt has
    // no target to deliver the move to and the event stays unaccepted.
    bool drag_move(const QPoint& point) {
        QDragMoveEvent event(point, Qt::MoveAction, &m_mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table.viewport(), &event);
        return event.isAccepted();
    }

    // Returns whether the table accepted the drop, which is separate from whether it reported a
    // move: a row dropped onto itself is accepted but leaves `moves` empty.
    bool drop(const QPoint& point) {
        QDropEvent event(point, Qt::MoveAction, &m_mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table.viewport(), &event);
        return event.isAccepted();
    }

    // An invalid variant means the cell has no background set, which differs from the fully
    // transparent white left on a row after its highlight is removed.
    QVariant background(int row, int column = 0) const {
        return table.cover_model()->index(row, column).data(Qt::BackgroundRole);
    }

private:
    // The drag events keep only a pointer to this, so it belongs to the fixture and outlives each
    // of them.
    QMimeData m_mime;
};

} // namespace

class TestCoverTable : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before and cleanup after every test function, and once per row for those
    // with a _data function, so rows share no directory state.
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void resizeRelaysSectionAndNewWidth() {
        SortableTableWidget table;
        table.cover_model()->set_column_labels(
            {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        // Created after the labels are set, so only the width change below can be counted.
        QSignalSpy spy(&table, &SortableTableWidget::header_resized);
        table.setColumnWidth(1, 142);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toInt(), 1);
        // QHeaderView's own resize signal carries the old size in second place; here that place
        // holds the new width.
        QCOMPARE(spy.first().at(1).toInt(), 142);
    }

    void editorIsReadOnlyAndNeverWritesBack() {
        QStandardItemModel model(1, 1);
        model.setItem(0, 0, new QStandardItem(QStringLiteral("Mint")));
        const QModelIndex index = model.index(0, 0);
        QWidget parent;
        ReadOnlyCellEditor delegate;
        QWidget* editor = delegate.createEditor(&parent, QStyleOptionViewItem(), index);
        auto* line = qobject_cast<QLineEdit*>(editor);
        QVERIFY(line);
        QCOMPARE(line->parent(), &parent);
        QVERIFY(line->isReadOnly());
        QCOMPARE(line->text(), QStringLiteral("Mint"));
        QCOMPARE(line->selectedText(), QStringLiteral("Mint"));
        QCOMPARE(line->contextMenuPolicy(), Qt::CustomContextMenu);

        // setText drops the selection and makes the editor differ from the model, so the checks
        // below can tell a write-back or a missing reselection from no change.
        line->setText(QStringLiteral("changed"));
        // A stock delegate would store "changed" here; this one has to leave the model's "Mint"
        // alone.
        delegate.setModelData(line, &model, index);
        QCOMPARE(model.item(0, 0)->text(), QStringLiteral("Mint"));
        delegate.setEditorData(line, index);
        QCOMPARE(line->selectedText(), QStringLiteral("Mint"));
    }

    void controlCCopiesNonEmptyCells_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("clipboard");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("ctrl+c") << QStringLiteral("白いカバー") << ctrl << true
                                << QStringLiteral("白いカバー");
        QTest::newRow("empty cell") << QString() << ctrl << false << QStringLiteral("before");
        // The modifiers must be exactly Ctrl: an added Shift leaves the key unhandled, just as no
        // modifier does.
        QTest::newRow("ctrl+shift+c")
            << QStringLiteral("x") << int(Qt::ControlModifier | Qt::ShiftModifier) << false
            << QStringLiteral("before");
        QTest::newRow("plain c") << QStringLiteral("x") << int(Qt::NoModifier) << false
                                 << QStringLiteral("before");
    }

    void controlCCopiesNonEmptyCells() {
        QFETCH(QString, cell);
        QFETCH(int, modifiers);
        QFETCH(bool, handled);
        QFETCH(QString, clipboard);
        // A known starting text, so the unhandled cases can show that the clipboard was not
        // touched.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QStandardItemModel model(1, 1);
        model.setItem(0, 0, new QStandardItem(cell));
        ReadOnlyCellEditor delegate;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(delegate.editorEvent(&press, &model, QStyleOptionViewItem(), model.index(0, 0)),
                 handled);
        QCOMPARE(QApplication::clipboard()->text(), clipboard);
    }

    void moveFarEnoughStartsTheDragOfTheCurrentRow() {
        DragFixture f;
        QTest::mousePress(f.table.viewport(), Qt::LeftButton, Qt::NoModifier, f.row_point(2));
        // The press only records where it happened and selects the row; is_dragging stays false
        // until a move goes far enough.
        QCOMPARE(f.table.drag_start_position, std::optional<QPoint>(f.row_point(2)));
        QCOMPARE(selected_rows(f.table), QList<int>{2});

        // Short of the start distance: nothing yet.
        f.move_with_left_button(f.row_point(2) + QPoint(1, 0));
        QVERIFY(!f.table.is_dragging);

        f.move_with_left_button(f.row_point(2) + QPoint(0, 2 * QApplication::startDragDistance()));
        QVERIFY(f.table.is_dragging);
        QCOMPARE(f.table.dragged_row, std::optional<int>(2));
        QCOMPARE(f.table.dragged_row_highlight, std::optional<int>(2));
        QVERIFY(!f.table.drag_start_position);
        // The highlight covers the whole dragged row, so both columns are checked, while row 1 has
        // no background at all.
        QCOMPARE(f.background(2, 0).value<QColor>(), QColor(100, 150, 255, 100));
        QCOMPARE(f.background(2, 1).value<QColor>(), QColor(100, 150, 255, 100));
        QVERIFY(!f.background(1).isValid());
        // Moving the pointer with the button held never moved the selection.
        QCOMPARE(selected_rows(f.table), QList<int>{2});

        // Release ends it all.
        QTest::mouseRelease(f.table.viewport(), Qt::LeftButton, Qt::NoModifier, f.row_point(2));
        QVERIFY(!f.table.is_dragging);
        QVERIFY(!f.table.dragged_row);
        // The released row gets a fully transparent colour instead of going back to having no
        // background value.
        QCOMPARE(f.background(2).value<QColor>(), QColor(255, 255, 255, 0));
    }

    void noDragWhenSwitchedOffOrWithoutTheLeftButton() {
        DragFixture f;
        f.table.setDragEnabled(false);
        // The helper also sends a drag entry, so this covers the press, the move and the entry
        // with dragging switched off.
        f.start_drag_on(1);
        QVERIFY(!f.table.is_dragging);
        // A press still selects its row.
        QCOMPARE(selected_rows(f.table), QList<int>{1});

        QTest::mouseRelease(f.table.viewport(), Qt::LeftButton, Qt::NoModifier, f.row_point(1));
        f.table.setDragEnabled(true);
        QTest::mousePress(f.table.viewport(), Qt::RightButton, Qt::NoModifier, f.row_point(3));
        f.move_with_left_button(f.row_point(3) + QPoint(0, 40));
        QVERIFY(!f.table.is_dragging); // the right press recorded no start position
    }

    void dragMovesShowTheIndicatorAndMoveTheSelection() {
        DragFixture f;
        f.start_drag_on(1);
        QVERIFY(f.drag_move(f.row_point(4)));
        QCOMPARE(f.table.drop_indicator_row, 4);
        QVERIFY(f.table.drop_indicator_visible);
        QVERIFY(f.table.drop_indicator_timer->isActive());
        QVERIFY(f.table.drop_indicator_timer->isSingleShot());
        // The wait further down allows 5000 ms, which leaves a slow machine 3 seconds beyond this
        // interval.
        QCOMPARE(f.table.drop_indicator_timer->interval(), 2000);
        QCOMPARE(selected_rows(f.table), QList<int>{4});

        // Below the last row: accepted, but neither indicator nor selection move.
        QVERIFY(f.drag_move(f.below_last_row()));
        QCOMPARE(f.table.drop_indicator_row, 4);
        QCOMPARE(selected_rows(f.table), QList<int>{4});

        // The timer hides the indicator; the next move over the same row shows it again.
        QTRY_VERIFY_WITH_TIMEOUT(!f.table.drop_indicator_visible, 5000);
        QCOMPARE(f.table.drop_indicator_row, -1);
        // The timeout has reset the row to -1 but the drag is still on, so a move over the same
        // row 4 has to bring the indicator back.
        QVERIFY(f.drag_move(f.row_point(4)));
        QVERIFY(f.table.drop_indicator_visible);

        QDragLeaveEvent leave;
        QApplication::sendEvent(f.table.viewport(), &leave);
        QVERIFY(!f.table.drop_indicator_visible);
        QCOMPARE(f.table.drop_indicator_row, -1);
        QVERIFY(f.table.is_dragging); // the drag goes on
    }

    void foreignDragsAreRefused() {
        DragFixture f;
        QLabel other;
        f.table.pretended_source = &other;
        // The press and move still set is_dragging; only the entry is refused, because the
        // reported source is the label.
        f.start_drag_on(1);
        QVERIFY(!f.drag_enter(f.row_point(3)));
        QVERIFY(!f.drop(f.row_point(3)));
        QCOMPARE(f.table.drop_indicator_row, -1);
        QVERIFY(f.moves.isEmpty());
        QVERIFY(f.table.is_dragging); // a refused drop leaves the state to the release

        // The table's own drag is refused once it is no longer dragging.
        f.table.clearDragState();
        f.table.pretended_source = &f.table;
        // The source is now the table itself, so this refusal comes from the cleared drag state
        // alone: an entry needs both the right source and a running drag.
        QVERIFY(!f.drag_enter(f.row_point(3)));
    }

    void dropTellsTheOwner_data() {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<int>("target");          // -1: below the last row
        QTest::addColumn<QList<int>>("expected"); // from, to; empty: no call
        QTest::newRow("down") << 1 << 4 << QList<int>{1, 4};
        QTest::newRow("up") << 4 << 1 << QList<int>{4, 1};
        // A drop in the empty space counts as a drop on the last row, 5 here, so row 2 gives {2,
        // 5}. For row 5 itself, source and target are then equal and no call is made.
        QTest::newRow("below the last row") << 2 << -1 << QList<int>{2, 5};
        QTest::newRow("onto itself") << 3 << 3 << QList<int>{};
        QTest::newRow("last row below itself") << 5 << -1 << QList<int>{};
    }

    void dropTellsTheOwner() {
        QFETCH(int, dragged);
        QFETCH(int, target);
        QFETCH(QList<int>, expected);
        DragFixture f;
        f.start_drag_on(dragged);
        const QPoint point = target < 0 ? f.below_last_row() : f.row_point(target);
        f.drag_move(point);
        // Accepted in every case, including those where no move is expected.
        QVERIFY(f.drop(point));
        if (expected.isEmpty())
            QVERIFY(f.moves.isEmpty());
        else
            QCOMPARE(f.moves, (QList<std::pair<int, int>>{{expected[0], expected[1]}}));
        // The drag state is cleared either way.
        QVERIFY(!f.table.is_dragging);
        QVERIFY(!f.table.dragged_row);
        QVERIFY(!f.table.drop_indicator_visible);
        QCOMPARE(f.background(dragged).value<QColor>(), QColor(255, 255, 255, 0));
    }

    void dragWithoutACurrentRowCarriesNoRow() {
        DragFixture f;
        // Without a current row the drag has nothing to carry, the state the rest of this test
        // depends on.
        f.table.selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
        // A press below the last row makes no row current.
        QTest::mousePress(f.table.viewport(), Qt::LeftButton, Qt::NoModifier, f.below_last_row());
        f.move_with_left_button(f.below_last_row() + QPoint(0, 20));
        QVERIFY(f.drag_enter(f.below_last_row()));
        QVERIFY(f.table.is_dragging);
        // The drag runs with -1 as its row, a set value and not an empty one, while the highlight
        // stays empty because there is no row to colour. The entry is accepted, but the drop is
        // refused and reports nothing.
        QCOMPARE(f.table.dragged_row, std::optional<int>(-1));
        QVERIFY(!f.table.dragged_row_highlight);
        f.drag_move(f.row_point(2));
        QVERIFY(!f.drop(f.row_point(2)));
        QVERIFY(f.moves.isEmpty());
    }

    // The line marks where the dragged row lands: below the target when dragging downward,
    // above it when dragging upward (the drop moves the row to the target's row number).
    void indicatorIsDrawnWhereTheRowLands_data() {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("bottom_edge");
        QTest::newRow("downward") << 1 << 4 << true;
        QTest::newRow("downward onto the last row") << 0 << 5 << true;
        QTest::newRow("downward by one") << 2 << 3 << true;
        QTest::newRow("upward") << 4 << 1 << false;
        QTest::newRow("upward onto the first row") << 5 << 0 << false;
        // Only a target below the dragged row puts the line at the bottom edge; an equal row
        // shares the upward case and gets the top edge.
        QTest::newRow("onto itself") << 2 << 2 << false;
    }

    void indicatorIsDrawnWhereTheRowLands() {
        QFETCH(int, dragged);
        QFETCH(int, target);
        QFETCH(bool, bottom_edge);
        DragFixture f;
        f.start_drag_on(dragged);
        f.drag_move(f.row_point(target));
        const QRect rect = f.table.visualRect(f.table.cover_model()->index(target, 0));
        const int y = bottom_edge ? rect.bottom() : rect.top();
        // The opposite edge of the same row, which must stay free of the line.
        const int other = bottom_edge ? rect.top() : rect.bottom();
        const QImage image = f.table.viewport()->grab().toImage();
        const auto is_indicator_blue = [&](int x, int at_y) {
            const QColor colour = image.pixelColor(x, at_y);
            // The limits allow for blending but exclude the row highlight: (100, 150, 255) at
            // alpha 100 over white has a red value near 194, well above 100.
            return colour.blue() > 150 && colour.red() < 100;
        };
        QVERIFY(is_indicator_blue(200, y));
        // Together with x = 200 this shows that the line runs on to the right end of the viewport.
        QVERIFY(is_indicator_blue(f.table.viewport()->width() - 2, y));
        // For target row 0 the line is at y = 0, where y - 5 would fall outside the image; for row
        // 1 it is at about 30 and both halves of the arrow head can be sampled.
        if (y >= 8) { // the arrow head, whole below the top of the viewport
            QVERIFY(is_indicator_blue(12, y - 5));
            QVERIFY(is_indicator_blue(12, y + 5));
        }
        QVERIFY(!is_indicator_blue(200, other));
        // The middle of the row is checked too, so a filled row cannot pass for a line.
        QVERIFY(!is_indicator_blue(200, (y + other) / 2));

        // The drop asks for the move the line showed.
        QVERIFY(f.drop(f.row_point(target)));
        if (target == dragged)
            QVERIFY(f.moves.isEmpty());
        else
            QCOMPARE(f.moves, (QList<std::pair<int, int>>{{dragged, target}}));
    }

private:
    PerCaseWorkingDir m_dir;
};

// Supplies a main with the QApplication that widgets and the clipboard need. The .moc include has
// to come after the class, because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TestCoverTable)
#include "test_cover_table.moc"
