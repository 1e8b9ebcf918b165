#include "ui/main_window_gallery.h"

#include "modules/diagnostics.h"
#include "ui/context_menu_key.h"
#include "ui/cover_move_actions.h"
#include "ui/gallery_view.h"
#include "ui/main_window.h"
#include "ui/sortable_table.h"
#include "ui/thumbnail_service.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace {

const QString kTableView = QStringLiteral("table");
const QString kGalleryView = QStringLiteral("gallery");
const QString kNameHeader = QStringLiteral("カバー名");
constexpr int kDefaultSize = 160;
constexpr int kHousekeepingDelayMs = 3000;
constexpr int kSaveDelayMs = 1000;

QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// The gallery's keys for the moves: those of the table, and left and right along the grid.
struct GalleryMove {
    CoverMoveActions::Move move;
    QList<QKeySequence> keys;
};

QList<GalleryMove> gallery_moves() {
    using Move = CoverMoveActions::Move;
    return {
        {Move::Up, {QKeySequence(Qt::CTRL | Qt::Key_Up), QKeySequence(Qt::CTRL | Qt::Key_Left)}},
        {Move::Down,
         {QKeySequence(Qt::CTRL | Qt::Key_Down), QKeySequence(Qt::CTRL | Qt::Key_Right)}},
        {Move::ToStart, {QKeySequence(Qt::CTRL | Qt::Key_Home)}},
        {Move::ToEnd, {QKeySequence(Qt::CTRL | Qt::Key_End)}},
    };
}

} // namespace

MainWindowGallery::MainWindowGallery(MainWindow& window) : QObject(&window), m_window(window) {
    thumbnails = new ThumbnailService(this);
    // A write of the store waits for the disk: the choices are written once the user has
    // paused, not in the middle of the switch or of a drag of the slider.
    m_save_timer = new QTimer(this);
    m_save_timer->setSingleShot(true);
    m_save_timer->setInterval(kSaveDelayMs);
    connect(m_save_timer, &QTimer::timeout, this, &MainWindowGallery::save_settings_now);
}

QWidget* MainWindowGallery::make_switch(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    table_button = new QPushButton(QStringLiteral("一覧"), box);
    gallery_button = new QPushButton(QStringLiteral("ギャラリー"), box);
    auto* group = new QButtonGroup(box);
    for (QPushButton* button : {table_button, gallery_button}) {
        button->setCheckable(true);
        button->setAccessibleName(button->text());
        group->addButton(button);
        row->addWidget(button);
    }
    // Tab stops at the view shown, however it was chosen (also when restored at start). Qt moves
    // the group's one Tab stop to a button only when that button takes the focus.
    for (QPushButton* button : {table_button, gallery_button})
        connect(button, &QPushButton::toggled, this, [button](bool checked) {
            const int policy = checked ? button->focusPolicy() | Qt::TabFocus
                                       : button->focusPolicy() & ~Qt::TabFocus;
            button->setFocusPolicy(static_cast<Qt::FocusPolicy>(policy));
        });
    table_button->setChecked(true);
    table_button->setToolTip(QStringLiteral("カバーを表で表示します"));
    gallery_button->setToolTip(QStringLiteral("カバーを画像の一覧で表示します"));
    // Toggled, not clicked: a screen reader's toggle action switches the view as a click does.
    connect(gallery_button, &QPushButton::toggled, this, [this](bool on) { show_gallery(on); });

    size_slider = new QSlider(Qt::Horizontal, box);
    size_slider->setRange(GalleryView::kMinThumbnailSize, GalleryView::kMaxThumbnailSize);
    size_slider->setSingleStep(16);
    size_slider->setPageStep(32);
    size_slider->setValue(kDefaultSize);
    size_slider->setFixedWidth(140);
    size_slider->setAccessibleName(QStringLiteral("サムネイルの大きさ"));
    size_slider->setToolTip(QStringLiteral("サムネイルの大きさ"));
    size_slider->hide();
    connect(size_slider, &QSlider::valueChanged, this, &MainWindowGallery::on_size_changed);
    row->addWidget(size_slider);
    return box;
}

