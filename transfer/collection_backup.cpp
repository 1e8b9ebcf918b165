// Backup and restore of the whole collection as one zip file: writing and verifying a backup,
// the --backup command, staging a checked backup and swapping it in. The archive's format and
// its check are in backup_archive.

#include "transfer/collection_backup.h"

#include "transfer/backup_archive.h"

#include "modules/database.h"
#include "modules/diagnostics.h"
#include "modules/picture_paths.h"
#include "transfer/restore_journal.h"
#include "transfer/transfer_faults.h"
#include "transfer/zip_archive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace backup_archive;

namespace {

struct PictureFile {
    QString path; // below the working directory
    ListedFile listed;
};

// Every file of the image folder, its subfolders included, by name.
std::vector<PictureFile> list_picture_files() {
    std::vector<PictureFile> pictures;
    const QDir images(QFileInfo(kImagesDir).absoluteFilePath());
    if (!images.exists())
        return pictures;
    QDirIterator it(kImagesDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(kStagingCopyPrefix))
            continue;
        pictures.push_back(PictureFile{
            path, ListedFile{kImagesEntryPrefix +
                                 images.relativeFilePath(it.fileInfo().absoluteFilePath()),
                             it.fileInfo().size(), QString()}});
    }
    std::sort(pictures.begin(), pictures.end(),
              [](const auto& a, const auto& b) { return a.listed.name < b.listed.name; });
    return pictures;
}

// Size and checksum of a file as it is now; `read_so_far` counts bytes for the report.
ListedFile checksum_file(const QString& path, const QString& name, const Progress& progress,
                         int64_t& read_so_far, int64_t total) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TransferError(QStringLiteral("%1 を読めません: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    int64_t size = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            throw TransferError(
                QStringLiteral("%1 を読めません: %2").arg(path, file.errorString()));
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), got));
        size += got;
        read_so_far += got;
        report_progress(progress, read_so_far, total);
    }
    return ListedFile{name, size, hex_digest(hash)};
}

// A backup written into the image folder would take in its own work files.
bool is_inside_images(const QFileInfo& target) {
    const QString images = QFileInfo(kImagesDir).canonicalFilePath();
    const QString folder = target.absoluteDir().canonicalPath();
    return !images.isEmpty() && (folder == images || folder.startsWith(images + QLatin1Char('/')));
}

// A picture path the restored store would follow out of the image folder ("../x", an absolute
// path elsewhere, "data/database.db") is cleared, so that no later delete or replacement of
// the cover can reach that file. The unpacked image folder holds no links, so the path's text
// says where it leads. Gives the number of covers that lost such a path.
int64_t clear_outside_picture_paths(const QString& store_path) {
    try {
        sql::Connection conn(QFile::encodeName(store_path).toStdString(), sql::OPEN_READWRITE);
        std::vector<int64_t> outside;
        {
            sql::Statement query(conn, "SELECT id, image_path FROM covers "
                                       "WHERE image_path IS NOT NULL AND image_path <> ''");
            while (query.executeStep()) {
                const QString path = QString::fromStdString(query.getColumn(1).getString());
                if (!lies_inside_lexically(path, kImagesDir))
                    outside.push_back(query.getColumn(0).getInt64());
            }
        }
        write_transaction(conn, [&] {
            sql::Statement clear(conn, "UPDATE covers SET image_path = NULL WHERE id = ?");
            for (const int64_t id : outside) {
                clear.bind(1, id);
                clear.exec();
                clear.reset();
            }
        });
        conn.close();
        return static_cast<int64_t>(outside.size());
    } catch (const StoreError& error) {
        throw TransferError(
            QStringLiteral("データベースが壊れています: %1").arg(QString::fromUtf8(error.what())));
    }
}

// ---- swapping ----

fs::path fs_path(const QString& path) {
    return fs::path(QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString());
}

