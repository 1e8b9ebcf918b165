#pragma once
// The main window's history of changes: each command recorded as one step of a QUndoStack
// (at most 100 steps), taken back with Ctrl+Z and made again with Ctrl+Shift+Z or Ctrl+Y or
// from the table's context menu. A step holds ids and old and new values, never objects of the
// window; a step that can no longer be reached deletes the pictures it keeps in the trash.

#include "modules/store_changes.h"

#include <QObject>
#include <QString>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLineEdit;
class QWidget;

class UndoHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kLimit = 100;

    // What the window shows again after a step, as after the command it belongs to.
    enum class Refresh { Order, Covers, Headers, Statistics };
    using Describe = std::function<QString(const ChangeSummary&)>;

    // Boxes are shown over `window`, and the keys work in it.
    explicit UndoHistory(QWidget* window);
    ~UndoHistory() override;

    // The store the steps apply to. Changing it (nullptr while the collection is closed)
    // clears the history first, while the old trash is still there.
    void set_store(sql::Connection* conn, PictureTrash* trash);

    // One command between begin and end becomes one step; `describe` names it from what it
    // changed. A command that changed nothing leaves no step. Failures of the recording itself
    // are printed and leave no step: the command stands, it only cannot be undone.
    void begin();
    void end(const Describe& describe, Refresh refresh);
    // The cover the change being recorded is about, selected after its step is taken back or
    // made again; without it, the first cover the step touched.
    void focus_on(int64_t cover_id) { m_focus = cover_id; }
    void cancel();
    bool is_recording() const { return m_recording != nullptr; }
    // begin, the command, end; a command that throws is passed on and leaves no step.
    void record(const Describe& describe, Refresh refresh, const std::function<void()>& command);

    void undo();
    void redo();
    void clear();

    // "元に戻す: {what}" and "やり直す: {what}", disabled when there is nothing to take back or
    // make again, with their keys.
    QAction* undo_action() const { return m_undo_action; }
    QAction* redo_action() const { return m_redo_action; }
    const QUndoStack& stack() const { return m_stack; }

    // The search box keeps Ctrl+Z and the redo keys while it has text edits of its own to take
    // back or make again.
    void leave_own_undo_to(QLineEdit* edit);

signals:
    // A step was taken back (`undone`) or made again; the window refreshes as `refresh` says.
    void applied(bool undone, const QString& what, const ChangeSummary& summary, Refresh refresh,
                 std::optional<int64_t> focus);
    // The picture files at these paths were put back or taken away again by a step, before
    // `applied` says so.
    void pictures_moved(const QStringList& paths);
    // A new change was recorded.
    void recorded();
    // A step was refused and the history cleared.
    void refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Step;
    friend class Step;

    void apply(Step& step, bool backwards);
    void purge(StoreChange& change);
    void run(bool backwards);
    void update_actions();

    QWidget* m_window;
    QUndoStack m_stack;
    sql::Connection* m_conn = nullptr;
    PictureTrash* m_trash = nullptr;
    std::unique_ptr<ChangeRecording> m_recording;
    QAction* m_undo_action = nullptr;
    QAction* m_redo_action = nullptr;
    std::optional<int64_t> m_focus;   // of the change being recorded
    std::optional<QString> m_failure; // why the step being applied was refused
    bool m_applied = false;
};
