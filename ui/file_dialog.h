#pragma once
// The one place through which windows ask for a file. The real program shows Qt's own file
// dialogs; a test switches to answering mode, in which each request takes the next queued
// name (an empty name is a cancel) and is recorded.

#include <QString>

#include <deque>
#include <vector>

class QWidget;

class FileDialog {
public:
    struct Asked {
        QString caption;
        QString directory;
        QString filter;
    };

    // The chosen file's path, or an empty text when the user cancelled.
    static QString getOpenFileName(QWidget* parent, const QString& caption,
                                   const QString& directory, const QString& filter);
    static QString getSaveFileName(QWidget* parent, const QString& caption,
                                   const QString& directory, const QString& filter);

    // The folder a dialog opens in when its caller names none, and the one the データ page
    // proposes: the folder Corvane was started from, also after --dir or --user-data made the
    // collection's folder the working directory (a menu start would otherwise offer the hidden
    // ~/.local/share/corvane for pictures and backups). The working directory until set.
    static QString start_folder();
    static void set_start_folder(const QString& folder);

    static void setAnsweringMode(bool on);
    static void setNextFileName(const QString& name);
    static std::vector<Asked> takeAsked();

private:
    static bool answer(const QString& caption, const QString& directory, const QString& filter,
                       QString& name);
};
