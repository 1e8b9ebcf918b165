/*
 * Paints one gallery item from what the view holds: the view gives the thumbnail size, the cover's
 * look and name, and the service that is asked for the finished picture. Painting only looks
 * things up and falls back to a placeholder; the view requests thumbnails separately and repaints
 * when one is ready. The size hint and the painting share the same padding and must change
 * together, or the name no longer fits below the square.
 */
#include "ui/gallery_delegate.h"

#include "ui/gallery_view.h"
#include "ui/thumbnail_service.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int kPadding = 6;

} // namespace

// The view is also the parent, so it deletes the delegate and m_view stays valid for the
// delegate's life.
GalleryDelegate::GalleryDelegate(GalleryView* view) : QStyledItemDelegate(view), m_view(view) {}

// Padding lies left and right of the square, and above it, between it and the name, and below the
// name. A side of 128 with a 16 pixel font gives 140 by 162. The index plays no part, which the
// view's uniform item sizes rely on.
QSize GalleryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int side = m_view->thumbnail_size();
    return QSize(side + 2 * kPadding, side + option.fontMetrics.height() + 3 * kPadding);
}

void GalleryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    painter->save();
    const QRect item = option.rect;
    const QPalette& palette = option.palette;
    if (option.state & QStyle::State_Selected)
        painter->fillRect(item, palette.brush(QPalette::Highlight));
    const int side = m_view->thumbnail_size();
    const QRect square(item.left() + (item.width() - side) / 2, item.top() + kPadding, side, side);

    const GalleryView::CoverLook* look = m_view->cover_at(index.row());
    QImage thumbnail;
    // Stays Failed for a cover without a look or image path, so the placeholder then carries its
    // words. A lookup that is neither Ready nor Failed gives the wordless one.
    ThumbnailService::State state = ThumbnailService::State::Failed;
    if (look && !look->image_path.isEmpty())
        state = m_view->thumbnails().lookup(look->image_path, m_view->thumbnail_edge(), &thumbnail);
    if (state == ThumbnailService::State::Ready) {
        // Made at a size a step above the drawn one at most; never drawn larger than made.
        QSize drawn = thumbnail.size();
        // With a side of 128, a 160 by 80 thumbnail is drawn at 128 by 64, 32 pixels down; one of
        // 100 by 50 keeps its size and is only centred.
        if (drawn.width() > side || drawn.height() > side)
            drawn.scale(side, side, Qt::KeepAspectRatio);
        const QRect target(square.left() + (side - drawn.width()) / 2,
                           square.top() + (side - drawn.height()) / 2, drawn.width(),
                           drawn.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, thumbnail);
    } else {
        paint_placeholder(painter, square, state == ThumbnailService::State::Failed);
    }

    const QRect name_area(item.left() + kPadding, square.bottom() + kPadding,
                          item.width() - 2 * kPadding, option.fontMetrics.height());
    const QString name = m_view->name_at(index.row());
    painter->setPen(palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                        : QPalette::Text));
    painter->drawText(name_area, Qt::AlignHCenter | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(name, Qt::ElideRight, name_area.width()));

    // The drag tint of the dragged cover, shared with the table's row.
    const QVariant tint = index.data(Qt::BackgroundRole);
    // A fully transparent colour counts as no tint. The fill comes after the picture and name
    // because it must lie over both.
    if (tint.canConvert<QColor>() && tint.value<QColor>().alpha() > 0)
        painter->fillRect(item, tint.value<QColor>());
    if (option.state & QStyle::State_HasFocus) {
        QPen pen(palette.color(QPalette::Highlight).darker(150), 2, Qt::DotLine);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // The pen is 2 wide and straddles the outline, so the inset keeps the whole line inside
        // the item.
        painter->drawRect(item.adjusted(1, 1, -2, -2));
    }
    painter->restore();
}

// The dark area and grey words of the preview panel; without words while the thumbnail is made.
void GalleryDelegate::paint_placeholder(QPainter* painter, const QRect& square,
                                        bool with_text) const {
    painter->fillRect(square, QColor(0x2b, 0x2b, 0x2b));
    painter->setPen(QColor(0x3d, 0x3d, 0x3d));
    // A one pixel outline reaches one pixel past the rectangle's width and height, hence the cut
    // at right and bottom.
    painter->drawRect(square.adjusted(0, 0, -1, -1));
    if (!with_text)
        return;
    painter->setPen(QColor(0x66, 0x66, 0x66));
    painter->drawText(square, Qt::AlignCenter, placeholder_text());
}
