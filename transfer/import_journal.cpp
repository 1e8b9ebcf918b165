// The journal of a CSV import, and the removal of the copies an import that died left.
#include "transfer/import_journal.h"

#include "modules/database.h"
#include "transfer/transfer_support.h"
#include "transfer/work_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const QString kImageFolder = QStringLiteral("data/images");

// One stored path a line, percent-encoded: a picture's extension is kept as the source file
// had it and may hold any character.
QByteArray journal_line(const QString& stored_path) {
    return stored_path.toUtf8().toPercentEncoding() + '\n';
}

QStringList noted_paths(const QString& journal) {
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly))
        throw TransferError(QStringLiteral("%1 を読めません: %2").arg(journal, file.errorString()));
    QStringList paths;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            paths << QString::fromUtf8(QByteArray::fromPercentEncoding(line));
    return paths;
}

// Only a copy directly in the image folder is ever removed, whatever a journal says.
bool is_picture_copy(const QString& path) {
    const QFileInfo info(path);
    return info.path() == kImageFolder && !info.fileName().isEmpty() &&
           info.fileName() != QLatin1String(".") && info.fileName() != QLatin1String("..");
}

// Removes the noted pictures that no cover names: those of an import that did not commit.
int remove_unclaimed(const QStringList& paths) {
    sql::Connection conn(Database::kDatabasePath, sql::OPEN_READWRITE);
    conn.setBusyTimeout(Database::kBusyTimeoutMs);
    sql::Statement named(conn, "SELECT 1 FROM covers WHERE image_path = ? LIMIT 1");
    int removed = 0;
    for (const QString& path : paths) {
        if (!is_picture_copy(path))
            continue;
        named.bind(1, path.toStdString());
        const bool claimed = named.executeStep();
        named.reset();
        const fs::path file(QFile::encodeName(path).toStdString());
        std::error_code error;
        if (claimed || !fs::is_regular_file(fs::symlink_status(file, error)))
            continue;
        if (fs::remove(file, error))
            ++removed;
    }
    return removed;
}

} // namespace

ImportJournal::ImportJournal() {
    m_fd =
        create_locked_work_file(QString::fromLatin1(Database::kDataDir), QStringLiteral("import"),
                                QStringLiteral("インポートの記録"), m_path);
}

ImportJournal::~ImportJournal() {
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

void ImportJournal::note(const QString& stored_path) {
    write_all_bytes(m_fd, journal_line(stored_path), m_path);
}

QStringList clean_up_interrupted_imports() {
    QStringList lines;
    const QFileInfoList journals =
        QDir(QString::fromLatin1(Database::kDataDir))
            .entryInfoList({QStringLiteral(".corvane-import-*")},
                           QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& journal : journals) {
        if (journal.isSymLink() || is_work_locked(journal.filePath()))
            continue;
        try {
            const int removed = remove_unclaimed(noted_paths(journal.filePath()));
            if (!QFile::remove(journal.filePath()))
                throw TransferError(QStringLiteral("削除できません"));
            if (removed > 0)
                lines << QStringLiteral("前回のインポートが途中で止まっていたため、"
                                        "取り込まれなかった画像 %1件を削除しました")
                             .arg(removed);
        } catch (...) {
            lines << QStringLiteral("前回のインポートの記録 %1 を片付けられませんでした: %2")
                         .arg(journal.filePath(), current_exception_text());
        }
    }
    return lines;
}
