// The cover table's column header with its size hint kept (see the header).

#include "ui/column_header_view.h"

#include <QAbstractItemModel>
#include <QEvent>

// Set up as the table view's own column header is.
ColumnHeaderView::ColumnHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(true);
}

// The hint is worked out again only when a fresh snapshot differs from the stored one. The first
// call finds m_hint invalid and so computes it whatever the snapshot says. Both members are
// mutable because this is a const query.
QSize ColumnHeaderView::sizeHint() const {
    Contents now = contents();
    if (!m_hint.isValid() || !(now == m_contents)) {
        m_hint = QHeaderView::sizeHint();
        m_contents = std::move(now);
    }
    return m_hint;
}

void ColumnHeaderView::changeEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::LocaleChange:
        // A style has no value that could be compared later, so each such event bumps a counter
        // that contents() copies; the next snapshot then differs and the hint is recomputed.
        ++m_style_changes;
        break;
    default:
        break;
    }
    QHeaderView::changeEvent(event);
}

ColumnHeaderView::Contents ColumnHeaderView::contents() const {
    Contents now;
    if (const QAbstractItemModel* labels = model()) {
        for (int section = 0; section < count(); ++section) {
            // Hidden sections are listed too, with their flag, so hiding or showing one also
            // changes the snapshot.
            now.labels << labels->headerData(section, orientation()).toString();
            now.hidden << isSectionHidden(section);
        }
    }
    now.font = font();
    now.style_changes = m_style_changes;
    now.sort_shown = isSortIndicatorShown();
    now.sort_section = sortIndicatorSection();
    now.sort_order = sortIndicatorOrder();
    return now;
}
