// Backup and restore of the whole collection as one zip file, checked after writing.

#include "transfer/collection_backup.h"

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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStorageInfo>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const QString kFormat = QStringLiteral("corvane-backup");
constexpr int kFormatVersion = 1;
const QString kManifestEntry = QStringLiteral("data/corvane-backup.json");
const QString kStoreEntry = QString::fromLatin1(Database::kDatabasePath);
const QString kImagesEntryPrefix = QStringLiteral("data/images/");
// The folder ImageManager keeps the pictures in, below the working directory.
const QString kImagesDir = QStringLiteral("data/images");
// ImageManager's hidden copies of a save in progress; never part of the collection.
const QString kStagingCopyPrefix = QStringLiteral(".~copy-");
constexpr int64_t kManifestLimit = 64 * 1024 * 1024;
constexpr int64_t kPermille = 1000;

// ---- the list of an archive ----

struct ListedFile {
    QString name; // the entry's name
    int64_t size = 0;
    QString sha256; // lower-case hex
    bool operator==(const ListedFile&) const = default;
};

struct Manifest {
    QDateTime created;
    int64_t covers = 0;
    ListedFile store;
    std::vector<ListedFile> pictures;
    bool operator==(const Manifest&) const = default;
};

QJsonObject to_json(const ListedFile& file) {
    return QJsonObject{{QStringLiteral("name"), file.name},
                       {QStringLiteral("size"), static_cast<qint64>(file.size)},
                       {QStringLiteral("sha256"), file.sha256}};
}

QByteArray manifest_bytes(const Manifest& manifest) {
    QJsonArray pictures;
    for (const ListedFile& picture : manifest.pictures)
        pictures.append(to_json(picture));
    const QJsonObject root{
        {QStringLiteral("format"), kFormat},
        {QStringLiteral("version"), kFormatVersion},
        {QStringLiteral("created"), manifest.created.toString(Qt::ISODate)},
        {QStringLiteral("covers"), static_cast<qint64>(manifest.covers)},
        {QStringLiteral("store"), to_json(manifest.store)},
        {QStringLiteral("pictures"), pictures},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

[[noreturn]] void not_a_backup(const QString& detail) {
    throw TransferError(QStringLiteral("Corvaneのバックアップではありません（%1）").arg(detail));
}

bool is_sha256(const QString& text) {
    if (text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

ListedFile listed_file(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    ListedFile file{object.value(QStringLiteral("name")).toString(),
                    static_cast<int64_t>(object.value(QStringLiteral("size")).toDouble(-1)),
                    object.value(QStringLiteral("sha256")).toString()};
    if (file.name.isEmpty() || file.size < 0 || !is_sha256(file.sha256))
        not_a_backup(QStringLiteral("一覧の項目が読めません"));
    return file;
}

Manifest parse_manifest(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        not_a_backup(QStringLiteral("一覧が読めません"));
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != kFormat)
        not_a_backup(QStringLiteral("形式の名前が違います"));
    if (root.value(QStringLiteral("version")).toInt() > kFormatVersion)
        throw TransferError(QStringLiteral("このバージョンより新しい形式のバックアップです"));
    Manifest manifest;
    manifest.created =
        QDateTime::fromString(root.value(QStringLiteral("created")).toString(), Qt::ISODate);
    manifest.covers = static_cast<int64_t>(root.value(QStringLiteral("covers")).toDouble(-1));
    if (manifest.covers < 0)
        not_a_backup(QStringLiteral("カバーの数がありません"));
    manifest.store = listed_file(root.value(QStringLiteral("store")));
    if (manifest.store.name != kStoreEntry)
        not_a_backup(QStringLiteral("データベースの名前が違います"));
    for (const QJsonValue& value : root.value(QStringLiteral("pictures")).toArray()) {
        ListedFile picture = listed_file(value);
        if (!picture.name.startsWith(kImagesEntryPrefix))
            throw TransferError(
                QStringLiteral("画像が画像フォルダーの外にあります: %1").arg(picture.name));
        manifest.pictures.push_back(std::move(picture));
    }
    return manifest;
}

// ---- entry names ----

// Why an entry's name could lead outside data/ when unpacked; nothing for a safe name.
std::optional<QString> name_problem(const QString& name) {
    if (name.startsWith(QLatin1Char('/')) ||
        (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter()))
        return QStringLiteral("絶対パスの項目があります");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("区切りに「\\」を使った項目があります");
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; }))
        return QStringLiteral("名前に制御文字を含む項目があります");
    QStringList parts = name.split(QLatin1Char('/'));
    if (name.endsWith(QLatin1Char('/')))
        parts.removeLast(); // a folder entry
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return QStringLiteral("「..」で上のフォルダーを指す項目があります");
        if (part.isEmpty() || part == QLatin1String("."))
            return QStringLiteral("名前の形が正しくない項目があります");
    }
    if (parts.size() < 2 || parts.first() != QLatin1String("data"))
        return QStringLiteral("dataフォルダーの外を指す項目があります");
    return std::nullopt;
}

