// The reorderable list: drags, keyboard moves and the drop indicator.

#include "test_support.h"

#include "ui/custom_widgets.h"
#include "ui/drop_indicator.h"

#include <QCoreApplication>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kItemHeight = 30;
constexpr int kItemCount = 4;

// The platform's drag loop cannot run offscreen: the tests call the handlers themselves.
class DrivenList : public SortableListWidget {
public:
    using SortableListWidget::dragLeaveEvent;
    using SortableListWidget::dragMoveEvent;
    using SortableListWidget::dropEvent;
    using SortableListWidget::startDrag;
};

QStringList letters(int count) {
    QStringList result;
    for (int row = 0; row < count; ++row)
        result << QString(QChar(u'A' + row));
    return result;
}

// Items "A", "B", … of a fixed height, in a shown list, so rows have known rectangles.
void fill(QListWidget& list, int count) {
    for (int row = 0; row < count; ++row) {
        auto* item = new QListWidgetItem(letters(count).at(row), &list);
        item->setSizeHint(QSize(100, kItemHeight));
    }
}

std::unique_ptr<DrivenList> shown_list(int count = kItemCount) {
    auto list = std::make_unique<DrivenList>();
    fill(*list, count);
    list->resize(200, 300);
    list->show();
    if (!QTest::qWaitForWindowExposed(list.get()))
        return nullptr;
    return list;
}

QStringList texts(const QListWidget& list) {
    QStringList result;
    for (int row = 0; row < list.count(); ++row)
        result << list.item(row)->text();
    return result;
}

QPoint centre_of(const QListWidget& list, int row) {
    return list.visualItemRect(list.item(row)).center();
}

// A point of the viewport below the last item.
QPoint below_last(const QListWidget& list) {
    return QPoint(50, list.visualItemRect(list.item(list.count() - 1)).bottom() + 40);
}

// The drag as startDrag records it: the item at `row` is current and dragged.
void start_drag_at(DrivenList& list, int row) {
    list.setCurrentRow(row);
    list.begin_drag();
}

