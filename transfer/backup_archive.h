#pragma once
// The backup archive's own format, shared by writing and restoring a backup: the names of its
// entries, its list ("data/corvane-backup.json": when it was made, how many covers, and the size
// and SHA-256 checksum of every file), and the complete check of an archive against that list,
// the store copy it holds included.

#include "modules/database.h"
#include "transfer/transfer_support.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace backup_archive {

inline const QString kManifestEntry = QStringLiteral("data/corvane-backup.json");
inline const QString kStoreEntry = QString::fromLatin1(Database::kDatabasePath);
inline const QString kImagesEntryPrefix = QStringLiteral("data/images/");
// The folder ImageManager keeps the pictures in, below the working directory.
inline const QString kImagesDir = QStringLiteral("data/images");
// ImageManager's hidden copies of a save in progress; never part of the collection.
inline const QString kStagingCopyPrefix = QStringLiteral(".~copy-");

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

// The list as the archive stores it.
QByteArray manifest_bytes(const Manifest& manifest);
// Reads a list; throws TransferError for one that is not a backup's.
Manifest parse_manifest(const QByteArray& bytes);

// The hash's result in lower-case hex.
QString hex_digest(QCryptographicHash& hash);
// A step of a longer run: its own done/total becomes [first, first + share) of 1000.
Progress part_of(const Progress& whole, int64_t first, int64_t share);

// The number of covers of a store; 0 when it has no covers table.
int64_t count_covers(sql::Connection& conn);

// Checks an archive against its own list, entry by entry, and unpacks the store (it must be
// opened to be checked) to folder/database.db and, with `unpack_pictures`, the pictures to
// folder/images. Gives the list; throws TransferError.
Manifest check_archive(const QString& archive_path, const QString& folder, bool unpack_pictures,
                       const Progress& progress);

} // namespace backup_archive
