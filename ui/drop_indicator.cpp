// The line with an arrow head that marks where a dragged row or item lands.

#include "ui/drop_indicator.h"

#include <QPainter>
#include <QPolygon>
#include <QWidget>

// Qt lets a widget be painted only during its own paint event, so call this from the viewport's
// paint handling, with no other painter still active on it.
void drop_indicator::paint(QWidget* viewport, int y) {
    QPainter painter(viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kColour, kPenWidth));
    painter.setBrush(kColour);
    painter.drawLine(0, y, viewport->width(), y);
    // At y = 40 the corners are (10, 32) and (10, 48) and the tip (20, 40) lies on the line.
    painter.drawPolygon(QPolygon(
        {QPoint(10, y - kArrowHalfHeight), QPoint(10, y + kArrowHalfHeight), QPoint(20, y)}));
}

void drop_indicator::paint_vertical(QWidget* viewport, int x, int top, int bottom) {
    QPainter painter(viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kColour, kPenWidth));
    painter.setBrush(kColour);
    painter.drawLine(x, top, x, bottom);
    // The width is centred on x: x = 50, top = 0 gives corners (42, 0) and (58, 0), tip (50, 10);
    // below x = 8 the left corner is clipped.
    painter.drawPolygon(QPolygon({QPoint(x - kArrowHalfHeight, top),
                                  QPoint(x + kArrowHalfHeight, top), QPoint(x, top + 10)}));
}