void MainWindowGallery::add_view(QVBoxLayout* table_layout) {
    view = new GalleryView(*thumbnails, table_layout->parentWidget());
    view->setObjectName(QStringLiteral("coverGallery"));
    view->setAccessibleName(QStringLiteral("カバーのギャラリー"));
    view->setAccessibleDescription(
        QStringLiteral("Enterで編集、Deleteで削除、Ctrl+矢印キーで順序を変更します"));
    view->show_rows_of(*m_window.table);
    view->set_thumbnail_size(size_slider->value());
    // The very same store call as the table's drop and keys.
    view->set_order_updated_callback(
        [this](int from_row, int to_row) { m_window.on_order_updated(from_row, to_row); });
    view->hide();
    table_layout->addWidget(view);
    create_keys();
    restore_settings();
    // Housekeeping waits until the window has settled; it is no part of starting. The pictures
    // are read now, while the window is being made anyway.
    QTimer::singleShot(kHousekeepingDelayMs, this, [this, pictures = stored_pictures()]() mutable {
        thumbnails->remove_stale(std::move(pictures));
    });
}

void MainWindowGallery::create_keys() {
    const auto add = [this](const QList<QKeySequence>& keys, auto action) {
        auto* shortcut = new QShortcut(view);
        shortcut->setKeys(keys);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, &m_window, action);
    };
    add({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, &MainWindow::edit_selected);
    add({QKeySequence(QKeySequence::Delete)}, &MainWindow::delete_selected);
    // Queued, so that the editor opens once the gallery has finished with the click.
    connect(
        view, &QAbstractItemView::doubleClicked, &m_window,
        [this](const QModelIndex& index) {
            if (index.isValid())
                m_window.edit_selected();
        },
        Qt::QueuedConnection);
    for (const GalleryMove& entry : gallery_moves()) {
        auto* action = new QAction(m_window.cover_moves->action(entry.move)->text(), view);
        action->setShortcuts(entry.keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, [this, move = entry.move] {
            m_window.cover_moves->move_selected(move);
            view->scrollTo(view->currentIndex());
        });
        view->addAction(action);
        m_move_actions.push_back({entry.move, action});
    }
    open_context_menu_on_shift_f10(view);
    connect(view, &GalleryView::menu_requested, this, &MainWindowGallery::show_menu);
}

// The table's menu: the moves, each enabled when the cover can go that way, then the table's
// own entries below them (undo, redo, the statistics).
void MainWindowGallery::show_menu(const QPoint& global_pos, bool by_keyboard) {
    QMenu menu(view);
    for (const auto& [move, action] : m_move_actions) {
        QAction* item = menu.addAction(action->text());
        item->setShortcut(action->shortcut());
        item->setEnabled(m_window.cover_moves->target_row(move) >= 0);
        connect(item, &QAction::triggered, action, &QAction::trigger);
    }
    const std::vector<QAction*>& below = m_window.cover_moves->menu_actions();
    if (!below.empty())
        menu.addSeparator();
    add_menu_entries(menu, below);
    run_context_menu(menu, global_pos, by_keyboard);
}

