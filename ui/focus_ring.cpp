// The ring around the focused control: one overlay per window, above the window's other
// children, that follows the control when it moves, scrolls or changes size.
#include "ui/focus_ring.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace {

const QString kOverlayName = QStringLiteral("focus_ring");

// A band of the given width along the inside of outer.
void paint_band(QPainter& painter, const QRect& outer, int width, const QColor& colour) {
    const QRect inner = outer.adjusted(width, width, -width, -width);
    for (const QRect& part : QRegion(outer).subtracted(QRegion(inner)))
        painter.fillRect(part, colour);
}

// Paints the ring along its own edges and lets the pointer through to what lies below.
class RingOverlay : public QWidget {
public:
    explicit RingOverlay(QWidget* window) : QWidget(window) {
        setObjectName(kOverlayName);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        paint_band(painter, rect(), FocusRing::kDarkWidth, FocusRing::kDark);
        const int inset = FocusRing::kDarkWidth;
        paint_band(painter, rect().adjusted(inset, inset, -inset, -inset), FocusRing::kLightWidth,
                   FocusRing::kLight);
    }
};

QWidget* overlay_of(QWidget* window) {
    if (auto* found = window->findChild<QWidget*>(kOverlayName, Qt::FindDirectChildrenOnly))
        return found;
    return new RingOverlay(window);
}

// The control a focused widget belongs to: a spin box's or combo box's own line edit is part
// of its box.
QWidget* control_of(QWidget* focused) {
    QWidget* parent = focused->parentWidget();
    if (qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent))
        return parent;
    return focused;
}

QRect rect_in_window(const QWidget& widget) {
    return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
}

// The ring's place in the window: just outside the control, cut to the window and to the
// scrolled areas the control lies in, so the ring always closes around what can be seen.
QRect ring_rect(const QWidget& control) {
    const QWidget* window = control.window();
    QRect clip = window->rect();
    for (const QWidget* outer = control.parentWidget(); outer != nullptr && outer != window;
         outer = outer->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(outer->parentWidget());
        if (area != nullptr && area->viewport() == outer)
            clip &= rect_in_window(*outer);
    }
    const int out = FocusRing::kOutset;
    return rect_in_window(control).adjusted(-out, -out, out, out) & clip;
}

bool is_placement_change(QEvent::Type type) {
    return type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show ||
           type == QEvent::Hide;
}

} // namespace

FocusRing::FocusRing(QObject* parent) : QObject(parent) {
    qApp->installEventFilter(this);
}

FocusRing::~FocusRing() {
    qApp->removeEventFilter(this);
    if (m_overlay)
        m_overlay->hide();
}

QWidget* FocusRing::ringed() const {
    return m_overlay && m_overlay->isVisible() ? m_target.data() : nullptr;
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn)
        follow(widget, static_cast<QFocusEvent*>(event)->reason());
    else if (type == QEvent::FocusOut)
        leave(widget);
    else if (is_placement_change(type) && m_target &&
             (widget == m_target || widget->isAncestorOf(m_target)))
        place();
    return false;
}

void FocusRing::follow(QWidget* focused, Qt::FocusReason reason) {
    // Menus and drop-down lists mark their current entry themselves.
    if (focused->window()->windowType() == Qt::Popup)
        return;
    QWidget* control = control_of(focused);
    const bool same = control == m_target;
    // A window that comes back, or a menu that closes, leaves the ring as it was.
    const bool returning =
        same && (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason);
    if (!returning)
        m_by_mouse = reason == Qt::MouseFocusReason;
    if (!same && m_overlay)
        m_overlay->hide();
    m_target = control;
    m_focused = control != control->window();
    place();
}

void FocusRing::leave(QWidget* focused) {
    if (m_target == control_of(focused)) {
        m_focused = false;
        place();
    }
}

void FocusRing::place() {
    const bool shown = m_target && m_focused && !m_by_mouse && m_target->isVisible();
    const QRect ring = shown ? ring_rect(*m_target) : QRect();
    const int thinnest = 2 * (kLightWidth + kDarkWidth) + 1;
    if (ring.width() < thinnest || ring.height() < thinnest) {
        if (m_overlay)
            m_overlay->hide();
        return;
    }
    QWidget* window = m_target->window();
    if (!m_overlay || m_overlay->parentWidget() != window) {
        if (m_overlay)
            m_overlay->hide();
        m_overlay = overlay_of(window);
    }
    m_overlay->setGeometry(ring);
    m_overlay->raise();
    m_overlay->show();
}
