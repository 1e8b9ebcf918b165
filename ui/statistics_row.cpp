// The statistics row as a named, focusable group.
#include "ui/statistics_row.h"

#include "ui/context_menu_key.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

namespace {

// A screen reader hears the row as a group of figures, not as an anonymous panel.
QAccessibleInterface* statistics_row_accessible(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String("StatisticsRow") && object != nullptr && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    return nullptr;
}

} // namespace

StatisticsRow::StatisticsRow(QWidget* parent) : QWidget(parent), m_row(new QHBoxLayout(this)) {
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

// The row's actions as its context menu, also for a right click on a gap between its labels.
void StatisticsRow::contextMenuEvent(QContextMenuEvent* event) {
    if (actions().isEmpty())
        return;
    QMenu menu(this);
    menu.addActions(actions());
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
