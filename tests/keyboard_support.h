#pragma once
// Driving the windows with the keyboard alone in tests: keys go where the focus is, as a user's
// do; text comes as typed keys or as an input method's commit (how Japanese arrives); steps
// inside a modal dialog or a menu run once it has the keys.

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

inline QWidget* focus() {
    return QApplication::focusWidget();
}

// Shown and made the active window, as a user's click on it does.
inline void show_active(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// The control that gets the keys when the window is active again, once the window system has
// made it so after a dialog closed (the offscreen platform activates no window by itself).
inline QWidget* keys_on_return(QWidget& window) {
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window))
        return nullptr;
    return QApplication::focusWidget();
}

// The widget that has the keys: an open menu, else the focused control, else the active
// window.
inline QWidget* keys_target() {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = keys_target();
    QVERIFY2(target != nullptr, "no window has the keys");
    QTest::keyClick(target, key, modifiers);
}

// Typed letters and digits (ASCII), one key each.
inline void type_keys(const QString& text) {
    QWidget* target = keys_target();
    QVERIFY2(target != nullptr, "no window has the keys");
    QTest::keyClicks(target, text);
}

// Text as an input method commits it, the way kana-kanji conversion delivers Japanese.
inline void commit_text(const QString& text) {
    QWidget* target = keys_target();
    QVERIFY2(target != nullptr, "no window has the keys");
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(target, &commit);
}

// The focused control's text when it is a button, for reading where Tab went.
inline QString focused_button_text() {
    const auto* button = qobject_cast<const QAbstractButton*>(QApplication::focusWidget());
    return button != nullptr ? button->text() : QString();
}

// Presses Tab (or Shift+Tab) until the focus reaches a widget that matches, at most `limit`
// times; false when it never does.
inline bool tab_to(const std::function<bool(QWidget*)>& matches, bool backward = false,
                   int limit = 30) {
    for (int i = 0; i < limit; ++i) {
        if (QApplication::focusWidget() != nullptr && matches(QApplication::focusWidget()))
            return true;
        QTest::keyClick(keys_target(), Qt::Key_Tab, backward ? Qt::ShiftModifier : Qt::NoModifier);
    }
    return QApplication::focusWidget() != nullptr && matches(QApplication::focusWidget());
}

inline bool tab_to_widget(const QWidget* widget, bool backward = false) {
    return tab_to([widget](QWidget* focus) { return focus == widget; }, backward);
}

inline bool tab_to_button(const QString& text, bool backward = false) {
    return tab_to([&text](QWidget*) { return focused_button_text() == text; }, backward);
}

// Runs act once a modal window that matches is active and one of its controls has the keys,
// while its exec() runs. Check ran() afterwards: false means no such window ever had them.
class WhenActive {
public:
    WhenActive(std::function<bool(QWidget*)> matches, std::function<void(QWidget&)> act)
        : m_ran(std::make_shared<bool>(false)), m_timer(std::make_unique<QTimer>()) {
        m_timer->setInterval(5);
        QObject::connect(m_timer.get(), &QTimer::timeout,
                         [timer = m_timer.get(), matches = std::move(matches), act = std::move(act),
                          ran = m_ran] {
                             QWidget* modal = QApplication::activeModalWidget();
                             QWidget* focus = QApplication::focusWidget();
                             if (modal == nullptr || !matches(modal) ||
                                 QApplication::activeWindow() != modal || focus == nullptr ||
                                 focus->window() != modal)
                                 return;
                             timer->stop();
                             *ran = true;
                             act(*modal);
                         });
        m_timer->start();
    }

    bool ran() const { return *m_ran; }

private:
    std::shared_ptr<bool> m_ran;
    std::unique_ptr<QTimer> m_timer;
};

template <typename T> bool is_a(QWidget* widget) {
    return qobject_cast<T*>(widget) != nullptr;
}

// Runs act on the next popup menu once one of its entries is highlighted, as a menu opened
// from the keyboard has.
class WhenMenuOpen {
public:
    explicit WhenMenuOpen(std::function<void(QMenu&)> act)
        : m_ran(std::make_shared<bool>(false)), m_timer(std::make_unique<QTimer>()) {
        m_timer->setInterval(5);
        QObject::connect(m_timer.get(), &QTimer::timeout,
                         [timer = m_timer.get(), act = std::move(act), ran = m_ran] {
                             auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                             if (menu == nullptr || menu->activeAction() == nullptr)
                                 return;
                             timer->stop();
                             *ran = true;
                             act(*menu);
                         });
        m_timer->start();
    }

    bool ran() const { return *m_ran; }

private:
    std::shared_ptr<bool> m_ran;
    std::unique_ptr<QTimer> m_timer;
};
