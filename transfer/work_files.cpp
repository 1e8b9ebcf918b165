// Locked work entries of the transfers, and the removal of those a dead run left behind.
#include "transfer/work_files.h"

#include "transfer/transfer_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The file inside a work folder whose lock stands for the folder's.
const QString kFolderLockName = QStringLiteral(".lock");

// Reads errno as the failed call left it, so it has to run before any close() or unlink() that may
// change it.
QString system_reason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The start of the name must match the prefix in remove_abandoned_work(), or leftovers are not
// found; QTemporaryDir fills in the six X.
QString work_template(const QString& folder, const QString& kind) {
    return QDir(folder).filePath(QStringLiteral(".corvane-%1-XXXXXX").arg(kind));
}

fs::path to_fs(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

} // namespace

WorkLock::WorkLock(const QString& path) {
    // O_CLOEXEC keeps the descriptor out of started programs: a child that inherited it would hold
    // the lock on after this process ended.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw TransferError(QStringLiteral("%1 を作成できません: %2").arg(path, system_reason()));
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken before close(), which may overwrite errno.
        const QString reason = system_reason();
        ::close(m_fd);
        throw TransferError(QStringLiteral("%1 を使えません: %2").arg(path, reason));
    }
}

WorkLock::~WorkLock() {
    ::close(m_fd); // drops the lock
}

bool is_work_locked(const QString& path) {
    // No O_CREAT, so asking about a missing file does not make one. A file that cannot be opened
    // counts as not held.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // Tries to take the lock itself: only EWOULDBLOCK means that another open descriptor has it,
    // even one in this same process. A lock gained by the try goes again with the close() below.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

WorkFolder::WorkFolder(const QString& parent, const QString& kind)
    : m_dir(work_template(parent, kind)) {
    if (!m_dir.isValid())
        throw TransferError(QStringLiteral("%1 に作業用フォルダーを作成できません: %2")
                                .arg(parent, m_dir.errorString()));
    // m_lock is declared after m_dir and so is destroyed first: the lock file is closed before the
    // folder is deleted.
    m_lock = std::make_unique<WorkLock>(m_dir.filePath(kFolderLockName));
}

int create_locked_work_file(const QString& folder, const QString& kind, const QString& what_for,
                            QString& path) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int fd = -1;
    // A name already taken draws six new letters, for at most 102 tries; any other error ends the
    // loop at once.
    for (int attempt = 0; fd < 0; ++attempt) {
        QString name = QStringLiteral(".corvane-%1-").arg(kind);
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
        path = QDir(folder).filePath(name);
        // O_EXCL makes sure that the entry is new, so the unlink() further down cannot hit
        // somebody else's file.
        fd = ::open(QFile::encodeName(path).constData(),
                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100))
            throw TransferError(
                QStringLiteral("%1 を作成できません: %2").arg(what_for, system_reason()));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const QString reason = system_reason();
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        throw TransferError(QStringLiteral("%1 を作成できません: %2").arg(what_for, reason));
    }
    // The lock lives in this descriptor: closing it marks the file as abandoned.
    return fd;
}

void write_all_bytes(int fd, const QByteArray& bytes, const QString& what_for) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take only part: of 10 bytes it takes 4, then 6 are left and data points at the
    // fifth. A signal before any byte was taken just repeats the call, and a result of 0 counts as
    // a failure, so the loop cannot spin.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw TransferError(
                QStringLiteral("%1 に書き込めません: %2").arg(what_for, system_reason()));
        data += written;
        left -= written;
    }
}

ReplacingFile::ReplacingFile(const QString& target, const QString& kind) : m_target(target) {
    // The work file goes into the target's own folder, because the rename in commit() cannot cross
    // file systems.
    m_fd = create_locked_work_file(QFileInfo(target).absolutePath(), kind, target, m_path);
    // The permission bits of the file it replaces, as an editor saving over it would keep them.
    struct stat earlier {};
    if (::stat(QFile::encodeName(target).constData(), &earlier) == 0 && S_ISREG(earlier.st_mode) &&
        ::fchmod(m_fd, earlier.st_mode & 07777) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor and the file are
        // cleared up by hand here.
        const QString reason = system_reason();
        ::close(m_fd);
        ::unlink(QFile::encodeName(m_path).constData());
        throw TransferError(QStringLiteral("%1 を作成できません: %2").arg(target, reason));
    }
}

ReplacingFile::~ReplacingFile() {
    // The name goes before the descriptor is closed, so the file is never visible unlocked. After
    // a commit the work name no longer exists and there is nothing to unlink.
    if (!m_committed)
        ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

void ReplacingFile::write(const QByteArray& bytes) {
    write_all_bytes(m_fd, bytes, m_target);
}

void ReplacingFile::commit() {
    // The content must reach the disk before the rename; otherwise a power cut could leave the
    // target's name on an incomplete file.
    if (::fsync(m_fd) != 0)
        throw TransferError(
            QStringLiteral("%1 に書き込めません: %2").arg(m_target, system_reason()));
    std::error_code error;
    fs::rename(to_fs(m_path), to_fs(m_target), error);
    if (error)
        throw TransferError(QStringLiteral("%1 に保存できません: %2")
                                .arg(m_target, QString::fromLocal8Bit(error.message().c_str())));
    // Set only after the rename worked: on both failures above, the destructor still removes the
    // work file.
    m_committed = true;
}

bool sync_file(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

QStringList remove_abandoned_work(const QString& folder, const QString& kind) {
    const QString prefix = QStringLiteral(".corvane-%1-").arg(kind);
    QStringList removed;
    // The work names start with a dot, so without QDir::Hidden none of them would be listed.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Only what a run of ours makes: a plain folder or file, never a link of that name.
        if (!entry.fileName().startsWith(prefix) || entry.isSymLink())
            continue;
        // A folder is judged by the lock file inside it, a plain file by its own lock.
        const QString lock =
            entry.isDir() ? QDir(entry.filePath()).filePath(kFolderLockName) : entry.filePath();
        if (is_work_locked(lock))
            continue;
        std::error_code error;
        // With the error code nothing is thrown: an entry that cannot be removed is left out of
        // the result and the loop goes on.
        fs::remove_all(to_fs(entry.filePath()), error);
        if (!error)
            removed << QDir(folder).filePath(entry.fileName());
    }
    return removed;
}