void check_entry_names(const std::vector<ZipEntry>& entries) {
    QSet<QString> seen;
    for (const ZipEntry& entry : entries) {
        if (const auto problem = name_problem(entry.name))
            throw TransferError(QStringLiteral("%1: %2").arg(*problem, entry.name));
        if (entry.is_symlink)
            throw TransferError(QStringLiteral("リンクが含まれています: %1").arg(entry.name));
        if (entry.is_special)
            throw TransferError(
                QStringLiteral("通常のファイルでない項目があります: %1").arg(entry.name));
        if (seen.contains(entry.name))
            throw TransferError(QStringLiteral("同じ名前の項目が複数あります: %1").arg(entry.name));
        seen.insert(entry.name);
    }
}

// ---- files ----

QString hex_digest(QCryptographicHash& hash) {
    return QString::fromLatin1(hash.result().toHex());
}

// A step of a longer run: its own done/total becomes [first, first + share) of 1000.
Progress part_of(const Progress& whole, int64_t first, int64_t share) {
    if (!whole)
        return {};
    return [whole, first, share](int64_t done, int64_t total) {
        const int64_t scaled = total > 0 ? share * std::min(done, total) / total : share;
        return whole(first + scaled, kPermille);
    };
}

void write_all(QFile& file, const char* data, int64_t size) {
    if (file.write(data, size) != size)
        throw TransferError(
            QStringLiteral("%1 に書き込めません: %2").arg(file.fileName(), file.errorString()));
}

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

int64_t count_covers(sql::Connection& conn) {
    if (!table_exists(conn, "covers"))
        return 0;
    return conn.execAndGet("SELECT COUNT(*) FROM covers").getInt64();
}

// ---- checking a store copy ----

void require_columns(sql::Connection& conn, const char* table, const QStringList& needed) {
    const std::vector<QString> columns = table_columns(conn, QString::fromLatin1(table));
    for (const QString& column : needed)
        if (std::find(columns.begin(), columns.end(), column) == columns.end())
            throw TransferError(
                QStringLiteral(
                    "このバージョンでは開けない形式のデータベースです（%1 に %2 がありません）")
                    .arg(QString::fromLatin1(table), column));
}

// The layout must be one the store opens or converts: the tables it reads need the columns
// its conversions keep, and every header type must be one it knows.
void check_store_layout(sql::Connection& conn) {
    if (!table_exists(conn, "covers"))
        throw TransferError(QStringLiteral("データベースにカバーの表がありません"));
    require_columns(
        conn, "covers",
        {QStringLiteral("id"), QStringLiteral("image_path"), QStringLiteral("display_order")});
    const std::map<const char*, QStringList> optional_tables = {
        {"cover_fields",
         {QStringLiteral("cover_id"), QStringLiteral("header_id"), QStringLiteral("value")}},
        {"cover_states",
         {QStringLiteral("cover_id"), QStringLiteral("state_type"), QStringLiteral("quantity")}},
        {"settings", {QStringLiteral("key"), QStringLiteral("value")}},
        {"table_headers",
         {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("field_type"),
          QStringLiteral("display_order"), QStringLiteral("is_default"),
          QStringLiteral("is_system"), QStringLiteral("is_required"),
          QStringLiteral("is_visible")}},
    };
    for (const auto& [table, columns] : optional_tables)
        if (table_exists(conn, table))
            require_columns(conn, table, columns);
    if (table_exists(conn, "table_headers") &&
        conn.execAndGet("SELECT COUNT(*) FROM table_headers "
                        "WHERE field_type IS NULL OR field_type NOT IN ('text', 'number')")
                .getInt64() > 0)
        throw TransferError(QStringLiteral("データベースに知らない種類のヘッダーがあります"));
}

