#pragma once
// Context menus. Shift+F10 opens a widget's context menu, as the menu key does: on keyboards
// without a menu key, this is how a keyboard user reaches the commands a right click offers.

#include <span>

class QAction;
class QMenu;
class QPoint;
class QWidget;

// Makes Shift+F10 send the widget the context-menu request the menu key sends, while the widget
// has the focus.
void open_context_menu_on_shift_f10(QWidget* widget);

// Runs the menu at the point; opened from the keyboard, its first usable entry is already
// highlighted, so that Return runs it and a screen reader names it at once.
void run_context_menu(QMenu& menu, const QPoint& global_pos, bool by_keyboard);

// Adds shared actions to a menu made for one showing, each as an entry of the menu's own that
// triggers it; a null action adds a separator. Qt's accessibility layer keeps a menu entry's item
// by its action: a shared action added as it is stays found under the first menu it was shown
// in, which is destroyed, and screen readers find nothing at that entry in every later menu.
void add_menu_entries(QMenu& menu, std::span<QAction* const> actions);
