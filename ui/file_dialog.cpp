// The one way to the file dialogs, with a seam for the tests.

#include "ui/file_dialog.h"

#include <QDir>
#include <QFileDialog>

namespace {

// Names are used up from the front while requests gather at the back of asked, so both keep the
// order of the calls.
struct AnsweringState {
    bool on = false;
    std::deque<QString> names;
    std::vector<FileDialog::Asked> asked;
};

// One object for the whole program, made at first use; answer and the test methods all reach it
// here.
AnsweringState& answering() {
    static AnsweringState state;
    return state;
}

// Returned by reference, because set_start_folder writes through it.
QString& start_folder_setting() {
    static QString folder;
    return folder;
}

// Where a dialog opens when its caller names no folder.
QString folder_or_start(const QString& directory) {
    return directory.isEmpty() ? FileDialog::start_folder() : directory;
}

} // namespace

// False leaves name untouched and tells the caller to show the real dialog; true means name is the
// final result, even when empty.
bool FileDialog::answer(const QString& caption, const QString& directory, const QString& filter,
                        QString& name) {
    AnsweringState& state = answering();
    if (!state.on)
        return false;
    // Records the folder as the caller gave it, before folder_or_start fills in an empty one.
    state.asked.push_back(Asked{caption, directory, filter});
    // With one name queued, a second request finds the queue empty and so reads as a cancel.
    name.clear();
    if (!state.names.empty()) {
        name = state.names.front();
        state.names.pop_front();
    }
    return true;
}

QString FileDialog::getOpenFileName(QWidget* parent, const QString& caption,
                                    const QString& directory, const QString& filter) {
    QString name;
    if (answer(caption, directory, filter, name))
        return name;
    return QFileDialog::getOpenFileName(parent, caption, folder_or_start(directory), filter);
}

QString FileDialog::getSaveFileName(QWidget* parent, const QString& caption,
                                    const QString& directory, const QString& filter) {
    QString name;
    if (answer(caption, directory, filter, name))
        return name;
    return QFileDialog::getSaveFileName(parent, caption, folder_or_start(directory), filter);
}

QString FileDialog::start_folder() {
    const QString& folder = start_folder_setting();
    // Until a folder is set, the working directory is read anew at each call, so a later change of
    // it shows.
    return folder.isEmpty() ? QDir::currentPath() : folder;
}

void FileDialog::set_start_folder(const QString& folder) {
    start_folder_setting() = folder;
}

// Switching either way drops queued names and recorded requests, so names must be queued after
// this call.
void FileDialog::setAnsweringMode(bool on) {
    AnsweringState& state = answering();
    state.on = on;
    state.names.clear();
    state.asked.clear();
}

void FileDialog::setNextFileName(const QString& name) {
    answering().names.push_back(name);
}

// The swap leaves the record empty: the next call returns only requests made since this one.
std::vector<FileDialog::Asked> FileDialog::takeAsked() {
    std::vector<Asked> asked;
    asked.swap(answering().asked);
    return asked;
}
