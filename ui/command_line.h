#pragma once
// The program's command line: its options, read before anything needs a display, the usage
// text, and the folder the collection lives in.

#include <QString>
#include <QStringList>

#include <optional>

struct CommandLine {
    enum class Action { OpenWindow, ShowHelp, ShowVersion, Backup, Refuse };

    Action action = Action::OpenWindow;
    // The folder whose data/ holds the collection; empty for the working directory.
    QString folder;
    // The backup's file. With a folder it is made absolute first, so that it still names the
    // file relative to where the command was started.
    QString backup_file;
    // Why the command line is refused (action Refuse).
    QString problem;
};

// Reads the arguments; the first is the program. Qt's own options (-platform, -style, ...)
// are left for the application object.
CommandLine parse_command_line(const QStringList& arguments);

// The usage: every option of the program with what it does.
QString usage_text();

// "Corvane 1.0.2".
QString version_text();

// The user's own data folder: AppDataLocation, ~/.local/share/corvane unless XDG_DATA_HOME says
// otherwise (the entry names the application "corvane" before it asks).
QString user_data_folder();

// Makes the folder when it is missing and makes it the working directory, so that the
// collection is its data/. Returns the reason when that is not possible.
std::optional<QString> enter_collection_folder(const QString& folder);
