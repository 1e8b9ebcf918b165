// The backup archive's list and the complete check of an archive (see backup_archive.h).

#include "transfer/backup_archive.h"

#include "modules/picture_paths.h"
#include "transfer/transfer_faults.h"
#include "transfer/zip_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStorageInfo>
#include <QStringList>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace backup_archive {

// Written by manifest_bytes and compared exactly by parse_manifest, so changing it makes every
// archive written with the old name unreadable.
const QString kFormat = QStringLiteral("corvane-backup");
constexpr int kFormatVersion = 1;
// 64 MiB, the cap check_archive passes when it reads the list, which is held in memory as a whole,
// unlike the store and pictures, which check_entry reads in pieces.
constexpr int64_t kManifestLimit = 64 * 1024 * 1024;
constexpr int64_t kPermille = 1000;

// The keys here are the ones listed_file reads back, so both must change together. The cast picks
// QJsonValue's qint64 constructor; where int64_t is a long, passing it uncast would be ambiguous.
QJsonObject to_json(const ListedFile& file) {
    return QJsonObject{{QStringLiteral("name"), file.name},
                       {QStringLiteral("size"), static_cast<qint64>(file.size)},
                       {QStringLiteral("sha256"), file.sha256}};
}

// The writing half of parse_manifest: each key set here is looked up there under the same
// spelling. ISODate drops milliseconds, so the creation time comes back only to the second.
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

// Marked noreturn so that callers can go on to use the value they have just tested, without a
// return after the call.
[[noreturn]] void not_a_backup(const QString& detail) {
    throw TransferError(QStringLiteral("Corvaneのバックアップではありません（%1）").arg(detail));
}

// Accepts exactly 64 lowercase hex digits. Uppercase is refused because check_entry compares the
// listed text directly with hex_digest, whose toHex output is lowercase.
bool is_sha256(const QString& text) {
    if (text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// A missing key or a value of the wrong type doesn't fail by itself: it turns into an empty string
// or the default -1, and the test below refuses both. A value that isn't an object becomes an
// empty object and ends the same way. A size of 0 is allowed.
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
    // The format name is tested before the version, so a foreign JSON file is reported as not
    // being a backup rather than as a newer one.
    if (root.value(QStringLiteral("format")).toString() != kFormat)
        not_a_backup(QStringLiteral("形式の名前が違います"));
    if (root.value(QStringLiteral("version")).toInt() > kFormatVersion)
        throw TransferError(QStringLiteral("このバージョンより新しい形式のバックアップです"));
    Manifest manifest;
    // A date that can't be read leaves `created` invalid and doesn't stop the parse, unlike the
    // cover count below.
    manifest.created =
        QDateTime::fromString(root.value(QStringLiteral("created")).toString(), Qt::ISODate);
    // The default -1 tells an absent count from a real count of 0, which is valid for an empty
    // store.
    manifest.covers = static_cast<int64_t>(root.value(QStringLiteral("covers")).toDouble(-1));
    if (manifest.covers < 0)
        not_a_backup(QStringLiteral("カバーの数がありません"));
    manifest.store = listed_file(root.value(QStringLiteral("store")));
    if (manifest.store.name != kStoreEntry)
        not_a_backup(QStringLiteral("データベースの名前が違います"));
    for (const QJsonValue& value : root.value(QStringLiteral("pictures")).toArray()) {
        ListedFile picture = listed_file(value);
        // check_archive cuts this prefix off by its length to get the path below the images
        // folder, so a name without it must not get that far.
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
    // Catches both "/x" and drive forms such as "C:/x" or "C:x". The size test keeps name[1] in
    // range for names of one character.
    if (name.startsWith(QLatin1Char('/')) ||
        (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter()))
        return QStringLiteral("絶対パスの項目があります");
    // Windows also treats a backslash as a separator, so a name like "data\..\x" would get past
    // the split on "/" below as a single harmless-looking part.
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("区切りに「\\」を使った項目があります");
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; }))
        return QStringLiteral("名前に制御文字を含む項目があります");
    // "data/images/" splits into "data", "images" and an empty part; only that last empty part is
    // dropped. An empty part elsewhere, as in "data//a.png", is still refused below, and so is an
    // empty name.
    QStringList parts = name.split(QLatin1Char('/'));
    if (name.endsWith(QLatin1Char('/')))
        parts.removeLast(); // a folder entry
    for (const QString& part : parts) {
        // Compares whole parts, so a file name that merely contains two dots, such as "a..b.png",
        // passes.
        if (part == QLatin1String(".."))
            return QStringLiteral("「..」で上のフォルダーを指す項目があります");
        if (part.isEmpty() || part == QLatin1String("."))
            return QStringLiteral("名前の形が正しくない項目があります");
    }
    // At least one name is needed below data, so "data" alone is refused too.
    if (parts.size() < 2 || parts.first() != QLatin1String("data"))
        return QStringLiteral("dataフォルダーの外を指す項目があります");
    return std::nullopt;
}

