// The history of changes: recording commands as steps, taking them back and making them again.
#include "ui/undo_history.h"

#include "modules/diagnostics.h"
#include "ui/message_box.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUndoCommand>
#include <QWidget>

namespace {

const QString kUndo = QStringLiteral("元に戻す");
const QString kRedo = QStringLiteral("やり直す");

// A menu entry's text: an "&" in a cover or header name is shown, not taken for a shortcut key.
// A long name is elided in its middle, as the undo note is, so that the menu stays narrower than
// the screen and its shortcuts stay in sight; about thirty wide characters are kept.
QString action_text(const QString& verb, const QString& what) {
    if (what.isEmpty())
        return verb;
    constexpr int kWideCharacters = 30;
    QString shown = what;
    if (what.size() > kWideCharacters) { // the usual short name is not measured on every command
        const QFontMetrics metrics(QApplication::font("QMenu"));
        const int room = metrics.horizontalAdvance(QChar(0x3042)) * kWideCharacters;
        shown = metrics.elidedText(what, Qt::ElideMiddle, room);
    }
    return QStringLiteral("%1: %2").arg(
        verb, QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

bool is_undo_key(const QKeyEvent& key) {
    return key.matches(QKeySequence::Undo);
}

bool is_redo_key(const QKeyEvent& key) {
    return key.matches(QKeySequence::Redo) ||
           key.keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Y);
}

} // namespace

// One change as a step of the stack. Pushing it does not run it again: it was recorded while
// the command ran.
class UndoHistory::Step : public QUndoCommand {
public:
    Step(UndoHistory& history, StoreChange change, const QString& what, Refresh refresh,
         std::optional<int64_t> focus)
        : QUndoCommand(what), m_history(history), change(std::move(change)), refresh(refresh),
          focus(focus) {}
    // The step can no longer be reached: the pictures it keeps in the trash go for good.
    ~Step() override { m_history.purge(change); }

