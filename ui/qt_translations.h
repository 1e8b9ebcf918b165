#pragma once
// Qt's own texts in Japanese: the standard buttons of message boxes and button boxes, and Qt's
// file dialogs. Every text of the program is Japanese, so they are loaded whatever the locale.

#include <QString>

class QCoreApplication;

// The folder where Qt keeps its translations on this system.
QString qt_translations_folder();

// Loads qtbase_ja.qm from folder into app. When the file is missing or unreadable the program
// goes on with Qt's English texts: one line on standard error says so and false is returned.
bool install_qt_translations(QCoreApplication& app,
                             const QString& folder = qt_translations_folder());