// Covers folder entries as well as files. check_archive calls it before it writes anything and
// before it builds its map by name, where a repeated name would silently replace the earlier
// entry.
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
    // An empty callback stays empty, so code that tests for one still sees that no progress is
    // wanted.
    if (!whole)
        return {};
    return [whole, first, share](int64_t done, int64_t total) {
        // With first 200 and share 300, 50 of 200 done gives 200 + 300 * 50 / 200 = 275 of 1000.
        // The min keeps an overshooting step inside its share, and a total of 0 counts as
        // finished, which also avoids dividing by zero.
        const int64_t scaled = total > 0 ? share * std::min(done, total) / total : share;
        return whole(first + scaled, kPermille);
    };
}

// A short write counts as a failure. QFile buffers, so a full disk may show up only at a later
// flush, which check_entry does for that reason.
void write_all(QFile& file, const char* data, int64_t size) {
    if (file.write(data, size) != size)
        throw TransferError(
            QStringLiteral("%1 に書き込めません: %2").arg(file.fileName(), file.errorString()));
}
int64_t count_covers(sql::Connection& conn) {
    if (!table_exists(conn, "covers"))
        return 0;
    return conn.execAndGet("SELECT COUNT(*) FROM covers").getInt64();
}

// ---- checking a store copy ----

void require_columns(sql::Connection& conn, const char* table, const QStringList& needed) {
    // Only missing columns matter; extra ones are ignored.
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
    // A table that is absent passes, but one that is present must have all its listed columns. The
    // map is only walked, never searched, so keys compared by pointer do no harm.
    for (const auto& [table, columns] : optional_tables)
        if (table_exists(conn, table))
            require_columns(conn, table, columns);
    // NULL needs its own test: in SQL, NULL NOT IN (...) is NULL rather than true, so such rows
    // would otherwise not be counted.
    if (table_exists(conn, "table_headers") &&
        conn.execAndGet("SELECT COUNT(*) FROM table_headers "
                        "WHERE field_type IS NULL OR field_type NOT IN ('text', 'number')")
                .getInt64() > 0)
        throw TransferError(QStringLiteral("データベースに知らない種類のヘッダーがあります"));
}

