#pragma once
// A small collection in the working directory for backup and transfer tests, and a comparable
// picture of a whole collection: its rows, order and picture bytes.

#include "sql_support.h"
#include "stdout_capture.h"
#include "store_support.h"

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"
#include "transfer/zip_archive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <map>
#include <memory>

// The store objects on the working directory's collection.
struct Collection {
    std::unique_ptr<Database> db;
    std::unique_ptr<HeaderManager> headers;
    std::unique_ptr<ImageManager> images;

    static std::unique_ptr<Collection> open() {
        StdoutCapture quiet;
        auto collection = std::make_unique<Collection>();
        collection->db = std::make_unique<Database>();
        collection->headers = std::make_unique<HeaderManager>(collection->db->conn());
        collection->images = std::make_unique<ImageManager>();
        return collection;
    }

    void close() {
        images.reset();
        headers.reset();
        if (db)
            db->close();
        db.reset();
    }

    int64_t header_id(const QString& name) const { return ::header_id(*headers, name); }

    // A cover with values by header name and, when `picture` holds bytes, a picture copied
    // from a file of those bytes.
    int64_t add_cover(const std::map<QString, QString>& values, const QByteArray& picture = {},
                      const QString& picture_suffix = QStringLiteral(".png")) {
        Cover cover;
        if (!picture.isEmpty()) {
            const QString source = QStringLiteral("source%1").arg(picture_suffix);
            QFile file(source);
            file.open(QIODevice::WriteOnly);
            file.write(picture);
            file.close();
            const auto name = values.find(QStringLiteral("カバー名"));
            StdoutCapture quiet;
            cover.image_path = images->save_image(
                source, 0, name == values.end() ? QStringLiteral("unnamed") : name->second);
            QFile::remove(source);
        }
        const int64_t id = db->add_cover(cover, {});
        std::map<int64_t, QString> by_id;
        for (const auto& [name, value] : values)
            by_id[header_id(name)] = value;
        headers->set_multiple_field_values(id, by_id);
        return id;
    }
};

// Every row of every table, each table's rows sorted (a copied store may number the rows of
// tables without an integer key differently), then every file of data/images with its bytes'
// checksum.
inline QStringList collection_snapshot() {
    QStringList result;
    {
        sql::Connection conn(Database::kDatabasePath, sql::OPEN_READONLY);
        result << rows(conn, QStringLiteral("SELECT type, name, sql FROM sqlite_master "
                                            "ORDER BY type, name"));
        for (const QString& table :
             rows(conn, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "ORDER BY name"))) {
            QStringList table_rows = rows(conn, QStringLiteral("SELECT * FROM \"%1\"").arg(table));
            table_rows.sort();
            result << table << table_rows;
        }
    }
    QStringList pictures;
    QDirIterator it(QStringLiteral("data/images"), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        pictures << path + QLatin1Char('=') +
                        QString::fromLatin1(
                            QCryptographicHash::hash(file_bytes(path), QCryptographicHash::Sha256)
                                .toHex());
    }
    pictures.sort();
    return result << pictures;
}

// Every file entry of an archive by name, with its bytes.
inline std::map<QString, QByteArray> archive_files(const QString& path) {
    std::map<QString, QByteArray> files;
    const ZipReader reader(path);
    for (const ZipEntry& entry : reader.entries())
        if (!entry.is_directory)
            files[entry.name] = reader.read_all(entry, int64_t(1) << 30);
    return files;
}

inline void write_archive(const QString& path, const std::map<QString, QByteArray>& files) {
    ZipWriter writer(path);
    for (const auto& [name, bytes] : files)
        writer.add_bytes(name, bytes, false);
    writer.close();
}

inline void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// An archive's list with the store's size and checksum set to those of other store bytes, so
// that only the checks of the store itself can find what is wrong with it.
inline QByteArray list_for_store(const QByteArray& list, const QByteArray& store) {
    QJsonObject root = QJsonDocument::fromJson(list).object();
    QJsonObject entry = root.value(QStringLiteral("store")).toObject();
    entry[QStringLiteral("size")] = store.size();
    entry[QStringLiteral("sha256")] =
        QString::fromLatin1(QCryptographicHash::hash(store, QCryptographicHash::Sha256).toHex());
    root[QStringLiteral("store")] = entry;
    return QJsonDocument(root).toJson();
}
