// The frameless settings window.

#include "ui/settings_dialog.h"

#include "ui/base_directory.h"
#include "ui/custom_titlebar.h"
#include "ui/data_page.h"
#include "ui/screen_fit.h"
#include "version/version.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

constexpr int ICON_SIZE = 42;

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The parent owns the label. A sheet set on the label itself wins over the rules it inherits from
// the box around it.
QLabel* styled_label(const QString& content, const QString& style, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setStyleSheet(style);
    return label;
}

// The button style's rule for every state, with its normal and under-the-pointer colours.
QString button_normal_and_hover_style() {
    // Shared by get_box_style and get_button_style, which each join further rules to it. It sets
    // no margin, so a button inside a box still takes the 10px top margin from the box's "*" rule.
    return QStringLiteral(
        "QPushButton { background-color: #3d3d3d; border: 1px solid #4d4d4d;"
        " border-radius: 4px; padding: 8px 16px; min-height: 30px; color: #ffffff;"
        " font-size: 12px; text-align: left; }"
        " QPushButton:hover { background-color: #4d4d4d; border: 1px solid #5d5d5d; }");
}

} // namespace

// The body builds the title and the content in turn. base_path has to be set before that, because
// the title's close icon and the application icon are loaded relative to it.
SettingsDialog::SettingsDialog(QWidget* parent, CollectionHost* collection)
    : QDialog(parent), base_path(base_directory()), collection_host(collection) {
    setWindowTitle(text("設定"));
    // On a screen with 1024x560 free, the minimum becomes 800x560; with 1920x1040 free it stays
    // 800x600.
    set_minimum_size_within_screen(*this, QSize(800, 600));
    // Without the system's frame there is no title bar to drag or close the window by, so
    // create_title_widget and the three mouse handlers do that work.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(create_title_widget());
    // The stretch of 1 gives all extra height to the content; the title bar keeps its fixed 30
    // pixels.
    layout->addWidget(create_content_area(), 1);
    // The keys start on the categories: Up and Down choose the page.
    category_list->setFocus(Qt::OtherFocusReason);
}

QWidget* SettingsDialog::create_title_widget() {
    // Kept as a member because mousePressEvent tests presses against its area.
    title_widget = new QWidget(this);
    title_widget->setFixedHeight(30);
    title_widget->setStyleSheet(QStringLiteral("background-color: #1e1e1e;"
                                               " border-top-left-radius: 4px;"
                                               " border-top-right-radius: 4px;"));

    auto* title = styled_label(text("設定"), QStringLiteral("color: #ffffff; font-size: 12px;"),
                               title_widget);

    auto* close_button = new QPushButton(title_widget);
    close_button->setAccessibleName(text("閉じる")); // an icon only
    // If the image cannot be loaded, the button merely has no icon; its accessible name and its
    // click still work.
    const QPixmap cross(base_path + QStringLiteral("/assets/images/cross.png"));
    if (!cross.isNull())
        close_button->setIcon(QIcon(cross));
    close_button->setCursor(Qt::ArrowCursor);
    close_button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: transparent; border: none;"
                       " width: 30px; height: 30px; padding: 5px; }"
                       " QPushButton:hover { background-color: #e81123;"
                       " border-top-right-radius: 4px; }"));
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);

    auto* title_layout = new QHBoxLayout(title_widget);
    title_layout->setContentsMargins(10, 0, 0, 0);
    title_layout->addWidget(title);
    title_layout->addStretch();
    title_layout->addWidget(close_button);
    return title_widget;
}

