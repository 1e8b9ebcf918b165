#pragma once
// The statistics row at the foot of the main window as one control: a group named "統計情報"
// that the keyboard can reach, whose context menu (the menu key, Shift+F10 or a right click)
// offers its commands, and whose figures a screen reader hears when they change.

#include <QWidget>

class QContextMenuEvent;
class QHBoxLayout;

class StatisticsRow : public QWidget {
    Q_OBJECT
public:
    explicit StatisticsRow(QWidget* parent = nullptr);

    // The row's layout, which holds its labels.
    QHBoxLayout* row() const { return m_row; }

    // Sets the group's description to the texts of its shown labels, in row order; a screen
    // reader is told when it changes.
    void describe();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QHBoxLayout* m_row;
};
