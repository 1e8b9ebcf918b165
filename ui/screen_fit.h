#pragma once
// Windows that fit small screens: a window's minimum size is capped by the free area of the
// screen it is on, so that a laptop's screen shows all of it above the taskbar; on a larger
// screen the minimum stays as wanted.

#include <QRect>
#include <QSize>

class QWidget;

// wanted, made no larger than available in either direction.
QSize capped_minimum_size(QSize wanted, const QRect& available);

// Gives window the minimum size wanted, capped by the available geometry of the screen it opens
// on (for a window with a parent, the parent's screen), and caps it anew whenever the window
// moves to another screen.
void set_minimum_size_within_screen(QWidget& window, QSize wanted);
