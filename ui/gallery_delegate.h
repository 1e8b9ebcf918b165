#pragma once
// How the gallery draws one cover: its thumbnail centred in a square of the chosen size (a plain
// placeholder while there is none, or when the picture has none or does not load), its name
// elided below, the selection and the drag tint over it.

#include <QStyledItemDelegate>

class GalleryView;

class GalleryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GalleryDelegate(GalleryView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The words drawn in the placeholder of a cover without a picture that shows.
    static QString placeholder_text() { return QStringLiteral("No Image"); }

private:
    void paint_placeholder(QPainter* painter, const QRect& square, bool with_text) const;

    GalleryView* m_view;
};
