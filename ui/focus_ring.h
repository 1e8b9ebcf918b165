#pragma once
// A ring around the control that has the keyboard focus, in every window of the program. The
// platform's own focus marks are faint, and the dark windows' style sheets drop them: this ring
// is what shows a keyboard user where the keys go, whatever a control's style draws.

#include <QColor>
#include <QObject>
#include <QPointer>

class QWidget;

class FocusRing : public QObject {
    Q_OBJECT
public:
    // The ring's two tones: a dark outer band and a light inner line. On any background one of
    // them stands out at 3:1 or more, so the ring shows on light and dark windows alike; along a
    // window's edge the dark band meets the window's light frame and the light line the dark
    // control.
    static inline const QColor kLight{0xff, 0xff, 0xff};
    static inline const QColor kDark{0x0b, 0x3d, 0x91};
    // The ring lies this far outside the control, where the window leaves room for it.
    static constexpr int kOutset = 4;
    static constexpr int kLightWidth = 2;
    static constexpr int kDarkWidth = 2;

    // Watches the focus of every window of the application while it lives.
    explicit FocusRing(QObject* parent = nullptr);
    ~FocusRing() override;

    // The control the ring is drawn around, or null while none is.
    QWidget* ringed() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* focused, Qt::FocusReason reason);
    void leave(QWidget* focused);
    void place();

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_overlay;
    bool m_focused = false;
    // A control focused by a click shows no ring: the pointer shows where the user is.
    bool m_by_mouse = false;
};
