#pragma once
// The main window in tests: made quietly, filled through the store, and its visible state read.

#include "dialog_support.h"
#include "stdout_capture.h"

#include "ui/custom_titlebar.h"
#include "ui/image_preview.h"
#include "ui/main_window.h"
#include "ui/sortable_table.h"
#include "ui/statistics_row.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

// A widget as a user finds it: by its object name or the name a screen reader reads.
template <typename T> T* named(const QWidget& root, const QString& name) {
    for (T* widget : root.findChildren<T*>())
        if (widget->objectName() == name || widget->accessibleName() == name)
            return widget;
    return nullptr;
}

inline SortableTableWidget* cover_table(const MainWindow& window) {
    return named<SortableTableWidget>(window, QStringLiteral("カバー一覧"));
}

inline ImagePreviewWidget* preview_of(const MainWindow& window) {
    return named<ImagePreviewWidget>(window, QStringLiteral("画像プレビュー"));
}

inline QLineEdit* search_box(const MainWindow& window) {
    return named<QLineEdit>(window, QStringLiteral("検索"));
}

inline QComboBox* filter_box(const MainWindow& window) {
    return named<QComboBox>(window, QStringLiteral("フィルター"));
}

inline QPushButton* edit_button(const MainWindow& window) {
    return button_with_text(&window, QStringLiteral("カバーを編集"));
}

inline QPushButton* delete_button(const MainWindow& window) {
    return button_with_text(&window, QStringLiteral("カバーを削除"));
}

// The window's own title bar; a dialog's title bar comes later among the window's children.
inline CustomTitleBar* title_bar_of(const MainWindow& window) {
    return window.findChild<CustomTitleBar*>();
}

// The statistics line, the group a screen reader names 統計情報.
inline StatisticsRow* statistics_row_of(const MainWindow& window) {
    return window.findChild<StatisticsRow*>();
}

inline int64_t header_id(MainWindow& window, const QString& name) {
    return header_id(*window.header_manager, name);
}

// Texts of the statistics labels that are not hidden, in row order.
inline QStringList visible_stats_texts(MainWindow& window) {
    QStringList texts;
    for (int i = 0; i < window.stats_layout->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(window.stats_layout->itemAt(i)->widget()))
            if (!label->isHidden())
                texts << label->text();
    return texts;
}

// A cover with values given by header name, stored directly (the table is not reloaded).
inline int64_t add_cover_with(MainWindow& window, const std::map<QString, QString>& values) {
    const int64_t id = window.db->add_cover(Cover{}, {});
    std::map<int64_t, QString> by_id;
    for (const auto& [name, value] : values)
        by_id[header_id(window, name)] = value;
    window.header_manager->set_multiple_field_values(id, by_id);
    return id;
}

// A main window on the working directory's store, made without its start-up lines.
inline std::unique_ptr<MainWindow> quiet_window() {
    StdoutCapture quiet;
    return std::make_unique<MainWindow>();
}

// A main window whose covers carry these names (カバー名), in this order.
inline std::unique_ptr<MainWindow> window_with_covers(const QStringList& names) {
    auto window = quiet_window();
    for (const QString& name : names)
        add_cover_with(*window, {{QStringLiteral("カバー名"), name}});
    StdoutCapture quiet;
    window->load_data();
    return window;
}

// Reloads the table without its integrity lines.
inline void quiet_reload(MainWindow& window, bool preserve_selection = false) {
    StdoutCapture quiet;
    window.load_data(preserve_selection);
}

// Opens the rows' context menu at a point of the table's viewport, as a right click does (its
// press selects the row first), and runs act on the menu while it is open. False when no menu
// opened.
inline bool with_row_menu(MainWindow& window, const QPoint& at,
                          const std::function<void(QMenu&)>& act) {
    QWidget* viewport = cover_table(window)->viewport();
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, at);
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            opened = true;
            act(*menu);
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    return opened;
}