void drag_move(DrivenList& list, const QPoint& pos) {
    QMimeData data;
    data.setText(QStringLiteral("drag"));
    QDragMoveEvent event(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    list.dragMoveEvent(&event);
}

struct DropOutcome {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

DropOutcome drop_at(DrivenList& list, const QPoint& pos) {
    QMimeData data;
    data.setText(QStringLiteral("drag"));
    QDropEvent event(QPointF(pos), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.setDropAction(Qt::MoveAction);
    event.setAccepted(false);
    list.dropEvent(&event);
    return {event.isAccepted(), event.dropAction()};
}

// Lets the single-shot timer fire now instead of after its interval.
void fire(QTimer* timer) {
    QTimerEvent event(timer->timerId());
    QCoreApplication::sendEvent(timer, &event);
}

// The drop indicator's colour drawn over a white or dark background.
bool indicator_blue(const QColor& colour) {
    return colour.blue() >= 150 && colour.blue() > colour.red() + 80;
}

// Every itemMoved of one list, with the list's texts at the time of the signal.
struct MoveRecorder {
    struct Move {
        QListWidgetItem* item;
        int from;
        int to;
        QStringList list_then;
    };

    explicit MoveRecorder(SortableListWidget& list) {
        QObject::connect(&list, &SortableListWidget::itemMoved, &list,
                         [this, &list](QListWidgetItem* item, int from, int to) {
                             QStringList then;
                             for (int row = 0; row < list.count(); ++row)
                                 then << list.item(row)->text();
                             moves.push_back({item, from, to, then});
                         });
    }

    std::vector<Move> moves;
};

bool carries_highlight(const QListWidgetItem* item) {
    return item->background().color() == drop_indicator::kHighlight &&
           item->background().style() != Qt::NoBrush;
}

} // namespace

class TestCustomWidgets : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void starts_idle_with_internal_move_and_pixel_scrolling() {
        SortableListWidget list;
        QCOMPARE(list.dragDropMode(), QAbstractItemView::InternalMove);
        QCOMPARE(list.selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!list._dragStartIndex.has_value());
        QVERIFY(list._dragStartItem == nullptr);
        QCOMPARE(list.drop_indicator_index, -1);
        QVERIFY(!list.drop_indicator_visible);
        QVERIFY(list.dragged_item_highlight == nullptr);
        QVERIFY(list.drop_indicator_timer->isSingleShot());
        QVERIFY(!list.drop_indicator_timer->isActive());
        QCOMPARE(list.verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
        QCOMPARE(list.horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
        QCOMPARE(list.verticalScrollBar()->singleStep(), 15);
        QCOMPARE(list.horizontalScrollBar()->singleStep(), 15);
    }

    // Drop rule.

    void drop_reports_the_move_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("drop_row"); // -1: below the last item
        QTest::addColumn<int>("to");       // -1: no move
        QTest::newRow("down onto a later item") << 0 << 2 << 2;
        QTest::newRow("up onto an earlier item") << 3 << 1 << 1;
        QTest::newRow("below the last item") << 1 << -1 << kItemCount - 1;
        QTest::newRow("last item below itself") << kItemCount - 1 << -1 << -1;
        QTest::newRow("onto its own row") << 2 << 2 << -1;
    }

    void drop_reports_the_move() {
        QFETCH(int, from);
        QFETCH(int, drop_row);
        QFETCH(int, to);
        const auto list = shown_list();
        QVERIFY(list);
        QListWidgetItem* dragged = list->item(from);
        start_drag_at(*list, from);

        const MoveRecorder recorder(*list);
        const QStringList before = texts(*list);

        const QPoint pos = drop_row >= 0 ? centre_of(*list, drop_row) : below_last(*list);
        const DropOutcome outcome = drop_at(*list, pos);

        QVERIFY(outcome.accepted);
        if (to < 0) {
            QCOMPARE(recorder.moves.size(), size_t(0));
            QCOMPARE(outcome.action, Qt::IgnoreAction);
            QCOMPARE(list->row(dragged), from);
        } else {
            QCOMPARE(recorder.moves.size(), size_t(1));
            QCOMPARE(recorder.moves[0].item, dragged);
            QCOMPARE(recorder.moves[0].from, from);
            QCOMPARE(recorder.moves[0].to, to);
            // Emitted before any move: the receiver sees the list as it was.
            QCOMPARE(recorder.moves[0].list_then, before);
            QCOMPARE(outcome.action, Qt::MoveAction);
        }
        QCOMPARE(list->count(), kItemCount);
        QVERIFY(!list->_dragStartIndex.has_value());
        QVERIFY(list->_dragStartItem == nullptr);
        QVERIFY(!list->drop_indicator_visible);
        QCOMPARE(list->drop_indicator_index, -1);
    }

    // After itemMoved the list's own move places the selected item by the drop position: above
    // the item under the pointer in its upper half, below it in its lower half. A receiver that
    // rebuilt the list with the item in place leaves nothing to move and nothing is added.
    void move_after_the_signal_data() {
        QTest::addColumn<bool>("receiver_rebuilds");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("drop_row");
        QTest::addColumn<bool>("upper_half");
        QTest::addColumn<int>("ends_at");
        QTest::newRow("down, upper half") << false << 0 << 2 << true << 1;
        QTest::newRow("down, lower half") << false << 0 << 2 << false << 2;
        QTest::newRow("up, upper half") << false << 3 << 1 << true << 1;
        QTest::newRow("up, lower half") << false << 3 << 1 << false << 2;
        QTest::newRow("rebuilt, up, upper half") << true << 3 << 1 << true << 1;
        QTest::newRow("rebuilt, up, lower half") << true << 3 << 1 << false << 1;
        QTest::newRow("rebuilt, down, upper half") << true << 0 << 2 << true << 2;
        QTest::newRow("rebuilt, down, lower half") << true << 0 << 2 << false << 2;
    }

    void move_after_the_signal() {
        QFETCH(bool, receiver_rebuilds);
        QFETCH(int, from);
        QFETCH(int, drop_row);
        QFETCH(bool, upper_half);
        QFETCH(int, ends_at);
        const auto list = shown_list();
        QVERIFY(list);
        const QString moved_text = list->item(from)->text();
        if (receiver_rebuilds)
            QObject::connect(list.get(), &SortableListWidget::itemMoved, list.get(),
                             [&](QListWidgetItem* item, int, int to) {
                                 // A new list in the new order, as the header dialog makes.
                                 QStringList order = texts(*list);
                                 order.removeOne(item->text());
                                 order.insert(to, item->text());
                                 list->clear();
                                 list->addItems(order);
                                 list->setCurrentRow(to);
                             });
        start_drag_at(*list, from);
        const QRect rect = list->visualItemRect(list->item(drop_row));
        const QPoint pos(rect.center().x(), upper_half ? rect.top() + 2 : rect.bottom() - 2);
        drop_at(*list, pos);

        QCOMPARE(list->count(), kItemCount);
        QCOMPARE(list->item(ends_at)->text(), moved_text);
        QCOMPARE(list->currentRow(), ends_at);
        QCOMPARE(texts(*list).count(moved_text), 1);
    }

    void drop_without_a_started_drag_is_refused() {
        const auto list = shown_list();
        QVERIFY(list);
        list->setCurrentRow(0);
        const MoveRecorder recorder(*list);

        const DropOutcome outcome = drop_at(*list, centre_of(*list, 2));

        QVERIFY(!outcome.accepted);
        QVERIFY(recorder.moves.empty());
        QCOMPARE(texts(*list), letters(kItemCount));
    }

    // Drop indicator.

    void drag_move_places_the_indicator_data() {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("start_index");
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("index");
        QTest::newRow("over the first item") << kItemCount << -1 << QStringLiteral("row 0") << 0;
        QTest::newRow("over the last item") << kItemCount << -1 << QStringLiteral("row 3") << 3;
        QTest::newRow("below the last item")
            << kItemCount << -1 << QStringLiteral("below") << kItemCount;
        QTest::newRow("over a gap keeps it") << kItemCount << 1 << QStringLiteral("gap") << 1;
        QTest::newRow("empty list leaves it hidden") << 0 << -1 << QStringLiteral("empty") << -1;
    }

    void drag_move_places_the_indicator() {
        QFETCH(int, items);
        QFETCH(int, start_index);
        QFETCH(QString, where);
        QFETCH(int, index);
        const auto list = shown_list(items);
        QVERIFY(list);
        list->setSpacing(6); // gaps between items
        list->doItemsLayout();
        if (start_index >= 0)
            list->show_drop_indicator(start_index);

        QPoint pos(50, 100);
        if (where.startsWith(QLatin1String("row ")))
            pos = centre_of(*list, where.mid(4).toInt());
        else if (where == QLatin1String("below"))
            pos = below_last(*list);
        else if (where == QLatin1String("gap"))
            pos = QPoint(50, (list->visualItemRect(list->item(2)).bottom() +
                              list->visualItemRect(list->item(3)).top()) /
                                 2);
        if (where == QLatin1String("gap"))
            QVERIFY(list->itemAt(pos) == nullptr);

        drag_move(*list, pos);

        QCOMPARE(list->drop_indicator_index, index);
        QCOMPARE(list->drop_indicator_visible, index >= 0);
    }

    void drag_leave_hides_the_indicator_and_keeps_the_highlight() {
        const auto list = shown_list();
        QVERIFY(list);
        start_drag_at(*list, 1);
        drag_move(*list, centre_of(*list, 2));
        QVERIFY(list->drop_indicator_visible);

        QDragLeaveEvent leave;
        list->dragLeaveEvent(&leave);

        QVERIFY(!list->drop_indicator_visible);
        QCOMPARE(list->drop_indicator_index, -1);
        QVERIFY(carries_highlight(list->item(1)));

        // The next movement inside the list shows it again.
        drag_move(*list, centre_of(*list, 2));
        QVERIFY(list->drop_indicator_visible);
        QCOMPARE(list->drop_indicator_index, 2);
    }

    void indicator_timer_hides_it_and_restarts_only_on_a_new_row() {
        const auto list = shown_list();
        QVERIFY(list);
        QTimer* timer = list->drop_indicator_timer;

        drag_move(*list, centre_of(*list, 1));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 2000);
        QVERIFY(timer->isSingleShot());

        // The same row again does not restart it.
        timer->stop();
        drag_move(*list, centre_of(*list, 1));
        QVERIFY(!timer->isActive());

        drag_move(*list, centre_of(*list, 2));
        QVERIFY(timer->isActive());
        fire(timer);
        QVERIFY(!timer->isActive());
        QVERIFY(!list->drop_indicator_visible);
        QCOMPARE(list->drop_indicator_index, -1);

        // The next movement shows it again at the row under the pointer.
        drag_move(*list, centre_of(*list, 2));
        QVERIFY(list->drop_indicator_visible);
        QCOMPARE(list->drop_indicator_index, 2);
    }

    // Without a drag under way the line stands at the top of its row; during a drag it marks
    // where the dragged item lands: below the target when dragging downward, above it when
    // dragging upward, below the last item when dropped below all items.
    void indicator_is_drawn_at_its_row_data() {
        QTest::addColumn<int>("start"); // the dragged row; -1: no drag
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("edge");
        QTest::newRow("top of the first item") << -1 << 0 << QStringLiteral("top");
        QTest::newRow("top of an inner item") << -1 << 2 << QStringLiteral("top");
        QTest::newRow("top of the last item") << -1 << kItemCount - 1 << QStringLiteral("top");
        QTest::newRow("bottom of the last item") << -1 << kItemCount << QStringLiteral("bottom");
        QTest::newRow("dragging down onto an inner item") << 0 << 2 << QStringLiteral("bottom");
        QTest::newRow("dragging down onto the last item")
            << 1 << kItemCount - 1 << QStringLiteral("bottom");
        QTest::newRow("dragging down below the last item")
            << 1 << kItemCount << QStringLiteral("bottom");
        QTest::newRow("dragging up onto an inner item") << 3 << 1 << QStringLiteral("top");
        QTest::newRow("dragging up onto the first item") << 2 << 0 << QStringLiteral("top");
        QTest::newRow("over the dragged item") << 2 << 2 << QStringLiteral("top");
    }

    void indicator_is_drawn_at_its_row() {
        QFETCH(int, start);
        QFETCH(int, index);
        QFETCH(QString, edge);
        const auto list = shown_list();
        QVERIFY(list);
        if (start >= 0) {
            start_drag_at(*list, start);
            // Its tint and the selection are bluish too: only the line may be blue here.
            list->clear_dragged_item_highlight();
            list->clearSelection();
        }
        const QRect rect = list->visualItemRect(list->item(std::min(index, kItemCount - 1)));
        const bool bottom = edge == QLatin1String("bottom");
        const int y = bottom ? rect.bottom() : rect.top();
        const int other = bottom ? rect.top() : rect.bottom();
        const int width = list->viewport()->width();

        list->show_drop_indicator(index);
        const QImage shown = list->viewport()->grab().toImage();
        QVERIFY(indicator_blue(shown.pixelColor(width / 2, y)));
        QVERIFY(indicator_blue(shown.pixelColor(width - 3, y)));
        QVERIFY(!indicator_blue(shown.pixelColor(width / 2, bottom ? y - 6 : y + 6)));
        QVERIFY(!indicator_blue(shown.pixelColor(width / 2, other)));
        if (y >= 8) {
            // The arrow head at the left end, pointing right.
            QVERIFY(indicator_blue(shown.pixelColor(12, y - 5)));
            QVERIFY(indicator_blue(shown.pixelColor(12, y + 5)));
            QVERIFY(!indicator_blue(shown.pixelColor(18, y - 6)));
            QVERIFY(!indicator_blue(shown.pixelColor(5, y - 5)));
        }

        list->hide_drop_indicator();
        const QImage hidden = list->viewport()->grab().toImage();
        QVERIFY(!indicator_blue(hidden.pixelColor(width / 2, y)));
        list->clearDragState();
    }

    // Drag highlight.

    void drag_highlight_colours() {
        const auto list = shown_list();
        QVERIFY(list);
        start_drag_at(*list, 2);
        QCOMPARE(list->_dragStartIndex, std::optional<int>(2));
        QCOMPARE(list->_dragStartItem, list->item(2));
        QCOMPARE(list->dragged_item_highlight, list->item(2));
        QCOMPARE(list->item(2)->background().color(), QColor(100, 150, 255, 100));
        QVERIFY(!carries_highlight(list->item(1)));

        list->clearDragState();

        QCOMPARE(list->item(2)->background().color(), QColor(255, 255, 255, 0));
        QVERIFY(list->dragged_item_highlight == nullptr);
        QVERIFY(!list->_dragStartIndex.has_value());
        QVERIFY(list->_dragStartItem == nullptr);
    }

    void highlight_is_gone_after_the_receiver_rebuilt_the_list() {
        const auto list = shown_list();
        QVERIFY(list);
        start_drag_at(*list, 0);
        connect(list.get(), &SortableListWidget::itemMoved, list.get(),
                [&](QListWidgetItem* item, int, int to) {
                    const QString text = item->text();
                    list->clear();
                    fill(*list, kItemCount - 1);
                    auto* moved = new QListWidgetItem(text);
                    list->insertItem(to, moved);
                    list->setCurrentRow(to);
                });

        drop_at(*list, centre_of(*list, 2));
        // The rebuild deleted the recorded item; no pointer to it is kept.
        QVERIFY(list->dragged_item_highlight == nullptr);
        QVERIFY(list->_dragStartItem == nullptr);
        list->clearDragState(); // what startDrag does when the drag returns

        QVERIFY(list->dragged_item_highlight == nullptr);
        for (int row = 0; row < list->count(); ++row)
            QVERIFY2(!carries_highlight(list->item(row)), qPrintable(list->item(row)->text()));
        QCOMPARE(list->count(), kItemCount);
    }

    void highlight_of_an_item_taken_out_is_left_alone() {
        const auto list = shown_list();
        QVERIFY(list);
        start_drag_at(*list, 1);
        std::unique_ptr<QListWidgetItem> taken(list->takeItem(1));

        list->clearDragState();

        QVERIFY(list->dragged_item_highlight == nullptr);
        QVERIFY(carries_highlight(taken.get()));
    }

    void cancelled_drag_ends_idle() {
        const auto list = shown_list();
        QVERIFY(list);
        list->setCurrentRow(1);
        list->show_drop_indicator(2);
        const MoveRecorder recorder(*list);

        // Offscreen, the platform ends the drag at once without a drop.
        list->startDrag(Qt::MoveAction);

        QVERIFY(recorder.moves.empty());
        QVERIFY(list->dragged_item_highlight == nullptr);
        QVERIFY(!carries_highlight(list->item(1)));
        QVERIFY(!list->drop_indicator_visible);
        QVERIFY(!list->_dragStartIndex.has_value());
        QVERIFY(list->_dragStartItem == nullptr);
        QCOMPARE(texts(*list), letters(kItemCount));
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestCustomWidgets)
#include "test_custom_widgets.moc"
