#pragma once
// Backups of the whole collection, the store and every picture, as one zip archive: written
// and verified while the program runs, and restored after a complete check.
//
// An archive holds "data/corvane-backup.json" (its list: when it was made, how many covers,
// and the size and SHA-256 checksum of every file), "data/database.db" (a snapshot of the
// store) and "data/images/..." (the pictures). Every name lies below "data/", so unpacking a
// backup by hand gives a folder Corvane can be started in.

#include "modules/sqlite_connection.h"
#include "transfer/transfer_support.h"
#include "transfer/work_files.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// "corvane-backup-YYYYMMDD-HHMMSS.zip" for the given moment.
QString proposed_backup_name(const QDateTime& when = QDateTime::currentDateTime());

// The number of picture files in the image folder.
int64_t count_pictures();

struct BackupSummary {
    QString path;
    int64_t covers = 0;
    int64_t pictures = 0;
    int64_t bytes = 0; // the archive's size
};

// Writes a backup of the working directory's collection to `archive_path`: a snapshot of the
// store the connection has open, and every file of the image folder. The archive is written
// beside its target in a locked work folder, then reopened and verified (the store copy passes
// SQLite's integrity check, every picture's size and checksum match the original's), and only
// then takes its name, replacing a file of that name. Any failure, cancel or crash leaves no
// archive and any earlier file of that name untouched; failures throw TransferError or
// TransferCancelled. Work folders that a killed backup left beside the target are removed first.
BackupSummary write_backup(sql::Connection& store, const QString& archive_path,
                           const Progress& progress = {});

// `corvane --backup FILE`: backs up the collection in the working directory without changing
// it (the store is opened read-only), prints one line and returns 0; on failure writes the
// reason on standard error and returns 1. A collection in the middle of a restore's swap, or
// left so by a crash, is refused: only the next start of the program may put it right.
int run_backup_command(const QString& archive_path);

// What a checked backup holds.
struct BackupInfo {
    QDateTime created;
    int64_t covers = 0;
    int64_t pictures = 0;
    // Covers whose stored picture path led out of the image folder; they are restored without
    // a picture.
    int64_t outside_pictures = 0;
};

// A backup checked completely and unpacked into a staging folder inside the data folder,
// ready to be swapped in. The folder is removed with the object; one left by a crash is
// removed at the next start.
class StagedBackup {
public:
    // Checks everything before anything changes: the archive is a whole zip file and a Corvane
    // backup; no entry's name leaves "data/" (no absolute path, no "..", no link); the store
    // passes SQLite's integrity check and has a layout the program can open or convert; every
    // listed picture is present with its size and checksum. A cover's picture path that leads
    // out of the image folder is cleared in the unpacked store (see BackupInfo). Throws
    // TransferError with the reason when the archive is refused, or TransferCancelled; the
    // collection is untouched.
    static std::unique_ptr<StagedBackup> stage(const QString& archive_path,
                                               const Progress& progress = {});

    const BackupInfo& info() const { return m_info; }
    // Where the unpacked store and image folder lie until they are swapped in.
    QString store_path() const;
    QString images_path() const;
    QString folder() const { return m_dir.path(); }
    // The folder outlives the object: a swap that could not be rolled back left the previous
    // collection in it.
    void keep_folder() { m_dir.keep(); }

private:
    StagedBackup();

    WorkFolder m_dir;
    BackupInfo m_info;
};

// Replaces the collection with the staged one by renames. `close_store` must release every
// store object and close the connection, `open_store` make them anew on the files in data/
// (each throwing on failure). The renames are written to a journal in data/ first (see
// RestoreJournal); then the current store and image folder are moved aside into the staging
// folder, the staged ones moved in, the store reopened and the journal removed. When any step
// fails, the moves are undone, the previous collection is opened again and TransferError says
// why; a crash is rolled back the same way at the next start. Should the moves not come undone,
// the journal and the staging folder stay for the next start and std::runtime_error says so.
void swap_in_backup(StagedBackup& staged, const std::function<void()>& close_store,
                    const std::function<void()>& open_store);
