// The own title bar: its buttons, dragging and the settings button.

#include "test_support.h"

#include "ui/base_directory.h"
#include "ui/custom_titlebar.h"
#include "ui/settings_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// A frameless window with the bar on top, as the main window uses it.
struct BarWindow {
    explicit BarWindow(QWidget* parent = nullptr) : window(parent, Qt::FramelessWindowHint) {
        bar = new CustomTitleBar(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(bar);
        layout->addStretch();
        window.resize(400, 200);
        window.move(100, 100);
    }

    QWidget window;
    CustomTitleBar* bar;
};

// Mouse events with explicit global positions, so the checks do not depend on window placement.
void send_mouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

struct SettingsSeen {
    bool opened = false;
    QWidget* parent = nullptr;
    QPointer<SettingsDialog> dialog;
};

// Clicks the gear, which runs the settings window modally, notes that window and closes it.
std::shared_ptr<SettingsSeen> click_and_close_settings(QPushButton* gear) {
    auto seen = std::make_shared<SettingsSeen>();
    QTimer::singleShot(0, [seen] {
        auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen->opened = true;
        seen->parent = dialog->parentWidget();
        seen->dialog = dialog;
        dialog->close();
    });
    gear->click();
    return seen;
}

} // namespace

class TestCustomTitleBar : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    void cleanup() {
        set_base_directory_for_testing(QString());
        m_dir.end();
    }

    void lays_out_title_and_three_icon_buttons() {
        BarWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));

        QCOMPARE(w.bar->parentWidget(), &w.window);
        QCOMPARE(w.bar->height(), 30);
        QVERIFY(w.bar->title_label->text().isEmpty());
        auto* layout = qobject_cast<QHBoxLayout*>(w.bar->layout());
        QVERIFY(layout);
        QCOMPARE(layout->indexOf(w.bar->title_label), 0);
        QVERIFY(layout->itemAt(1)->spacerItem());
        QCOMPARE(layout->indexOf(w.bar->settings_btn), 2);
        QCOMPARE(layout->indexOf(w.bar->minimize_btn), 3);
        QCOMPARE(layout->indexOf(w.bar->close_btn), 4);
        for (QPushButton* button : {w.bar->settings_btn, w.bar->minimize_btn, w.bar->close_btn}) {
            QVERIFY(button->text().isEmpty());
            QVERIFY(!button->icon().isNull());
        }
        QVERIFY(!w.bar->dragging);
        QVERIFY(w.bar->draggable);
        QCOMPARE(w.bar->drag_position, QPoint(0, 0));
    }

    void paints_its_dark_background() {
        BarWindow w;
        w.window.setStyleSheet(QStringLiteral("QWidget { background-color: #ffffff; }"));
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));

        // A spot in the stretch between the title and the buttons, seen in the whole window:
        // grabbing the bar alone would fill it with its palette colour in any case.
        const QImage image = w.window.grab().toImage();
        const QPoint spot = w.bar->mapTo(&w.window, QPoint(w.bar->width() / 2, 15));
        QCOMPARE(QColor(image.pixel(spot)), QColor(QStringLiteral("#2b2b2b")));
        QCOMPARE(QColor(image.pixel(w.bar->width() / 2, 100)), QColor(QStringLiteral("#ffffff")));
    }

    void press_starts_a_drag_only_with_the_left_button_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("starts");
        QTest::newRow("left") << Qt::LeftButton << true;
        QTest::newRow("right") << Qt::RightButton << false;
        QTest::newRow("middle") << Qt::MiddleButton << false;
    }

    void press_starts_a_drag_only_with_the_left_button() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, starts);
        BarWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QPoint start = w.window.pos();
        const QPoint press = w.bar->mapToGlobal(QPoint(150, 10));

        send_mouse(w.bar, QEvent::MouseButtonPress, press, button, button | Qt::LeftButton);
        QCOMPARE(w.bar->dragging, starts);
        if (starts)
            QCOMPARE(w.bar->drag_position, press - start);

        send_mouse(w.bar, QEvent::MouseMove, press + QPoint(40, 25), Qt::NoButton,
                   button | Qt::LeftButton);
        QCOMPARE(w.window.pos(), starts ? start + QPoint(40, 25) : start);
    }

    void drag_moves_the_window_by_the_pointer_delta() {
        BarWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QPoint start = w.window.pos();

        QTest::mousePress(w.bar, Qt::LeftButton, {}, QPoint(150, 12));
        QVERIFY(w.bar->dragging);
        QTest::mouseMove(w.bar, QPoint(180, 32));
        QCOMPARE(w.window.pos(), start + QPoint(30, 20));
        QTest::mouseRelease(w.bar, Qt::LeftButton, {}, QPoint(180, 32));
        QVERIFY(!w.bar->dragging);
    }

    void press_on_the_title_text_reaches_the_bar() {
        BarWindow w;
        w.bar->title_label->setText(QStringLiteral("Title"));
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QPoint start = w.window.pos();
        const QPoint press = w.bar->title_label->mapToGlobal(QPoint(5, 5));

        send_mouse(w.bar->title_label, QEvent::MouseButtonPress, press, Qt::LeftButton,
                   Qt::LeftButton);
        QVERIFY(w.bar->dragging);
        send_mouse(w.bar, QEvent::MouseMove, press + QPoint(-30, 7), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(w.window.pos(), start + QPoint(-30, 7));
    }

    void move_without_the_left_button_does_not_move() {
        BarWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QPoint start = w.window.pos();
        const QPoint press = w.bar->mapToGlobal(QPoint(150, 10));

        send_mouse(w.bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        send_mouse(w.bar, QEvent::MouseMove, press + QPoint(40, 40), Qt::NoButton, Qt::RightButton);
        QCOMPARE(w.window.pos(), start);
    }

    void release_of_any_button_ends_the_drag_data() {
        QTest::addColumn<Qt::MouseButton>("released");
        QTest::newRow("left") << Qt::LeftButton;
        QTest::newRow("right") << Qt::RightButton;
        QTest::newRow("middle") << Qt::MiddleButton;
    }

    void release_of_any_button_ends_the_drag() {
        QFETCH(Qt::MouseButton, released);
        BarWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QPoint start = w.window.pos();
        const QPoint press = w.bar->mapToGlobal(QPoint(150, 10));

        send_mouse(w.bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(w.bar->dragging);
        // The left button may still be held after another button is released.
        const Qt::MouseButtons still_held = released == Qt::LeftButton
                                                ? Qt::MouseButtons(Qt::NoButton)
                                                : Qt::MouseButtons(Qt::LeftButton);
        send_mouse(w.bar, QEvent::MouseButtonRelease, press, released, still_held);
        QVERIFY(!w.bar->dragging);

        send_mouse(w.bar, QEvent::MouseMove, press + QPoint(50, 50), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(w.window.pos(), start);
    }

    void cleared_draggable_starts_no_drag() {
        BarWindow w;
        w.bar->draggable = false;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QPoint start = w.window.pos();
        const QPoint press = w.bar->mapToGlobal(QPoint(150, 10));

        send_mouse(w.bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(!w.bar->dragging);
        send_mouse(w.bar, QEvent::MouseMove, press + QPoint(20, 20), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(w.window.pos(), start);
    }

    void bar_of_a_second_window_moves_that_window() {
        BarWindow main_window;
        main_window.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main_window.window));

        QDialog dialog(&main_window.window);
        dialog.setWindowFlags(dialog.windowFlags() | Qt::FramelessWindowHint);
        auto* bar = new CustomTitleBar(&dialog);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bar);
        dialog.resize(300, 200);
        dialog.move(300, 250);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPoint main_start = main_window.window.pos();
        const QPoint dialog_start = dialog.pos();
        const QPoint press = bar->mapToGlobal(QPoint(100, 10));

        send_mouse(bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(bar->drag_position, press - dialog_start);
        send_mouse(bar, QEvent::MouseMove, press + QPoint(-60, 35), Qt::NoButton, Qt::LeftButton);

        QCOMPARE(dialog.pos(), dialog_start + QPoint(-60, 35));
        QCOMPARE(main_window.window.pos(), main_start);
    }

    void buttons_minimise_and_close_the_window() {
        BarWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));

        w.bar->minimize_btn->click();
        QVERIFY(w.window.isMinimized());
        w.window.showNormal();
        w.bar->close_btn->click();
        QVERIFY(!w.window.isVisible());
    }

    void close_button_rejects_a_dialog() {
        QDialog dialog;
        auto* bar = new CustomTitleBar(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.setResult(QDialog::Accepted);

        bar->close_btn->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void gear_opens_the_settings_window_over_the_bar_window() {
        BarWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));

        const auto first = click_and_close_settings(w.bar->settings_btn);
        QVERIFY(first->opened);
        QCOMPARE(first->parent, &w.window);
        QVERIFY(first->dialog.isNull()); // discarded once closed

        const auto second = click_and_close_settings(w.bar->settings_btn);
        QVERIFY(second->opened);
        QCOMPARE(second->parent, &w.window);
    }

    void missing_icons_leave_blank_buttons_that_still_work() {
        QTemporaryDir empty_base;
        QVERIFY(empty_base.isValid());
        set_base_directory_for_testing(empty_base.path());

        BarWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        for (QPushButton* button : {w.bar->settings_btn, w.bar->minimize_btn, w.bar->close_btn}) {
            QVERIFY(button->icon().isNull());
            QVERIFY(button->text().isEmpty());
            QVERIFY(button->isVisible());
        }

        QVERIFY(click_and_close_settings(w.bar->settings_btn)->opened);

        w.bar->minimize_btn->click();
        QVERIFY(w.window.isMinimized());
        w.window.showNormal();
        w.bar->close_btn->click();
        QVERIFY(!w.window.isVisible());
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestCustomTitleBar)
#include "test_custom_titlebar.moc"