void MainWindowGallery::restore_settings() {
    m_restoring = true;
    try {
        bool ok = false;
        const int size =
            m_window.state_manager->get_setting(kSizeKey).value_or(QString()).toInt(&ok);
        if (ok)
            size_slider->setValue(size); // the slider keeps it within its range
        if (m_window.state_manager->get_setting(kViewKey) == kGalleryView)
            gallery_button->setChecked(true);
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
    m_restoring = false;
}

void MainWindowGallery::save_settings_later() {
    if (!m_restoring)
        m_save_timer->start();
}

void MainWindowGallery::save_pending_settings() {
    if (m_save_timer->isActive())
        save_settings_now();
}

void MainWindowGallery::save_settings_now() {
    m_save_timer->stop();
    if (!m_window.state_manager || !m_window.db)
        return;
    try {
        StateManager& state = *m_window.state_manager;
        write_transaction(m_window.db->conn(), [&] { // one write to the disk for both
            state.save_setting(kViewKey, gallery_shown() ? kGalleryView : kTableView);
            state.save_setting(kSizeKey, QString::number(size_slider->value()));
        });
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
}

void MainWindowGallery::on_size_changed(int size) {
    if (view)
        view->set_thumbnail_size(size);
    save_settings_later();
}

bool MainWindowGallery::gallery_shown() const {
    return gallery_button && gallery_button->isChecked();
}

QAbstractItemView* MainWindowGallery::shown_view() const {
    if (gallery_shown() && view)
        return view;
    return m_window.table;
}

void MainWindowGallery::show_gallery(bool on) {
    if (!view)
        return;
    // Set through the buttons, whose toggle comes back here.
    if (gallery_button->isChecked() != on) {
        (on ? gallery_button : table_button)->setChecked(true);
        return;
    }
    QAbstractItemView* from = on ? static_cast<QAbstractItemView*>(m_window.table) : view;
    QAbstractItemView* to = on ? static_cast<QAbstractItemView*>(view) : m_window.table;
    const bool had_focus = from->hasFocus();
    if (on)
        rows_filtered();
    from->hide();
    to->show();
    if (on) {
        // Placed now, so that the thumbnails on screen are asked for before the first paint.
        if (QLayout* around = view->parentWidget()->layout())
            around->activate();
        view->want_thumbnails_now();
    } else {
        thumbnails->want({}, view->thumbnail_edge()); // nothing more is made for a hidden gallery
    }
    size_slider->setVisible(on);
    if (to->currentIndex().isValid())
        to->scrollTo(to->currentIndex());
    if (had_focus)
        to->setFocus(Qt::OtherFocusReason);
    save_settings_later();
}

void MainWindowGallery::rows_reloaded() {
    if (!view)
        return;
    try {
        use_covers_as_stored();
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
    if (gallery_shown())
        view->follow_hidden_rows(*m_window.table);
}

void MainWindowGallery::rows_filtered() {
    if (!view)
        return;
    view->setDragEnabled(m_window.table->dragEnabled());
    view->setAcceptDrops(m_window.table->acceptDrops());
    if (gallery_shown())
        view->follow_hidden_rows(*m_window.table);
}

void MainWindowGallery::rows_patched(const std::vector<int64_t>& changed,
                                     const std::vector<int>& rows) {
    if (!view)
        return;
    view->forget_covers(changed);
    if (gallery_shown())
        view->follow_hidden_rows(*m_window.table, rows);
}

void MainWindowGallery::use_covers_as_stored() {
    if (!m_window.db || !m_window.header_manager)
        return; // the collection is being replaced
    // The name column, when it is shown, already holds every name: only a hidden one is read.
    std::optional<int> name_column;
    const auto visible = m_window.header_manager->get_headers(true);
    for (size_t column = 0; column < visible.size(); ++column)
        if (visible[column].is_system && visible[column].name == kNameHeader)
            name_column = static_cast<int>(column);
    std::optional<int64_t> name_header;
    for (const TableHeader& header : m_window.header_manager->get_headers())
        if (header.is_system && header.name == kNameHeader)
            name_header = header.id;
    // The name is the item's text for a screen reader too.
    view->setModelColumn(name_column.value_or(0));
    const bool read_names = !name_column && name_header;
    view->set_cover_reader(
        [this, read_names, name_header](int64_t cover_id) -> std::optional<GalleryView::CoverLook> {
            try {
                GalleryView::CoverLook look;
                if (const auto cover = m_window.db->get_cover(cover_id))
                    look.image_path = cover->image_path.value_or(QString());
                if (read_names)
                    look.name = m_window.header_manager->get_field_value(cover_id, *name_header)
                                    .value_or(QString());
                return look;
            } catch (const std::exception& error) {
                print_error_line(error_text(error));
                return std::nullopt;
            }
        },
        name_column.has_value());
}

QString MainWindowGallery::picture_of(int64_t cover_id) const {
    try {
        if (const auto cover = m_window.db->get_cover(cover_id))
            return cover->image_path.value_or(QString());
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
    return {};
}

void MainWindowGallery::picture_changed(const QString& image_path) {
    if (!image_path.isEmpty())
        thumbnails->forget(image_path);
}

void MainWindowGallery::collection_replaced() {
    thumbnails->clear_memory();
    remove_stale_thumbnails();
    rows_reloaded();
}

std::vector<QString> MainWindowGallery::stored_pictures() const {
    std::vector<QString> pictures;
    if (!m_window.db)
        return pictures;
    try {
        for (const Cover& cover : m_window.db->get_all_covers())
            if (cover.image_path && !cover.image_path->isEmpty())
                pictures.push_back(*cover.image_path);
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
    return pictures;
}

void MainWindowGallery::remove_stale_thumbnails() {
    thumbnails->remove_stale(stored_pictures());
}
