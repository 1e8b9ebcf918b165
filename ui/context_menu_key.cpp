// Context menus: Shift+F10 as the menu key, a menu run from a click or a key, and shared actions
// as entries of a menu made for one showing.
#include "ui/context_menu_key.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

namespace {

// Where a menu opened from the keyboard appears: on an item view's current item, otherwise in
// the middle of the widget.
QPoint menu_point(QWidget* widget) {
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        const QRect current = view->visualRect(view->currentIndex());
        if (current.isValid() && view->viewport()->rect().intersects(current))
            return view->viewport()->mapTo(view, current.center());
    }
    return widget->rect().center();
}

} // namespace

void open_context_menu_on_shift_f10(QWidget* widget) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), widget);
    shortcut->setContext(Qt::WidgetShortcut);
    QObject::connect(shortcut, &QShortcut::activated, widget, [widget] {
        const QPoint at = menu_point(widget);
        QContextMenuEvent request(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &request);
    });
}

void run_context_menu(QMenu& menu, const QPoint& global_pos, bool by_keyboard) {
    if (by_keyboard) {
        // Once the menu is shown: showing it clears its highlighted entry.
        QTimer::singleShot(0, &menu, [&menu] {
            for (QAction* entry : menu.actions()) {
                if (entry->isEnabled() && !entry->isSeparator()) {
                    menu.setActiveAction(entry);
                    return;
                }
            }
        });
    }
    menu.exec(global_pos);
}

void add_menu_entries(QMenu& menu, std::span<QAction* const> actions) {
    for (QAction* shared : actions) {
        if (shared == nullptr) {
            menu.addSeparator();
            continue;
        }
        QAction* entry = menu.addAction(shared->icon(), shared->text());
        entry->setShortcut(shared->shortcut());
        entry->setEnabled(shared->isEnabled());
        entry->setCheckable(shared->isCheckable());
        entry->setChecked(shared->isChecked());
        QObject::connect(entry, &QAction::triggered, shared, [shared] { shared->trigger(); });
    }
}
