// Window sizes that fit the free area of the screen.

#include "ui/screen_fit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

QScreen* screen_of(const QWidget& window) {
    // A dialog not yet shown opens over its parent, on the parent's screen.
    if (!window.isVisible() && window.parentWidget())
        return window.parentWidget()->window()->screen();
    return window.screen();
}

void apply(QWidget& window, QSize wanted) {
    if (QScreen* screen = screen_of(window))
        window.setMinimumSize(capped_minimum_size(wanted, screen->availableGeometry()));
    else
        window.setMinimumSize(wanted);
}

// Caps the minimum anew on the screen the window really opens on, known once it is shown, and
// whenever it moves to another screen.
class ScreenFollower : public QObject {
public:
    ScreenFollower(QWidget& window, QSize wanted)
        : QObject(&window), m_window(window), m_wanted(wanted) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Show && !m_following) {
            if (QWindow* handle = m_window.windowHandle()) {
                m_following = true;
                apply(m_window, m_wanted);
                connect(handle, &QWindow::screenChanged, this,
                        [this] { apply(m_window, m_wanted); });
            }
        }
        return false;
    }

private:
    QWidget& m_window;
    QSize m_wanted;
    bool m_following = false;
};

} // namespace

QSize capped_minimum_size(QSize wanted, const QRect& available) {
    if (!available.isValid())
        return wanted;
    return wanted.boundedTo(available.size());
}

void set_minimum_size_within_screen(QWidget& window, QSize wanted) {
    apply(window, wanted);
    new ScreenFollower(window, wanted);
}
