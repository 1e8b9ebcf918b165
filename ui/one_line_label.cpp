// A label of one line of plain text with its size worked out once per text (see the header).

#include "ui/one_line_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

OneLineLabel::OneLineLabel(QWidget* parent) : QLabel(parent) {
    // Header and cover names are shown as typed, never as markup.
    setTextFormat(Qt::PlainText);
}

QSize OneLineLabel::sizeHint() const {
    return plain_line() ? text_size() : QLabel::sizeHint();
}

// One line wide and high, as QLabel finds for text that does not wrap; no width for a label that
// gives way.
QSize OneLineLabel::minimumSizeHint() const {
    if (!plain_line())
        return QLabel::minimumSizeHint();
    const QSize size = text_size();
    return m_gives_way ? QSize(0, size.height()) : size;
}

void OneLineLabel::set_gives_way(bool gives_way) {
    m_gives_way = gives_way;
    // Shown or hidden, it holds its place: the labels around it need the same room either way.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(gives_way);
    setSizePolicy(policy);
    updateGeometry();
}

// With room for its text the label paints as QLabel does; with less, the text elided where QLabel
// would put the whole of it.
void OneLineLabel::paintEvent(QPaintEvent* event) {
    if (!plain_line() || text_size().width() <= width()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room =
        contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    const QString shown = fontMetrics().elidedText(
        text(), m_gives_way ? Qt::ElideMiddle : Qt::ElideRight, room.width());
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, room, static_cast<int>(align), palette(), isEnabled(), shown,
                          foregroundRole());
}

// What QLabel works out for plain text: the text's bounds in a wide box, with the margin and the
// indent around it, and the contents margins.
QSize OneLineLabel::text_size() const {
    ensurePolished();
    const Measured now{text(),       font(),      margin(),         indent(),
                       frameWidth(), alignment(), layoutDirection()};
    if (!m_size.isValid() || !(now == m_measured)) {
        m_measured = now;
        m_size = measure(now);
    }
    return m_size.grownBy(contentsMargins()).expandedTo(minimumSize());
}

QSize OneLineLabel::measure(const Measured& label) const {
    const QFontMetrics metrics(label.font);
    const Qt::Alignment align = QStyle::visualAlignment(label.direction, label.align);
    int indent = label.indent;
    if (indent < 0 && label.frame > 0)
        indent = metrics.horizontalAdvance(u'x') - label.margin * 2;
    int horizontal = 2 * label.margin;
    int vertical = 2 * label.margin;
    if (indent > 0 && (align & (Qt::AlignLeft | Qt::AlignRight)))
        horizontal += indent;
    if (indent > 0 && (align & (Qt::AlignTop | Qt::AlignBottom)))
        vertical += indent;
    const int flags = static_cast<int>(align & ~(Qt::AlignVCenter | Qt::AlignHCenter));
    const QMargins margins = contentsMargins();
    const QRect bounds = metrics.boundingRect(
        0, 0, 2000 - horizontal - margins.left() - margins.right(), 2000, flags, label.text);
    return {bounds.width() + horizontal, bounds.height() + vertical};
}