QWidget* SettingsDialog::create_content_area() {
    auto* content = new QWidget(this);
    content->setStyleSheet(QStringLiteral("background-color: #2d2d2d;"
                                          " border-bottom-left-radius: 4px;"
                                          " border-bottom-right-radius: 4px;"));

    category_list = new QListWidget(content);

    category_list->setAccessibleName(text("カテゴリー"));
    category_list->setFixedWidth(200);
    category_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    category_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    category_list->verticalScrollBar()->setSingleStep(15);
    category_list->horizontalScrollBar()->setSingleStep(15);
    category_list->setStyleSheet(QStringLiteral(
        "QListWidget { background-color: #252525; border: none;"
        " border-right: 1px solid #3d3d3d; border-bottom-left-radius: 4px;"
        " padding: 10px 0px; outline: none; }"
        " QListWidget::item { color: #ffffff; padding: 10px 20px; border: none; outline: none; }"
        " QListWidget::item:hover { background-color: #3d3d3d; }"
        " QListWidget::item:selected { background-color: #3d3d3d; color: #ffffff; }"));
    // A row's number is the index of its page in stacked_widget, so the items and the pages must
    // be added in the same order: row 0 is the general page, row 1 the DataPage. A new category
    // needs both, at the same position.
    category_list->addItem(text("一般"));
    category_list->addItem(text("データ"));

    stacked_widget = new QStackedWidget(content);
    stacked_widget->setStyleSheet(QStringLiteral("background-color: #2d2d2d;"
                                                 " border-bottom-right-radius: 4px;"));
    stacked_widget->addWidget(create_general_page());
    stacked_widget->addWidget(new DataPage(collection_host, stacked_widget));

    // Connected only after stacked_widget exists and holds its pages, since selecting row 0 on the
    // next line already calls change_page.
    connect(category_list, &QListWidget::currentRowChanged, this, &SettingsDialog::change_page);
    category_list->setCurrentRow(0);

    auto* content_layout = new QHBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    // The list is fixed at 200 pixels, so the pages take the rest: in a window 800 wide, 798
    // remain inside the 1-pixel margins and 598 go to the page.
    content_layout->addWidget(category_list);
    content_layout->addWidget(stacked_widget);
    return content;
}