// Puts the previous collection back after a failed step. When even that fails, the journal
// and the staging folder, which holds the previous files, stay for the next start to try again,
// and the error is no TransferError: the collection is not usable as it stands.
void undo_swap(StagedBackup& staged, std::unique_ptr<RestoreJournal>& journal) {
    if (!journal)
        return; // nothing was moved
    try {
        RestoreJournal::roll_back(journal->moves());
        journal->remove();
    } catch (const TransferError& error) {
        staged.keep_folder();
        throw std::runtime_error(
            QStringLiteral("復元を元に戻せませんでした: %1（復元前のファイルは %2 にあります）")
                .arg(error.reason(), QDir::toNativeSeparators(staged.folder()))
                .toStdString());
    }
    journal.reset();
}

} // namespace

QString proposed_backup_name(const QDateTime& when) {
    return QStringLiteral("corvane-backup-%1.zip")
        .arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

int64_t count_pictures() {
    return static_cast<int64_t>(list_picture_files().size());
}

BackupSummary write_backup(sql::Connection& store, const QString& archive_path,
                           const Progress& progress) {
    const QFileInfo target(archive_path);
    if (!target.absoluteDir().exists())
        throw TransferError(
            QStringLiteral("保存先のフォルダーがありません: %1").arg(target.absolutePath()));
    if (target.isDir())
        throw TransferError(QStringLiteral("同じ名前のフォルダーがあります: %1").arg(archive_path));
    if (is_inside_images(target))
        throw TransferError(QStringLiteral("画像フォルダーの中には保存できません"));
    remove_abandoned_work(target.absolutePath(), QStringLiteral("backup"));
    // Beside the target, so that the finished archive takes its name by a rename.
    const WorkFolder work(target.absolutePath(), QStringLiteral("backup"));

    Manifest manifest;
    manifest.created = QDateTime::currentDateTime();
    const QString store_copy = work.filePath(QStringLiteral("database.db"));
    copy_store(store, store_copy);
    transfer_step("backup.store-copied");
    std::vector<PictureFile> pictures = list_picture_files();
    int64_t total = QFileInfo(store_copy).size();
    for (const PictureFile& picture : pictures)
        total += picture.listed.size;

    // Checksums of the originals: 0-30 %.
    const Progress hashing = part_of(progress, 0, 300);
    int64_t read_so_far = 0;
    manifest.store = checksum_file(store_copy, kStoreEntry, hashing, read_so_far, total);
    for (PictureFile& picture : pictures) {
        picture.listed =
            checksum_file(picture.path, picture.listed.name, hashing, read_so_far, total);
        manifest.pictures.push_back(picture.listed);
    }
    {
        sql::Connection copy(QFile::encodeName(store_copy).toStdString(), sql::OPEN_READONLY);
        manifest.covers = count_covers(copy);
    }

    // Writing: 30-65 %.
    const QString written = work.filePath(QStringLiteral("backup.zip"));
    const QByteArray list = manifest_bytes(manifest);
    {
        ZipWriter writer(written);
        writer.add_bytes(kManifestEntry, list, true);
        writer.add_file(kStoreEntry, store_copy, true);
        for (const PictureFile& picture : pictures)
            writer.add_file(picture.listed.name, picture.path, false);
        writer.close(part_of(progress, 300, 350));
    }
    transfer_step("backup.archive-written");

    // Verifying the archive as written: 65-100 %.
    const QString verify_folder = work.filePath(QStringLiteral("verify"));
    QDir().mkpath(verify_folder);
    try {
        if (!(check_archive(written, verify_folder, false, part_of(progress, 650, 350)) ==
              parse_manifest(list)))
            throw TransferError(QStringLiteral("書き込んだ一覧が元と合いません"));
    } catch (const TransferError& error) {
        throw TransferError(QStringLiteral("書き込んだバックアップの確認で問題が見つかりました: %1")
                                .arg(error.reason()));
    }
    if (!sync_file(written))
        throw TransferError(QStringLiteral("%1 に書き込めません").arg(archive_path));
    transfer_step("backup.verified");

    std::error_code error;
    fs::rename(fs_path(written), fs_path(archive_path), error);
    if (error)
        throw TransferError(
            QStringLiteral("%1 に保存できません: %2")
                .arg(archive_path, QString::fromLocal8Bit(error.message().c_str())));
    transfer_step("backup.renamed");
    return BackupSummary{archive_path, manifest.covers,
                         static_cast<int64_t>(manifest.pictures.size()),
                         QFileInfo(archive_path).size()};
}

int run_backup_command(const QString& archive_path) {
    try {
        const QString store = QString::fromLatin1(Database::kDatabasePath);
        if (restore_is_pending())
            throw TransferError(QStringLiteral("復元の途中のコレクションです。Corvaneを一度起動"
                                               "すると、途中で止まった復元が元に戻ります"));
        if (!QFileInfo(store).isFile())
            throw TransferError(QStringLiteral("このフォルダーにコレクションがありません（%1）")
                                    .arg(QDir::current().filePath(store)));
        // Read-only: a backup never changes the collection, whatever its layout.
        sql::Connection conn(Database::kDatabasePath, sql::OPEN_READONLY);
        conn.setBusyTimeout(5000);
        const BackupSummary summary = write_backup(conn, archive_path);
        print_line(QStringLiteral("バックアップを作成しました: %1（カバー %2件、画像 %3件、%4）")
                       .arg(summary.path)
                       .arg(summary.covers)
                       .arg(summary.pictures)
                       .arg(format_size(summary.bytes)));
        return 0;
    } catch (...) {
        print_error_line(
            QStringLiteral("バックアップを作成できませんでした: %1").arg(current_exception_text()));
        return 1;
    }
}

// ---- restoring ----

StagedBackup::StagedBackup()
    : m_dir(QDir(QString::fromLatin1(Database::kDataDir)).absolutePath(),
            QStringLiteral("restore")) {}

QString StagedBackup::store_path() const {
    return m_dir.filePath(QStringLiteral("database.db"));
}

QString StagedBackup::images_path() const {
    return m_dir.filePath(QStringLiteral("images"));
}

std::unique_ptr<StagedBackup> StagedBackup::stage(const QString& archive_path,
                                                  const Progress& progress) {
    if (!QFileInfo(archive_path).isFile())
        throw TransferError(QStringLiteral("ファイルが見つかりません: %1").arg(archive_path));
    // Inside data/, so that the swap is a rename on one file system.
    if (!QDir().mkpath(QString::fromLatin1(Database::kDataDir)))
        throw TransferError(QStringLiteral("dataフォルダーを作成できません"));
    std::unique_ptr<StagedBackup> staged(new StagedBackup());
    const Manifest manifest = check_archive(archive_path, staged->folder(), true, progress);
    staged->m_info = BackupInfo{manifest.created, manifest.covers,
                                static_cast<int64_t>(manifest.pictures.size()),
                                clear_outside_picture_paths(staged->store_path())};
    transfer_step("restore.staged");
    return staged;
}

void swap_in_backup(StagedBackup& staged, const std::function<void()>& close_store,
                    const std::function<void()>& open_store) {
    try {
        close_store();
    } catch (...) {
        const QString reason = current_exception_text();
        open_store();
        throw TransferError(QStringLiteral("データベースを閉じられませんでした: %1").arg(reason));
    }

    std::unique_ptr<RestoreJournal> journal;
    try {
        QDir().mkpath(QDir(staged.folder()).filePath(QStringLiteral("previous")));
        journal = std::make_unique<RestoreJournal>(staged.folder(), swap_moves(staged.folder()));
        transfer_step("restore.journal-written");
        make_moves(journal->moves());
    } catch (...) {
        const QString reason = current_exception_text();
        undo_swap(staged, journal);
        open_store();
        throw TransferError(QStringLiteral("ファイルを入れ替えられませんでした: %1").arg(reason));
    }

    try {
        open_store();
        transfer_step("restore.reopened");
        // From here the restore stands, crash or not.
        journal->remove();
    } catch (...) {
        const QString reason = current_exception_text();
        try {
            close_store();
        } catch (...) {
            // Its connection closes with the objects that open_store makes anew.
        }
        undo_swap(staged, journal);
        open_store();
        throw TransferError(
            QStringLiteral("復元したコレクションを開けませんでした: %1").arg(reason));
    }
    transfer_step("restore.journal-removed");
}
