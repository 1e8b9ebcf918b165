#pragma once
// The common look of the two reorderable widgets, the cover table and the header list: the tint
// of the dragged row or item, and the blue line with an arrow head that marks where a drop lands.

#include <QColor>

class QWidget;

namespace drop_indicator {

inline const QColor kHighlight{100, 150, 255, 100};
// What the dragged row or item gets back when the drag is over: transparent white.
inline const QColor kClearedHighlight{255, 255, 255, 0};
inline const QColor kColour{0, 120, 215, 200};
constexpr int kPenWidth = 3;
constexpr int kArrowHalfHeight = 8;
// The indicator goes this long after it last moved to another row.
constexpr int kDisplayMs = 2000;

// Draws the line across the viewport at height y, with the arrow head at its left end.
void paint(QWidget* viewport, int y);

// The same mark standing upright, for a grid: a bar at x from top to bottom, with the arrow head
// at its top end pointing down.
void paint_vertical(QWidget* viewport, int x, int top, int bottom);

} // namespace drop_indicator
