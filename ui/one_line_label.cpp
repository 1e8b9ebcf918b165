// A label of one line of plain text with its size worked out once per text (see the header).

#include "ui/one_line_label.h"

#include <QFontMetrics>
#include <QStyle>

OneLineLabel::OneLineLabel(QWidget* parent) : QLabel(parent) {
    // Header and cover names are shown as typed, never as markup.
    setTextFormat(Qt::PlainText);
}

QSize OneLineLabel::sizeHint() const {
    return plain_line() ? text_size() : QLabel::sizeHint();
}

// One line wide and high, as QLabel finds for text that does not wrap.
QSize OneLineLabel::minimumSizeHint() const {
    return plain_line() ? text_size() : QLabel::minimumSizeHint();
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