// Integrity check and layout of an unpacked store; gives its number of covers.
int64_t check_store_file(const QString& path) {
    try {
        sql::Connection conn(QFile::encodeName(path).toStdString(), sql::OPEN_READWRITE);
        QStringList findings;
        {
            sql::Statement check(conn, "PRAGMA integrity_check");
            while (check.executeStep())
                findings << QString::fromStdString(check.getColumn(0).getString());
        }
        if (findings != QStringList{QStringLiteral("ok")})
            throw TransferError(QStringLiteral("データベースが壊れています: %1")
                                    .arg(findings.mid(0, 5).join(QStringLiteral("; "))));
        check_store_layout(conn);
        const int64_t covers = count_covers(conn);
        conn.close();
        return covers;
    } catch (const StoreError& error) {
        throw TransferError(
            QStringLiteral("データベースが壊れています: %1").arg(QString::fromUtf8(error.what())));
    }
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

// ---- checking an archive ----

// Unpacks an entry to `target` (or only reads it when `target` is empty) and checks it against
// its listed size and checksum.
void check_entry(const ZipReader& reader, const ZipEntry& entry, const ListedFile& listed,
                 const QString& target, const Progress& progress, int64_t& done, int64_t total) {
    if (entry.size != listed.size)
        throw TransferError(QStringLiteral("大きさが一覧と合いません: %1").arg(entry.name));
    QFile file(target);
    if (!target.isEmpty()) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw TransferError(
                QStringLiteral("%1 に書き込めません: %2").arg(target, file.errorString()));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int64_t size = 0;
    reader.read(entry, [&](const char* data, int64_t length) {
        hash.addData(QByteArrayView(data, length));
        if (file.isOpen())
            write_all(file, data, length);
        size += length;
        done += length;
        report_progress(progress, done, total);
    });
    if (file.isOpen() && !file.flush())
        throw TransferError(
            QStringLiteral("%1 に書き込めません: %2").arg(target, file.errorString()));
    if (size != listed.size || hex_digest(hash) != listed.sha256)
        throw TransferError(QStringLiteral("内容が一覧と合いません: %1").arg(entry.name));
}

void require_free_space(const QString& folder, int64_t needed) {
    const QStorageInfo storage(folder);
    const int64_t available = storage.bytesAvailable();
    if (storage.isValid() && available >= 0 && available < needed)
        throw TransferError(QStringLiteral("空き容量が足りません（必要: %1、空き: %2）")
                                .arg(format_size(needed), format_size(available)));
}

// Checks an archive against its own list, entry by entry, and unpacks the store (it must be
// opened to be checked) to folder/database.db and, with `unpack_pictures`, the pictures to
// folder/images. Gives the list.
Manifest check_archive(const QString& archive_path, const QString& folder, bool unpack_pictures,
                       const Progress& progress) {
    const ZipReader reader(archive_path);
    const std::vector<ZipEntry> entries = reader.entries();
    check_entry_names(entries);

    std::map<QString, const ZipEntry*> files;
    for (const ZipEntry& entry : entries)
        if (!entry.is_directory)
            files[entry.name] = &entry;
    const auto manifest_entry = files.find(kManifestEntry);
    if (manifest_entry == files.end())
        not_a_backup(QStringLiteral("一覧がありません"));
    const Manifest manifest =
        parse_manifest(reader.read_all(*manifest_entry->second, kManifestLimit));

    const auto store_entry = files.find(kStoreEntry);
    if (store_entry == files.end())
        throw TransferError(QStringLiteral("データベースが含まれていません"));
    QSet<QString> expected{kManifestEntry, kStoreEntry};
    int64_t total = manifest.store.size;
    for (const ListedFile& picture : manifest.pictures) {
        if (expected.contains(picture.name))
            throw TransferError(
                QStringLiteral("一覧に同じ画像が複数あります: %1").arg(picture.name));
        if (files.find(picture.name) == files.end())
            throw TransferError(QStringLiteral("画像が足りません: %1").arg(picture.name));
        expected.insert(picture.name);
        total += picture.size;
    }
    for (const auto& [name, entry] : files)
        if (!expected.contains(name))
            throw TransferError(QStringLiteral("一覧にない項目があります: %1").arg(name));
    require_free_space(folder, unpack_pictures ? total : manifest.store.size);

    int64_t done = 0;
    const QString store_path = QDir(folder).filePath(QStringLiteral("database.db"));
    check_entry(reader, *store_entry->second, manifest.store, store_path, progress, done, total);
    if (check_store_file(store_path) != manifest.covers)
        throw TransferError(QStringLiteral("カバーの数が一覧と合いません"));

    const QDir images(QDir(folder).filePath(QStringLiteral("images")));
    if (unpack_pictures && !QDir().mkpath(images.path()))
        throw TransferError(QStringLiteral("%1 を作成できません").arg(images.path()));
    for (const ListedFile& picture : manifest.pictures) {
        const QString target = unpack_pictures
                                   ? images.filePath(picture.name.mid(kImagesEntryPrefix.size()))
                                   : QString();
        check_entry(reader, *files.at(picture.name), picture, target, progress, done, total);
    }
    return manifest;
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