QWidget* SettingsDialog::create_general_page() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(create_application_box());
    layout->addWidget(create_update_box());
    // Takes the spare height, so the boxes stay at the top instead of spreading over the page.
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::create_application_box() {
    auto* box = new QWidget(this);
    // A sheet without a selector also reaches the widgets inside the box, so its 15px padding
    // applies to each label that sets none of its own.
    box->setStyleSheet(QStringLiteral("border-radius: 4px; padding: 15px;"));

    // Its own 2px padding replaces the box's 15px, which would leave only 12 of the label's 42
    // pixels for the icon.
    auto* icon = styled_label(QString(), QStringLiteral("border-radius: 4px; padding: 2px;"), box);
    icon->setObjectName(QStringLiteral("app_icon_label"));
    icon->setFixedSize(ICON_SIZE, ICON_SIZE);
    icon->setAlignment(Qt::AlignCenter);
    // An unreadable icon leaves the label empty at its fixed size.
    const QPixmap pixmap(base_path + QStringLiteral("/assets/icon/icon.ico"));
    // The aspect ratio is kept, so a 256x128 picture becomes 42x21 and is centred in the label.
    if (!pixmap.isNull())
        icon->setPixmap(
            pixmap.scaled(ICON_SIZE, ICON_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    auto* name =
        styled_label(QStringLiteral("Corvane"),
                     QStringLiteral("color: #dbdbdb; font-size: 20px; font-weight: bold;"), box);
    auto* separator =
        styled_label(QStringLiteral("|"),
                     QStringLiteral("color: #3c3f43; font-size: 20px; margin: 0px 8px;"), box);
    auto* version =
        styled_label(get_version(), QStringLiteral("color: #888a8c; font-size: 20px;"), box);
    name->setObjectName(QStringLiteral("app_name_label"));
    version->setObjectName(QStringLiteral("version_label"));

    // Created without a parent; addLayout below hands it to the box's layout, which then owns it.
    auto* name_row = new QHBoxLayout;
    name_row->setSpacing(8);
    name_row->addWidget(name);
    name_row->addWidget(separator);
    name_row->addWidget(version);
    name_row->addStretch();

    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(icon);
    layout->addLayout(name_row);
    layout->addStretch();
    return box;
}

QWidget* SettingsDialog::create_update_box() {
    auto* box = new QWidget(this);
    box->setStyleSheet(get_box_style());

    auto* changelog_button = new QPushButton(text("更新履歴を確認する"), box);
    changelog_button->setStyleSheet(get_button_style());
    connect(changelog_button, &QPushButton::clicked, this, &SettingsDialog::show_changelog);

    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(10);
    layout->addWidget(changelog_button);
    return box;
}

// The "*" rule matches the box and everything in it. The more specific QPushButton rules after it
// win for buttons where both set a property, such as the padding of 8px 16px over 15px.
QString SettingsDialog::get_box_style() {
    return QStringLiteral("* { background-color: #363636; border-radius: 4px;"
                          " padding: 15px; margin-top: 10px; } ") +
           button_normal_and_hover_style();
}

// The order of the rules matters: a button being pressed is usually under the pointer too, and of
// two equally specific rules the later one wins, so :pressed has to follow :hover. The
// :checked:hover rule names both states to override plain :checked.
QString SettingsDialog::get_button_style() {
    return button_normal_and_hover_style() +
           QStringLiteral(
               " QPushButton:pressed { background-color: #5a5a5a; border: 1px solid #6a6a6a; }"
               " QPushButton:checked { background-color: #0078d4; border: 1px solid #0078d4; }"
               " QPushButton:checked:hover { background-color: #1884d7;"
               " border: 1px solid #1884d7; }");
}

// The index is the list's current row. It is -1 when no row is current, and the stacked widget
// then keeps the page it shows.
void SettingsDialog::change_page(int index) {
    stacked_widget->setCurrentIndex(index);
}

// The dialog has two possible owners: the returned pointer and this window as its Qt parent. The
// caller must let the pointer go before this window is destroyed; deleting the dialog first is
// fine, as it then leaves its parent's children.
std::unique_ptr<QDialog> SettingsDialog::create_changelog_dialog() {
    auto dialog = std::make_unique<QDialog>(this);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::FramelessWindowHint);
    dialog->setMinimumSize(400, 300);

    auto* title_bar = new CustomTitleBar(dialog.get());
    title_bar->title_label->setText(text("更新履歴"));
    title_bar->settings_btn->hide();
    title_bar->minimize_btn->hide();

    // The visible title is only a label inside the frameless dialog, so the name for screen
    // readers is set separately.
    dialog->setAccessibleName(text("更新履歴"));
    auto* history = new QTextEdit(dialog.get());

    history->setAccessibleName(text("更新履歴"));
    // Must come before setTextInteractionFlags, because setReadOnly resets those flags and would
    // drop selection by keyboard.
    history->setReadOnly(true);
    // A caret the arrow keys move, so a screen reader reads the history line by line.
    history->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Set as plain text, so characters that look like markup appear as written.
    history->setPlainText(changelog_text(get_changelog()));

    auto* close_button = new QPushButton(text("閉じる"), dialog.get());
    connect(close_button, &QPushButton::clicked, dialog.get(), &QDialog::accept);

    auto* layout = new QVBoxLayout(dialog.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title_bar);
    layout->addWidget(history);
    layout->addWidget(close_button);
    history->setFocus(Qt::OtherFocusReason);
    return dialog;
}

// The temporary pointer lives until the end of the statement, so the dialog exists while exec()
// runs and is destroyed as soon as it returns. Each call builds a new one.
void SettingsDialog::show_changelog() {
    create_changelog_dialog()->exec();
}

// The window has no default command: Return runs a button only when that button has the keys
// (the button takes the key itself), never one elsewhere on the page.
void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Other keys keep QDialog's handling, including Escape, which closes the window.
    QDialog::keyPressEvent(event);
}

// Starts a drag only for a left press inside the title. drag_position holds the pointer's distance
// from the window's corner: with the window at (100, 100) and a press at (150, 110) it is (50,
// 10).
void SettingsDialog::mousePressEvent(QMouseEvent* event) {
    const QPoint in_title = title_widget->mapFrom(this, event->position().toPoint());
    if (event->button() == Qt::LeftButton && title_widget->rect().contains(in_title) &&
        title_widget->underMouse()) {
        dragging = true;
        drag_position = event->globalPosition().toPoint() - pos();
        event->accept();
    }
}

// Subtracting the stored distance keeps the grabbed point under the pointer: with (50, 10) stored,
// a pointer at (170, 130) puts the window at (120, 120). The dragging flag keeps presses that
// began outside the title from moving it.
void SettingsDialog::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && dragging) {
        move(event->globalPosition().toPoint() - drag_position);
        event->accept();
    }
}

// The button is not looked at: the release of any button ends the drag, and a new press on the
// title is needed to resume it.
void SettingsDialog::mouseReleaseEvent(QMouseEvent* /*event*/) {
    dragging = false;
}
