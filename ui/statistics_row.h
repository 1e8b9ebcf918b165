#pragma once
// The statistics row at the foot of the main window as one control: a group named "統計情報"
// that the keyboard can reach, whose context menu (the menu key, Shift+F10 or a right click)
// offers its commands, and whose figures a screen reader hears when they change.

#include <QWidget>

class QContextMenuEvent;
class QHBoxLayout;
class QResizeEvent;

class StatisticsRow : public QWidget {
    Q_OBJECT
public:
    explicit StatisticsRow(QWidget* parent = nullptr);

    // The row's layout, which holds its labels, and the labels' parent.
    QHBoxLayout* row() const { return m_row; }
    QWidget* label_holder() const { return m_holder; }

    // As high as the labels, and at least as wide as the labels that do not give way: a note
    // that gives way (OneLineLabel) is shown in the room left and never widens the window.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Sets the group's description to the texts of its shown labels, in row order; a screen
    // reader is told when it changes.
    void describe();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow_labels();
    void place_holder(const QSize& size);

    QWidget* m_holder;
    QHBoxLayout* m_row;
    // The hints last reported to the window.
    QSize m_hint;
    QSize m_minimum;
};
