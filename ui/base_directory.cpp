// Where the program finds its assets.

#include "ui/base_directory.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString& directory_override() {
    static QString path;
    return path;
}

bool holds_assets(const QString& folder) {
    return !folder.isEmpty() && QDir(folder).exists(QStringLiteral("assets"));
}

QString executable_folder() {
    // applicationDirPath() needs the application object.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

} // namespace

QString base_directory() {
    if (!directory_override().isEmpty())
        return directory_override();
    const QString beside_executable = executable_folder();
    if (holds_assets(beside_executable))
        return beside_executable;
    // An installed program, also one unpacked or installed under another prefix: the data
    // folder relative to the program's own folder, then the one the build was configured for.
    if (!beside_executable.isEmpty()) {
        const QString relative = QDir::cleanPath(beside_executable + QLatin1Char('/') +
                                                 QStringLiteral(CORVANE_DATA_DIR_FROM_BINARY_DIR));
        if (holds_assets(relative))
            return relative;
    }
    const QString installed = QStringLiteral(CORVANE_DATA_DIR);
    if (holds_assets(installed))
        return installed;
    return QStringLiteral(CORVANE_SOURCE_DIR);
}

void set_base_directory_for_testing(const QString& path) {
    directory_override() = path;
}

QString asset_path(const QString& relative) {
    return base_directory() + QLatin1Char('/') + relative;
}
