// The settings window's line that shows the collection folder and opens it.

#include "ui/collection_folder_box.h"

#include "modules/database.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

CollectionFolderBox::CollectionFolderBox(QWidget* parent) : QWidget(parent) {
    // Painted like the page's other boxes; a QWidget subclass paints its style sheet's
    // background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(SettingsDialog::get_box_style());
    auto* caption = new QLabel(QStringLiteral("コレクションの場所"), this);
    caption->setStyleSheet(
        QStringLiteral("color: #b4b4b4; font-size: 12px; padding: 0px 2px; margin-top: 0px;"));

    // A read-only line: a long path scrolls inside it instead of widening the page, and it can
    // be selected and copied.
    folder_line = new QLineEdit(collection_folder(), this);
    folder_line->setReadOnly(true);
    folder_line->setCursorPosition(0);
    folder_line->setAccessibleName(QStringLiteral("コレクションの場所"));
    folder_line->setStyleSheet(QStringLiteral(
        "QLineEdit { color: #dbdbdb; background-color: #2d2d2d; border: 1px solid #4d4d4d;"
        " padding: 4px; margin-top: 0px; font-size: 12px; min-height: 20px; }"));

    open_button = new QPushButton(QStringLiteral("フォルダーを開く"), this);
    open_button->setStyleSheet(SettingsDialog::get_button_style() +
                               QStringLiteral(" QPushButton { margin-top: 0px; }"));
    connect(open_button, &QPushButton::clicked, this, &CollectionFolderBox::open_folder);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(folder_line, 1);
    row->addWidget(open_button);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->addWidget(caption);
    layout->addLayout(row);
}

QString CollectionFolderBox::collection_folder() {
    return QDir::current().absoluteFilePath(QString::fromLatin1(Database::kDataDir));
}

void CollectionFolderBox::open_folder() {
    const QString folder = collection_folder();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        MessageBox::warning(window(), QStringLiteral("操作エラー"),
                            QStringLiteral("フォルダーを開けませんでした: %1").arg(folder));
}
