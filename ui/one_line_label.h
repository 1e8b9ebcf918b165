#pragma once
// A label of one line of plain text that lays its text out once per change for both of its size
// hints. Qt's label lays it out three times (the wrapping label's shapes), and the statistics
// row's labels change with every command. Given less room than its text, it shows the text
// elided with "…" rather than cut off (a figure cut after a digit reads as another figure).

#include <QFont>
#include <QLabel>
#include <QSize>
#include <QString>

class OneLineLabel : public QLabel {
public:
    explicit OneLineLabel(QWidget* parent = nullptr);

    // The size QLabel gives such a text; a label set to wrap or to rich text asks QLabel.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A label that gives way: as narrow as the room left, its text elided in the middle (a
    // note, whose start and end say the most). Otherwise the label is as wide as its text.
    void set_gives_way(bool gives_way);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool plain_line() const {
        return !wordWrap() && textFormat() == Qt::PlainText && buddy() == nullptr;
    }
    QSize text_size() const;

    // What the size was worked out from, and the size without the contents margins.
    struct Measured {
        QString text;
        QFont font;
        int margin = 0;
        int indent = 0;
        int frame = 0;
        Qt::Alignment align;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool operator==(const Measured&) const = default;
    };
    QSize measure(const Measured& label) const;

    mutable Measured m_measured;
    mutable QSize m_size;
    bool m_gives_way = false;
};
