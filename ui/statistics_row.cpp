// The statistics row as a named, focusable group.
#include "ui/statistics_row.h"

#include "ui/context_menu_key.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>

namespace {

// A screen reader hears the row as a group of figures, not as an anonymous panel.
QAccessibleInterface* statistics_row_accessible(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String("StatisticsRow") && object != nullptr && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    return nullptr;
}

} // namespace

// The labels sit in a holder that the row places itself: a layout's changes reach the widget above
// it (Qt lays every layout up to the window's out again), and the holder has none above it.
StatisticsRow::StatisticsRow(QWidget* parent)
    : QWidget(parent), m_holder(new QWidget(this)), m_row(new QHBoxLayout(m_holder)) {
    static const bool factory_installed = [] {
        QAccessible::installFactory(statistics_row_accessible);
        return true;
    }();
    (void)factory_installed;

    m_row->setContentsMargins(0, 0, 0, 0);
    setAccessibleName(QStringLiteral("統計情報"));
    // Reached with Tab, so that the menu key can open the row's commands.
    setFocusPolicy(Qt::TabFocus);
    open_context_menu_on_shift_f10(this);
}

// The labels' own width is what the row asks for: the note's wish is not passed on.
QSize StatisticsRow::sizeHint() const {
    return {m_holder->minimumSizeHint().width(), m_holder->sizeHint().height()};
}

QSize StatisticsRow::minimumSizeHint() const {
    return m_holder->minimumSizeHint();
}

// The holder asks for room after its labels changed (it asks only while shown, so the row looks
// again when shown): the window hears of it only when the row's hints change, as with a figure
// grown by a digit, a label shown or hidden, or a larger font.
bool StatisticsRow::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        follow_labels();
    return QWidget::event(event);
}

void StatisticsRow::follow_labels() {
    const QSize hint = sizeHint();
    const QSize minimum = minimumSizeHint();
    if (hint != m_hint || minimum != m_minimum) {
        m_hint = hint;
        m_minimum = minimum;
        updateGeometry();
        place_holder(size());
    }
}

void StatisticsRow::resizeEvent(QResizeEvent* event) {
    place_holder(event->size());
    QWidget::resizeEvent(event);
}

// The labels get the row's room. Should the window be narrower than they need (it keeps a
// minimum size of its own, and a long header name can ask for more), the layout takes from the
// widest label first, which shows its text elided: no figure runs past the window's edge.
void StatisticsRow::place_holder(const QSize& size) {
    if (m_holder->geometry() != QRect(QPoint(0, 0), size))
        m_holder->setGeometry(QRect(QPoint(0, 0), size));
}

// The row's actions as its context menu, also for a right click on a gap between its labels.
void StatisticsRow::contextMenuEvent(QContextMenuEvent* event) {
    if (actions().isEmpty())
        return;
    QMenu menu(this);
    const QList<QAction*> shared = actions();
    add_menu_entries(menu, std::span<QAction* const>(shared.constData(), shared.size()));
    run_context_menu(menu, event->globalPos(), event->reason() == QContextMenuEvent::Keyboard);
}

void StatisticsRow::describe() {
    QStringList texts;
    for (int i = 0; i < m_row->count(); ++i)
        if (const auto* label = qobject_cast<QLabel*>(m_row->itemAt(i)->widget()))
            if (!label->isHidden() && !label->text().isEmpty())
                texts << label->text();
    const QString description = texts.join(QStringLiteral("、"));
    if (description != accessibleDescription())
        setAccessibleDescription(description);
}
