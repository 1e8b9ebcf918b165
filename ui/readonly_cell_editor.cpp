// The cover table's cell delegate, which never writes back.

#include "ui/readonly_cell_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

QString display_text(const QModelIndex& index) {
    return index.data(Qt::DisplayRole).toString();
}

} // namespace

QWidget* ReadOnlyCellEditor::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const {
    // The parent passed in owns the editor. The text is set and selected here already, so the
    // editor is ready to copy from even before setEditorData fills it the same way.
    auto* editor = new QLineEdit(parent);
    editor->setReadOnly(true);
    editor->setText(display_text(index));
    editor->selectAll();
    // A custom policy with nothing connected: a right click opens no menu.
    editor->setContextMenuPolicy(Qt::CustomContextMenu);
    return editor;
}

void ReadOnlyCellEditor::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(display_text(index));
        line->selectAll();
    }
}

// The base class would write the editor's text into the model here when the editor is committed.
// The empty body is what keeps the cells unchanged, so it must stay overridden.
void ReadOnlyCellEditor::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

// Returning true reports the key as handled. Modifiers are compared for equality, so Ctrl+Shift+C
// is not taken. The base version, which toggles checkable cells, is not called.
bool ReadOnlyCellEditor::editorEvent(QEvent* event, QAbstractItemModel*,
                                     const QStyleOptionViewItem&, const QModelIndex& index) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_C || key->modifiers() != Qt::ControlModifier)
        return false;
    const QString text = display_text(index);
    // An empty cell leaves the clipboard's contents alone.
    if (text.isEmpty())
        return false;
    QApplication::clipboard()->setText(text);
    return true;
}
