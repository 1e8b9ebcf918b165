#include "ui/main_window.h"

#include "modules/database_integrity.h"
#include "modules/diagnostics.h"
#include "modules/numbers.h"
#include "ui/base_directory.h"
#include "ui/custom_titlebar.h"
#include "ui/image_preview.h"
#include "ui/readonly_cell_editor.h"
#include "ui/sortable_table.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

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
    setMinimumSize(1280, 760);
    const QString icon = asset_path(QStringLiteral("assets/icon/icon.ico"));
    if (QFileInfo::exists(icon))
        setWindowIcon(QIcon(icon));
    initialize_modules();
    setup_ui();
    load_data();
}

MainWindow::~MainWindow() = default;

void MainWindow::initialize_modules() {
    db = std::make_unique<Database>();
    header_manager = std::make_unique<HeaderManager>(db->conn());
    state_manager = std::make_unique<StateManager>(*db);
    stats_manager = std::make_unique<StatisticsManager>(*db);
    image_manager = std::make_unique<ImageManager>();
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
    layout->addWidget(title_bar);
    create_content_area();
}

void MainWindow::create_content_area() {
    content_widget = new QWidget(central_widget);
    content_widget->setObjectName(QStringLiteral("content_widget"));
    content_widget->setAttribute(Qt::WA_StyledBackground);
    content_layout = new QVBoxLayout(content_widget);
    content_layout->setContentsMargins(10, 10, 10, 10);

    auto* control_row = new QHBoxLayout();
    content_layout->addLayout(control_row);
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
    update_table_headers();
    table->horizontalHeader()->setStretchLastSection(true);
    // Connected after the saved widths are restored, so start-up writes nothing back.
    connect(table, &SortableTableWidget::header_resized, this, &MainWindow::on_header_resized);

    table_layout->addWidget(table);
    main_layout->addWidget(table_container, 70);

    image_preview = new ImagePreviewWidget(main_row);
    main_layout->addWidget(image_preview, 30);
    rows->addWidget(main_row);
}

void MainWindow::create_statistics_area() {
    stats_layout = new QHBoxLayout();
    auto* total = new QLabel(total_text(0), content_widget);
    total->setAttribute(Qt::WA_StyledBackground);
    stats_labels.insert(QStringLiteral("total_info"), total);
    stats_layout->addWidget(total);
    stats_layout->addStretch();
    content_layout->addLayout(stats_layout);
}

void MainWindow::update_table_headers() {
    const auto headers = header_manager->get_headers(true);
    QStringList names;
    for (const TableHeader& header : headers)
        names << header.name;
    table->setColumnCount(static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(names);
    for (int column = 0; column < table->columnCount(); ++column) {
        QAbstractItemDelegate* previous = table->itemDelegateForColumn(column);
        table->setItemDelegateForColumn(column, new ReadOnlyCellEditor(table));
        if (previous)
            previous->deleteLater();
        if (const auto width = state_manager->get_header_width(names[column]))
            table->setColumnWidth(column, *width);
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
    std::optional<qint64> selected_id;
    if (preserve_selection) {
        const auto selected = table->selectedItems();
        if (!selected.isEmpty())
            selected_id = selected.first()->data(Qt::UserRole).toLongLong();
    }

    const auto headers = header_manager->get_headers(true);
    const auto covers = db->get_all_covers();
    table->setRowCount(static_cast<int>(covers.size()));
    table->verticalHeader()->setVisible(false);
    for (int row = 0; row < static_cast<int>(covers.size()); ++row) {
        const Cover& cover = covers[static_cast<size_t>(row)];
        fill_row(row, cover, headers);
        if (selected_id && cover.id == selected_id)
            table->selectRow(row);
    }
    update_statistics();
}

void MainWindow::fill_row(int row, const Cover& cover, const std::vector<TableHeader>& headers) {
    const int64_t cover_id = cover.id.value_or(0);
    const FieldValues values = header_manager->get_all_field_values(cover_id);
    for (int column = 0; column < static_cast<int>(headers.size()); ++column) {
        const auto found = values.find(*headers[static_cast<size_t>(column)].id);
        const QString text = found != values.end() && found->second ? *found->second : QString();
        auto* item = new QTableWidgetItem(text);
        item->setData(Qt::UserRole, QVariant::fromValue<qint64>(cover_id));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table->setItem(row, column, item);
    }
}

void MainWindow::_check_database_integrity() {
    try {
        const auto info = get_database_info(db->conn());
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
    _check_database_integrity();
    try {
        show_statistics(stats_manager->get_statistics());
    } catch (const std::exception& error) {
        print_line(QStringLiteral("統計情報の更新中にエラーが発生: %1").arg(error_text(error)));
    }
}

void MainWindow::show_statistics(const Statistics& statistics) {
    stats_labels.find(QStringLiteral("total_info"))->setText(total_text(statistics.total_covers));
    for (const auto& [key, label] : stats_labels.items())
        if (key != QLatin1String("total_info"))
            label->hide();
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
        label->show();
    }
}

QLabel* MainWindow::make_stats_label() {
    auto* label = new QLabel(content_widget);
    label->setAttribute(Qt::WA_StyledBackground);
    return label;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    try {
        if (db)
            db->close();
    } catch (const std::exception& error) {
        print_line(QStringLiteral("終了時にエラーが発生しました: %1").arg(error_text(error)));
    }
    event->accept();
}
