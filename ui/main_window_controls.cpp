// The main window's control row: the search box, the filter choice with its label, and the
// buttons of the cover commands and the header management.

#include "ui/main_window.h"

#include "ui/main_window_gallery.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

void MainWindow::create_control_area() {
    auto* control_row = new QHBoxLayout();

    search_input = new QLineEdit(content_widget);
    search_input->setPlaceholderText(QStringLiteral("検索..."));
    search_input->setAccessibleName(QStringLiteral("検索"));
    connect(search_input, &QLineEdit::textChanged, this, &MainWindow::filter_data);
    control_row->addWidget(search_input);

    filter_combo = new QComboBox(content_widget);
    // Wide enough for the choices of the moment, which follow the header catalogue.
    filter_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    filter_combo->setAccessibleName(QStringLiteral("フィルター"));
    // The label names the box for screen readers too: on Linux they take a choice box's name
    // from its label and read its current choice as its value.
    filter_label = new QLabel(QStringLiteral("フィルター:"), content_widget);
    filter_label->setBuddy(filter_combo);
    control_row->addWidget(filter_label);
    // Filled before it is connected: the table does not exist yet.
    update_filter_combo();
    connect(filter_combo, &QComboBox::currentTextChanged, this, &MainWindow::filter_data);
    control_row->addWidget(filter_combo);
    gallery = new MainWindowGallery(*this);
    control_row->addWidget(gallery->make_switch(content_widget));

    auto* buttons = new QWidget(content_widget);
    auto* buttons_layout = new QHBoxLayout(buttons);
    buttons_layout->setSpacing(5);
    buttons_layout->setContentsMargins(0, 0, 0, 0);
    create_control_buttons(buttons_layout);
    control_row->addWidget(buttons);

    content_layout->addLayout(control_row);
}

void MainWindow::create_control_buttons(QHBoxLayout* buttons) {
    QWidget* parent = buttons->parentWidget();
    auto* add_btn = new QPushButton(QStringLiteral("カバーを追加"), parent);
    edit_btn = new QPushButton(QStringLiteral("カバーを編集"), parent);
    delete_btn = new QPushButton(QStringLiteral("カバーを削除"), parent);
    auto* headers_btn = new QPushButton(QStringLiteral("ヘッダー管理"), parent);
    add_btn->setToolTip(QStringLiteral("新しいカバーを追加します (Ctrl+N)"));
    edit_btn->setToolTip(QStringLiteral("選択したカバーを編集します (Enter、ダブルクリック)"));
    delete_btn->setToolTip(QStringLiteral("選択したカバーを削除します (Delete)"));
    edit_btn->setEnabled(false);
    delete_btn->setEnabled(false);
    connect(add_btn, &QPushButton::clicked, this, &MainWindow::show_add_dialog);
    connect(edit_btn, &QPushButton::clicked, this, &MainWindow::edit_selected);
    connect(delete_btn, &QPushButton::clicked, this, &MainWindow::delete_selected);
    connect(headers_btn, &QPushButton::clicked, this, &MainWindow::show_header_management);
    for (QPushButton* button : {add_btn, edit_btn, delete_btn, headers_btn})
        buttons->addWidget(button);
}
