#pragma once
// The cover table's column header, whose size hint is kept until what it is worked out from
// changes. Qt lays out every column's label again for it after each row added or taken away
// (the stretched last column clears it), and the table asks for it in the same frame.

#include <QFont>
#include <QHeaderView>
#include <QList>
#include <QSize>
#include <QStringList>

class ColumnHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit ColumnHeaderView(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // What the hint depends on: the labels of the shown columns, the font, the style and the
    // sort mark.
    struct Contents {
        QStringList labels;
        QList<bool> hidden;
        QFont font;
        int style_changes = 0;
        bool sort_shown = false;
        int sort_section = -1;
        Qt::SortOrder sort_order = Qt::AscendingOrder;
        bool operator==(const Contents&) const = default;
    };
    Contents contents() const;

    int m_style_changes = 0;
    mutable Contents m_contents;
    mutable QSize m_hint;
};
