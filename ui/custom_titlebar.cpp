// The own title bar of the frameless windows.

#include "ui/custom_titlebar.h"

#include "ui/base_directory.h"
#include "ui/settings_dialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>

namespace {

// A missing or unreadable file gives a null icon, so its button stays blank but usable.
QIcon load_icon(const QString& relative) {
    const QPixmap pixmap(asset_path(relative));
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

} // namespace

// The window is both the Qt parent, which deletes the bar, and the target of the buttons and
// drags. It must not be null: the connections and mouse handlers use it without a test.
CustomTitleBar::CustomTitleBar(QWidget* window) : QWidget(window), controlled_window(window) {
    // A QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("CustomTitleBar { background-color: #2b2b2b; }"));
    setFixedHeight(30);

    title_label = new QLabel(this);
    title_label->setStyleSheet(QStringLiteral("color: white; font-size: 12px; padding: 5px;"));

    const QString light_hover = QStringLiteral("rgba(255, 255, 255, 0.1)");
    settings_btn = make_icon_button(QStringLiteral("assets/images/settings.png"), light_hover,
                                    QStringLiteral("設定"));
    minimize_btn = make_icon_button(QStringLiteral("assets/images/minus.png"), light_hover,
                                    QStringLiteral("最小化"));
    close_btn = make_icon_button(QStringLiteral("assets/images/cross.png"),
                                 QStringLiteral("#e81123"), QStringLiteral("閉じる"));

    // Settings goes through a slot of the bar because it needs collection_host, which is set after
    // construction and read at each click.
    connect(settings_btn, &QPushButton::clicked, this, &CustomTitleBar::show_settings);
    connect(minimize_btn, &QPushButton::clicked, controlled_window, &QWidget::showMinimized);
    // close() sends the window a close event, so the window can still refuse.
    connect(close_btn, &QPushButton::clicked, controlled_window, &QWidget::close);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title_label);
    // Takes up the free width, which keeps the title at the left and the buttons at the right.
    layout->addStretch();
    layout->addWidget(settings_btn);
    layout->addWidget(minimize_btn);
    layout->addWidget(close_btn);
}

// The buttons show icons only; the accessible name is what a screen reader says.
QPushButton* CustomTitleBar::make_icon_button(const QString& icon, const QString& hover_background,
                                              const QString& accessible_name) {
    auto* button = new QPushButton(this);
    button->setAccessibleName(accessible_name);
    button->setIcon(load_icon(icon));
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: transparent; border: none;"
                       " width: 30px; height: 30px; padding: 5px; }"
                       " QPushButton:hover { background-color: %1; }")
            .arg(hover_background));
    return button;
}

void CustomTitleBar::show_settings() {
    SettingsDialog dialog(controlled_window, collection_host);
    dialog.exec();
}

void CustomTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && draggable) {
        dragging = true;
        // The pointer's offset from the window's corner, in screen coordinates: pointer (500, 320)
        // and window (400, 300) give (100, 20). When the pointer reaches (530, 330),
        // mouseMoveEvent puts the window at (430, 310), so the grabbed point stays under the
        // pointer.
        drag_position = event->globalPosition().toPoint() - controlled_window->pos();
        event->accept();
    }
}

void CustomTitleBar::mouseMoveEvent(QMouseEvent* event) {
    // A move event has no button of its own, so the held buttons are tested instead; dragging
    // filters out moves whose press did not start a drag here.
    if ((event->buttons() & Qt::LeftButton) && dragging) {
        controlled_window->move(event->globalPosition().toPoint() - drag_position);
        event->accept();
    }
}

void CustomTitleBar::mouseReleaseEvent(QMouseEvent* /*event*/) {
    // Releasing another button ends the drag too; moving on then takes a new left press.
    dragging = false;
}