// Integrity check and layout of an unpacked store; gives its number of covers.
int64_t check_store_file(const QString& path) {
    try {
        // Opened without the create flag, so a missing file is an error instead of a new empty
        // database.
        sql::Connection conn(QFile::encodeName(path).toStdString(), sql::OPEN_READWRITE);
        QStringList findings;
        {
            // The statement lives in its own block so that it is gone before the connection is
            // closed.
            sql::Statement check(conn, "PRAGMA integrity_check");
            while (check.executeStep())
                findings << QString::fromStdString(check.getColumn(0).getString());
        }
        // SQLite answers a sound database with the single row "ok" and otherwise gives a row per
        // problem. Comparing the whole list also refuses an empty answer; the message quotes at
        // most five rows.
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

// ---- checking an archive ----

// Unpacks an entry to `target` (or only reads it when `target` is empty) and checks it against
// its listed size and checksum.
void check_entry(const ZipReader& reader, const ZipEntry& entry, const ListedFile& listed,
                 const QString& target, const Progress& progress, int64_t& done, int64_t total) {
    // Compares the size the archive states for the entry first, so a mismatch is found before
    // anything is unpacked. The bytes really read are counted and compared again at the end.
    if (entry.size != listed.size)
        throw TransferError(QStringLiteral("大きさが一覧と合いません: %1").arg(entry.name));
    QFile file(target);
    if (!target.isEmpty()) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        // NewOnly refuses to overwrite. It also stops two entries that differ only in case, which
        // check_entry_names lets through, from landing on one file where the file system ignores
        // case.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw TransferError(
                QStringLiteral("%1 に書き込めません: %2").arg(target, file.errorString()));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int64_t size = 0;
    // Hashes and writes the data in one pass, piece by piece. `done` belongs to the caller and
    // runs on across entries, while `size` counts this entry alone.
    reader.read(entry, [&](const char* data, int64_t length) {
        hash.addData(QByteArrayView(data, length));
        if (file.isOpen())
            write_all(file, data, length);
        size += length;
        done += length;
        report_progress(progress, done, total);
    });
    // Flushes buffered data so that a late write error is reported here. A mismatch found below
    // throws with the written file still in place, so clearing the folder is left to the caller.
    if (file.isOpen() && !file.flush())
        throw TransferError(
            QStringLiteral("%1 に書き込めません: %2").arg(target, file.errorString()));
    if (size != listed.size || hex_digest(hash) != listed.sha256)
        throw TransferError(QStringLiteral("内容が一覧と合いません: %1").arg(entry.name));
}

void require_free_space(const QString& folder, int64_t needed) {
    const QStorageInfo storage(folder);
    const int64_t available = storage.bytesAvailable();
    // Refuses only when the free space is known: an invalid storage or a negative figure lets the
    // run go on, and a real shortage then fails at the write.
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

    // Holds pointers into `entries`, which must stay alive and unchanged as long as this map is
    // used. Folders are left out, so they need not be in the list.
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
    // Starts with the two fixed names, so a picture listed under either of them is refused as a
    // duplicate.
    QSet<QString> expected{kManifestEntry, kStoreEntry};
    int64_t total = manifest.store.size;
    for (const ListedFile& picture : manifest.pictures) {
        if (expected.contains(picture.name))
            throw TransferError(
                QStringLiteral("一覧に同じ画像が複数あります: %1").arg(picture.name));
        // Each listed name must match an entry that check_entry_names has already passed, so the
        // target paths built from the list below hold no ".." parts.
        if (files.find(picture.name) == files.end())
            throw TransferError(QStringLiteral("画像が足りません: %1").arg(picture.name));
        expected.insert(picture.name);
        total += picture.size;
    }
    // The reverse of the test above: together they make the list and the archive's files match one
    // to one before anything is unpacked.
    for (const auto& [name, entry] : files)
        if (!expected.contains(name))
            throw TransferError(QStringLiteral("一覧にない項目があります: %1").arg(name));
    // With a store of 4096 bytes and pictures of 1000 and 2000, this asks for 7096 bytes when
    // pictures are unpacked and 4096 when not. `total` stays 7096 for progress either way, since
    // pictures are read and hashed in both cases.
    require_free_space(folder, unpack_pictures ? total : manifest.store.size);

    int64_t done = 0;
    const QString store_path = QDir(folder).filePath(QStringLiteral("database.db"));
    check_entry(reader, *store_entry->second, manifest.store, store_path, progress, done, total);
    // The store is checked before the pictures, so a damaged database or a wrong cover count ends
    // the run before the pictures are read.
    if (check_store_file(store_path) != manifest.covers)
        throw TransferError(QStringLiteral("カバーの数が一覧と合いません"));

    const QDir images(QDir(folder).filePath(QStringLiteral("images")));
    if (unpack_pictures && !QDir().mkpath(images.path()))
        throw TransferError(QStringLiteral("%1 を作成できません").arg(images.path()));
    for (const ListedFile& picture : manifest.pictures) {
        // An empty target makes check_entry verify the picture without writing it. Otherwise
        // subfolders after the prefix are kept, and check_entry creates them.
        const QString target = unpack_pictures
                                   ? images.filePath(picture.name.mid(kImagesEntryPrefix.size()))
                                   : QString();
        check_entry(reader, *files.at(picture.name), picture, target, progress, done, total);
    }
    return manifest;
}

} // namespace backup_archive
