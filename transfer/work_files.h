#pragma once
// Work entries of the backup, restore and CSV export: hidden folders and files named
// ".corvane-KIND-XXXXXX" beside the file a run writes (or inside data/), each locked while its
// run lives. The system drops the lock when the process ends, however it ends, so an entry
// whose lock is free was left by a run that died, and the next run of the same command in that
// folder (or the next start, for data/) removes it without ever touching a live run's work.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// An advisory lock on a file, held for the life of the object.
class WorkLock {
public:
    // Opens the file, making it when missing, and takes its lock without waiting. Throws
    // TransferError when the file cannot be opened or another process holds the lock.
    explicit WorkLock(const QString& path);
    ~WorkLock();
    WorkLock(const WorkLock&) = delete;
    WorkLock& operator=(const WorkLock&) = delete;

private:
    int m_fd = -1;
};

// True while a live process holds the lock of the file; a missing file is held by nobody.
bool is_work_locked(const QString& path);

// A work folder ".corvane-KIND-XXXXXX" in `parent`, locked through a file of its own, removed
// with all it holds when the object goes.
class WorkFolder {
public:
    // Throws TransferError when the folder cannot be made.
    WorkFolder(const QString& parent, const QString& kind);
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // The folder stays when the object goes: it holds something that must not be lost.
    void keep() { m_dir.setAutoRemove(false); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<WorkLock> m_lock;
};

// A file written beside its target under a work name ".corvane-KIND-XXXXXX" and locked, which
// takes the target's name only when it is complete: a run that fails, is cancelled or dies
// leaves any earlier file of that name as it was and no partial file under it. The file gets
// the permission bits an earlier file of that name had, otherwise those of a new file.
class ReplacingFile {
public:
    // Throws TransferError when the work file cannot be made.
    ReplacingFile(const QString& target, const QString& kind);
    // Removes the work file unless it was committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Throws TransferError naming the target when the bytes cannot be written.
    void write(const QByteArray& bytes);
    // Writes the content through to the disk and renames the file over the target; throws
    // TransferError when it cannot, and then the target is untouched.
    void commit();

private:
    QString m_target;
    QString m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// Makes a new file ".corvane-KIND-XXXXXX" in `folder` (with the bits of a new file under the
// user's umask, never over an existing entry) and takes its lock; sets `path` and gives the
// open descriptor, which the caller closes. Throws TransferError naming `what_for`.
int create_locked_work_file(const QString& folder, const QString& kind, const QString& what_for,
                            QString& path);

// Writes all the bytes to the descriptor; throws TransferError naming `what_for`.
void write_all_bytes(int fd, const QByteArray& bytes, const QString& what_for);

// Writes a file's content through to the disk; false when the system refuses.
bool sync_file(const QString& path);

// Removes from `folder` the work entries of the kind ("backup", "export", "restore") that a
// run which died left: those whose lock nobody holds. Gives the paths removed, as found in
// `folder`.
QStringList remove_abandoned_work(const QString& folder, const QString& kind);
