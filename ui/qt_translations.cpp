// Loading Qt's own Japanese texts.

#include "ui/qt_translations.h"

#include "modules/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

const QString kQtBaseJapanese = QStringLiteral("qtbase_ja.qm");

} // namespace

QString qt_translations_folder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool install_qt_translations(QCoreApplication& app, const QString& folder) {
    // Owned by the application, which reads from it for as long as it runs.
    auto* translator = new QTranslator(&app);
    const QString file = QDir(folder).filePath(kQtBaseJapanese);
    if (!translator->load(file) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        print_error_line(
            QStringLiteral("Qtの日本語訳を読み込めません（%1）。標準のボタンとファイルダイアログは"
                           "英語で表示されます。Debianではqt6-translations-l10nを入れてください。")
                .arg(file));
        return false;
    }
    return true;
}
