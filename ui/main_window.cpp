// The main window: construction, the cover table, the statistics row and the refresh order.

#include "ui/main_window.h"

#include "modules/database_integrity.h"
#include "modules/diagnostics.h"
#include "modules/numbers.h"
#include "ui/base_directory.h"
#include "ui/cover_move_actions.h"
#include "ui/custom_titlebar.h"
#include "ui/focus_ring.h"
#include "ui/image_preview.h"
#include "ui/main_window_gallery.h"
#include "ui/message_box.h"
#include "ui/one_line_label.h"
#include "ui/readonly_cell_editor.h"
#include "ui/screen_fit.h"
#include "ui/sortable_table.h"
#include "ui/statistics_row.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <set>

namespace {

int64_t count_or_zero(const std::map<QString, int64_t>& info, const char* key) {
    const auto it = info.find(QString::fromLatin1(key));
    return it == info.end() ? 0 : it->second;
}

QString total_text(int64_t count) {
    return QStringLiteral("総カバー情報数: %1").arg(count);
}

} // namespace

QLabel* StatsLabels::find(const QString& key) const {
    for (const auto& [label_key, label] : m_labels)
        if (label_key == key)
            return label;
    return nullptr;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("Corvane"));
    set_minimum_size_within_screen(*this, QSize(1280, 760));
    const QString icon = asset_path(QStringLiteral("assets/icon/icon.ico"));
    if (QFileInfo::exists(icon))
        setWindowIcon(QIcon(icon));
    history = new UndoHistory(this);
    initialize_modules();
    setup_ui();
    load_data();
    focus_ring = new FocusRing(this);
}

MainWindow::~MainWindow() {
    // The store objects go before the widgets: a column resized or a selection changed while a
    // window that is still shown is taken down must not reach them.
    if (table)
        disconnect(table, nullptr, this, nullptr);
    close_history();
}

void MainWindow::initialize_modules() {
    db = std::make_unique<Database>();
    header_manager = std::make_unique<HeaderManager>(db->conn());
    state_manager = std::make_unique<StateManager>(*db);
    stats_manager = std::make_unique<StatisticsManager>(*db);
    image_manager = std::make_unique<ImageManager>();
    open_trash();
    _check_database_integrity();
}