    void undo() override { m_history.apply(*this, true); }
    void redo() override {
        if (m_recorded) {
            m_recorded = false;
            return;
        }
        m_history.apply(*this, false);
    }

private:
    UndoHistory& m_history;
    bool m_recorded = true;

public:
    StoreChange change;
    const Refresh refresh;
    const std::optional<int64_t> focus;
};

UndoHistory::UndoHistory(QWidget* window) : QObject(window), m_window(window) {
    m_stack.setUndoLimit(kLimit);
    m_undo_action = new QAction(kUndo, this);
    m_undo_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redo_action = new QAction(kRedo, this);
    m_redo_action->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    for (QAction* action : {m_undo_action, m_redo_action}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
    }
    connect(m_undo_action, &QAction::triggered, this, &UndoHistory::undo);
    connect(m_redo_action, &QAction::triggered, this, &UndoHistory::redo);
    connect(&m_stack, &QUndoStack::indexChanged, this, &UndoHistory::update_actions);
    connect(&m_stack, &QUndoStack::cleanChanged, this, &UndoHistory::update_actions);
    update_actions();
}

UndoHistory::~UndoHistory() {
    set_store(nullptr, nullptr);
}

void UndoHistory::set_store(sql::Connection* conn, PictureTrash* trash) {
    m_recording.reset();
    m_stack.clear();
    m_conn = conn;
    m_trash = trash;
    update_actions();
}

void UndoHistory::begin() {
    m_recording.reset();
    m_focus.reset();
    if (m_conn == nullptr || m_trash == nullptr)
        return;
    try {
        m_recording = std::make_unique<ChangeRecording>(*m_conn, *m_trash);
    } catch (const std::exception& error) {
        print_error_line(QStringLiteral("変更を記録できません: ") +
                         QString::fromUtf8(error.what()));
    }
}

void UndoHistory::end(const Describe& describe, Refresh refresh) {
    if (!m_recording)
        return;
    const std::unique_ptr<ChangeRecording> recording = std::move(m_recording);
    try {
        std::optional<StoreChange> change = recording->finish();
        if (!change)
            return;
        const QString what = describe(change->summary());
        m_stack.push(new Step(*this, std::move(*change), what, refresh, m_focus));
        emit recorded();
    } catch (const std::exception& error) {
        print_error_line(QStringLiteral("変更を記録できません: ") +
                         QString::fromUtf8(error.what()));
    }
}

void UndoHistory::cancel() {
    m_recording.reset();
}

void UndoHistory::record(const Describe& describe, Refresh refresh,
                         const std::function<void()>& command) {
    begin();
    try {
        command();
    } catch (...) {
        // What the command committed before it failed is still one change of its own.
        end(describe, refresh);
        throw;
    }
    end(describe, refresh);
}

void UndoHistory::undo() {
    if (m_stack.canUndo())
        run(true);
}

void UndoHistory::redo() {
    if (m_stack.canRedo())
        run(false);
}

void UndoHistory::clear() {
    m_stack.clear();
}

void UndoHistory::run(bool backwards) {
    if (m_recording)
        return; // a command is running
    const int index = backwards ? m_stack.index() - 1 : m_stack.index();
    const auto* step = static_cast<const Step*>(m_stack.command(index));
    const QString what = step->text();
    const ChangeSummary summary = step->change.summary();
    const Refresh refresh = step->refresh;
    const std::optional<int64_t> focus = step->focus;
    m_failure.reset();
    m_applied = false;
    if (backwards)
        m_stack.undo();
    else
        m_stack.redo();
    if (m_failure) {
        m_stack.clear();
        MessageBox::warning(
            m_window, QStringLiteral("操作エラー"),
            QStringLiteral("%1ません: %2\n%3\n\n変更の履歴を消去しました。")
                .arg(backwards ? QStringLiteral("元に戻せ") : QStringLiteral("やり直せ"), what,
                     *m_failure));
        emit refused();
        return;
    }
    if (!m_applied)
        return;
    QStringList pictures;
    for (const PictureSlot& slot : step->change.pictures())
        pictures.append(slot.path);
    if (!pictures.isEmpty())
        emit pictures_moved(pictures);
    emit applied(backwards, what, summary, refresh, focus);
}

void UndoHistory::apply(Step& step, bool backwards) {
    if (m_conn == nullptr || m_trash == nullptr) {
        m_failure = QStringLiteral("コレクションが開かれていません。");
        return;
    }
    try {
        step.change.apply(*m_conn, *m_trash, backwards);
        m_applied = true;
    } catch (const StepRefused& refused) {
        m_failure = refused.reason() == StepRefused::Reason::ChangedElsewhere
                        ? QStringLiteral("別のプログラムがコレクションを変更しました。")
                        : QStringLiteral("対象のデータが、この変更の後に書き換えられています。");
    } catch (const std::exception& error) {
        m_failure = QString::fromUtf8(error.what());
    }
}

void UndoHistory::purge(StoreChange& change) {
    if (m_trash != nullptr)
        change.purge(*m_trash);
}

void UndoHistory::update_actions() {
    m_undo_action->setEnabled(m_stack.canUndo());
    m_undo_action->setText(action_text(kUndo, m_stack.undoText()));
    m_redo_action->setEnabled(m_stack.canRedo());
    m_redo_action->setText(action_text(kRedo, m_stack.redoText()));
}

void UndoHistory::leave_own_undo_to(QLineEdit* edit) {
    edit->installEventFilter(this);
}

// A line edit takes every undo and redo key for itself. It keeps them only while it has an edit
// to take back or make again; otherwise the keys undo and redo changes of the collection.
bool UndoHistory::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit == nullptr ||
        (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool undo_key = is_undo_key(*key);
    const bool redo_key = is_redo_key(*key);
    if (!undo_key && !redo_key)
        return false;
    const bool edit_has_it = undo_key ? edit->isUndoAvailable() : edit->isRedoAvailable();
    if (event->type() == QEvent::ShortcutOverride) {
        if (edit_has_it) {
            event->accept(); // the key goes to the edit
            return true;
        }
        event->ignore(); // the window's shortcut takes it
        return true;
    }
    if (redo_key && edit_has_it && !key->matches(QKeySequence::Redo)) {
        edit->redo(); // Ctrl+Y, which a line edit does not know
        return true;
    }
    return false;
}