void MainWindow::setup_ui() {
    central_widget = new QWidget(this);
    central_widget->setAttribute(Qt::WA_StyledBackground);
    setCentralWidget(central_widget);
    layout = new QVBoxLayout(central_widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    title_bar = new CustomTitleBar(this);
    title_bar->collection_host = this;
    layout->addWidget(title_bar);
    create_content_area();
    create_shortcuts();
    create_history();
}

void MainWindow::create_content_area() {
    content_widget = new QWidget(central_widget);
    content_widget->setObjectName(QStringLiteral("content_widget"));
    content_widget->setAttribute(Qt::WA_StyledBackground);
    content_layout = new QVBoxLayout(content_widget);
    content_layout->setContentsMargins(10, 10, 10, 10);

    create_control_area();
    create_main_content_area(content_layout);
    create_statistics_area();

    layout->addWidget(content_widget);
}

void MainWindow::create_main_content_area(QVBoxLayout* rows) {
    auto* main_row = new QWidget(content_widget);
    auto* main_layout = new QHBoxLayout(main_row);
    main_layout->setContentsMargins(0, 0, 0, 0);

    auto* table_container = new QWidget(main_row);
    auto* table_layout = new QVBoxLayout(table_container);
    table_layout->setContentsMargins(0, 0, 0, 0);

    table = new SortableTableWidget(table_container);
    table->setObjectName(QStringLiteral("mainTable"));
    table->setAccessibleName(QStringLiteral("カバー一覧"));
    update_table_headers();
    table->horizontalHeader()->setStretchLastSection(true);
    // Connected after the saved widths are restored, so start-up writes nothing back.
    connect(table, &SortableTableWidget::header_resized, this, &MainWindow::on_header_resized);
    table->set_order_updated_callback(
        [this](int from_row, int to_row) { on_order_updated(from_row, to_row); });
    cover_moves = new CoverMoveActions(
        table, [this](int from_row, int to_row) { on_order_updated(from_row, to_row); }, this);
    connect(table, &SortableTableWidget::itemSelectionChanged, this,
            &MainWindow::on_selection_changed);

    table_layout->addWidget(table);
    gallery->add_view(table_layout);
    main_layout->addWidget(table_container, 70);

    image_preview = new ImagePreviewWidget(main_row);
    image_preview->setAccessibleName(QStringLiteral("画像プレビュー"));
    show_preview(std::nullopt, std::nullopt);
    main_layout->addWidget(image_preview, 30);
    rows->addWidget(main_row);
}

void MainWindow::create_statistics_area() {
    stats_row = new StatisticsRow(content_widget);
    stats_layout = stats_row->row();
    // The statistics row's context menu offers the choice of the summed headers; so does the
    // table's, and the row's own from the keyboard.
    stats_settings_action = new QAction(QStringLiteral("統計情報の設定..."), this);
    connect(stats_settings_action, &QAction::triggered, this, &MainWindow::show_stats_settings);
    stats_row->addAction(stats_settings_action);
    // Below the moves: taking back and making again the last change, then the statistics.
    cover_moves->add_menu_action(history->undo_action());
    cover_moves->add_menu_action(history->redo_action());
    cover_moves->add_menu_separator();
    cover_moves->add_menu_action(stats_settings_action);
    QLabel* total = make_stats_label();
    total->setText(total_text(0));
    stats_labels.insert(QStringLiteral("total_info"), total);
    stats_layout->addWidget(total);
    stats_layout->addStretch();
    content_layout->addWidget(stats_row);
    stats_row->describe();
}

void MainWindow::update_table_headers() {
    const auto headers = header_manager->get_headers(true);
    QStringList names;
    column_headers.clear();
    for (const TableHeader& header : headers) {
        names << header.name;
        column_headers.push_back(*header.id);
    }
    table->cover_model()->set_column_labels(names);
    // Widths set here are the saved ones or the default, never written back; a column shown
    // again does not keep the width of the column that stood at its place.
    const QSignalBlocker quiet(table);
    for (int column = 0; column < table->columnCount(); ++column) {
        QAbstractItemDelegate* previous = table->itemDelegateForColumn(column);
        table->setItemDelegateForColumn(column, new ReadOnlyCellEditor(table));
        if (previous)
            previous->deleteLater();
        const auto width = state_manager->get_header_width(names[column]);
        table->setColumnWidth(column,
                              width.value_or(table->horizontalHeader()->defaultSectionSize()));
    }
}

void MainWindow::on_header_resized(int section, int new_size) {
    try {
        const auto headers = header_manager->get_headers(true);
        if (section >= 0 && static_cast<size_t>(section) < headers.size())
            state_manager->save_header_width(headers[static_cast<size_t>(section)].name, new_size);
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
}

void MainWindow::load_data(bool preserve_selection) {
    std::optional<int64_t> selected_id;
    if (preserve_selection)
        selected_id = selected_cover_id();

    // Taken before the rows are read: a commit of another program meanwhile is read again later.
    table_read_version = db->conn().tables_stamp({}).data_version;
    table->cover_model()->set_cells(read_cells(header_manager->get_headers(true)));
    table->verticalHeader()->setVisible(false);
    if (selected_id)
        select_cover(*selected_id);
    update_statistics();
    update_shown_count();
    gallery->rows_reloaded();
}

CoverCells MainWindow::read_cells(const std::vector<TableHeader>& headers) const {
    std::vector<int64_t> header_ids;
    for (const TableHeader& header : headers)
        header_ids.push_back(*header.id);
    CoverCells cells(static_cast<int>(headers.size()));
    CoverRows rows;
    header_manager->read_cover_table(
        header_ids,
        [&](int64_t cover_id) {
            rows.add(cover_id, cells.rows());
            cells.add_row(cover_id);
        },
        [&](int64_t cover_id, int column, const char* utf8, int bytes) {
            const int row = rows.find(cover_id);
            if (row >= 0)
                cells.set_cell_utf8(row, column, utf8, bytes);
        });
    cells.squeeze();
    return cells;
}

std::optional<int64_t> MainWindow::selected_cover_id() const {
    const QModelIndexList selected = table->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return std::nullopt;
    return table->cover_model()->cover_id(selected.first().row());
}

void MainWindow::select_cover(int64_t cover_id) {
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->cover_model()->cover_id(row) == cover_id) {
            table->selectRow(row);
            return;
        }
    }
}

MainWindow::SelectionShownOnce::~SelectionShownOnce() {
    if (--m_window.selection_held > 0 || !m_window.selection_waiting)
        return;
    m_window.selection_waiting = false;
    try {
        m_window.on_selection_changed();
    } catch (...) {
        // It reports the store's failures itself; nothing else leaves a destructor.
    }
}

void MainWindow::on_selection_changed() {
    ++selection_shown;
    if (selection_held > 0) {
        selection_waiting = true;
        return;
    }
    const QList<int> rows = selected_rows();
    edit_btn->setEnabled(rows.size() == 1);
    delete_btn->setEnabled(rows.size() == 1);
    if (rows.isEmpty()) {
        show_preview(std::nullopt, std::nullopt);
        return;
    }
    const int64_t cover_id = table->cover_model()->cover_id(rows.first());
    if (cover_id == 0)
        return; // a row without cells: the preview keeps what it shows
    try {
        const auto cover = db->get_cover(cover_id);
        if (cover)
            show_preview(cover_id, cover->image_path);
        else
            show_preview(std::nullopt, std::nullopt);
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
}

QList<int> MainWindow::selected_rows() const {
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes())
        if (!rows.contains(index.row()))
            rows << index.row();
    return rows;
}

void MainWindow::_check_database_integrity() {
    try {
        // The line names three of the counts: the values are not counted.
        const auto info = get_database_info(db->conn(), false);
        print_line(
            QStringLiteral("データベース情報: カバー数=%1, ヘッダー数=%2, 数値フィールド数=%3")
                .arg(count_or_zero(info, "total_covers"))
                .arg(count_or_zero(info, "total_headers"))
                .arg(count_or_zero(info, "numeric_headers")));
        if (check_database_integrity(db->conn()))
            print_line(QStringLiteral("データベースの整合性チェックが完了しました"));
        else
            print_line(QStringLiteral("データベースの整合性チェック中にエラーが発生しました"));
    } catch (const std::exception& error) {
        print_line(QStringLiteral("データベースの整合性チェック中にエラーが発生: %1")
                       .arg(error_text(error)));
    }
}

void MainWindow::update_statistics() {
    const sql::Connection::VersionsHeld held(db->conn());
    _check_database_integrity();
    try {
        show_statistics(stats_manager->get_statistics());
    } catch (const std::exception& error) {
        print_line(QStringLiteral("統計情報の更新中にエラーが発生: %1").arg(error_text(error)));
    }
}

void MainWindow::show_statistics(const Statistics& statistics) {
    stats_labels.find(QStringLiteral("total_info"))->setText(total_text(statistics.total_covers));
    std::set<QLabel*> shown;
    for (size_t i = 0; i < statistics.header_values.size(); ++i) {
        const QString key = QStringLiteral("dynamic_%1").arg(i);
        QLabel* label = stats_labels.find(key);
        if (!label) {
            label = make_stats_label();
            stats_labels.insert(key, label);
            stats_layout->insertWidget(static_cast<int>(i) + 1, label);
        }
        const auto& [name, sum] = statistics.header_values[i];
        label->setText(QStringLiteral("%1: %2").arg(name, format_number_plain(sum)));
        shown.insert(label);
    }
    // Shown or hidden only where that changes: each change lays the whole row out again, and
    // the statistics are refreshed after every command.
    for (const auto& [key, label] : stats_labels.items())
        if (key != QLatin1String("total_info"))
            label->setHidden(!shown.count(label));
    stats_row->describe();
}

QLabel* MainWindow::make_stats_label() {
    auto* label = new OneLineLabel(stats_row->label_holder());
    label->setAttribute(Qt::WA_StyledBackground);
    label->addAction(stats_settings_action);
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
    return label;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    gallery->save_pending_settings();
    close_history();
    try {
        if (db)
            db->close();
    } catch (const std::exception& error) {
        print_line(QStringLiteral("終了時にエラーが発生しました: %1").arg(error_text(error)));
    }
    event->accept();
}

void MainWindow::follow_header_catalog() {
    update_table_headers();
    update_filter_combo();
    // Selected again, so that a column added or shown again is selected with its row.
    load_data(true);
    // The search looks in the shown columns only, and they changed.
    if (search_or_filter_active())
        filter_data();
    update_statistics();
}

// The store objects go in reverse order of making; the connection is closed last.
void MainWindow::close_collection() {
    gallery->save_pending_settings();
    close_history();
    picture_trash.reset();
    image_manager.reset();
    stats_manager.reset();
    state_manager.reset();
    header_manager.reset();
    if (db)
        db->close();
    db.reset();
}

// A connection left open by a failed close goes with the old Database.
void MainWindow::open_collection() {
    close_history();
    picture_trash.reset();
    image_manager.reset();
    stats_manager.reset();
    state_manager.reset();
    header_manager.reset();
    db.reset();
    initialize_modules();
}

void MainWindow::collection_changed() {
    show_collection_again(false);
}

// Every header and cover read again; the selected cover stays selected when asked and still
// shown.
void MainWindow::show_collection_again(bool keep_selection) {
    if (!db)
        return;
    try {
        follow_header_catalog();
        gallery->collection_replaced();
        filter_data(); // the search and filter apply to the new rows too
        if (!keep_selection)
            table->clearSelection();
        drop_hidden_selection();
        on_selection_changed();
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
}
