// The picture trash: moving pictures in and out of data/.trash, and emptying it for good.
#include "modules/picture_trash.h"

#include "modules/diagnostics.h"
#include "modules/picture_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const QString kImageDir = QStringLiteral("data/images");
// Beside each picture: the path it came from, as the cover records it (UTF-8).
const QString kOriginName = QStringLiteral(".origin");

// Looks at the entry itself without following it, so a dangling link counts as present.
bool entry_exists(const QString& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(to_fs_path(path), error));
}

// Only the file name is kept inside the entry's folder. put and restore both build the path here,
// so they agree on where the picture lies.
QString picture_in(const QString& folder, const QString& stored_path) {
    return QDir(folder).filePath(QFileInfo(stored_path).fileName());
}

[[noreturn]] void fail(const QString& what, const QString& path, const std::error_code& error) {
    throw std::runtime_error(QStringLiteral("%1: %2: %3")
                                 .arg(what, path, QString::fromLocal8Bit(error.message()))
                                 .toStdString());
}

// A new, empty folder of the trash, named so that entries sort by the time they came.
QString new_entry_folder() {
    const QString base = QStringLiteral("%1/%2")
                             .arg(QLatin1String(PictureTrash::kTrashDir))
                             .arg(QDateTime::currentMSecsSinceEpoch());
    // create_directory gives false without an error when the folder is already there, so two
    // pictures in the same millisecond get "...-0" and "...-1". A real error ends the loop by
    // throwing.
    for (int n = 0;; ++n) {
        const QString candidate = QStringLiteral("%1-%2").arg(base).arg(n);
        std::error_code error;
        if (fs::create_directory(to_fs_path(candidate), error))
            return candidate;
        if (error)
            fail(QStringLiteral("ゴミ箱のフォルダーを作成できません"), candidate, error);
    }
}

// QSaveFile writes beside the target and renames on commit, so a half-written note never stands
// under the note's name.
void write_origin(const QString& folder, const QString& stored_path) {
    QSaveFile file(QDir(folder).filePath(kOriginName));
    if (!file.open(QIODevice::WriteOnly) || file.write(stored_path.toUtf8()) < 0 || !file.commit())
        throw std::runtime_error(
            QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

std::optional<QString> read_origin(const QString& folder) {
    QFile file(QDir(folder).filePath(kOriginName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

// A failure is printed and not thrown: put calls this while another exception is being handled,
// and restore after the picture is already back.
void remove_folder(const QString& folder) {
    std::error_code error;
    fs::remove_all(to_fs_path(folder), error);
    if (error)
        print_line(QStringLiteral("ゴミ箱の画像を削除できません: %1: %2")
                       .arg(folder, QString::fromLocal8Bit(error.message())));
}

} // namespace

PictureTrash::PictureTrash(sql::Connection& conn) : m_conn(conn) {}

PictureTrash::~PictureTrash() {
    release_lock();
}

// The lock is the trash folder's own, taken on the folder itself; the system drops it when the
// process ends, however it ends. A lock held by another live Corvane on this collection keeps
// that run's pictures until it ends.
bool PictureTrash::take_lock() {
    if (m_lock >= 0)
        return true;
    // O_CLOEXEC keeps the descriptor from a program started by this one, which would otherwise
    // hold the lock on after this process ends.
    const int fd = ::open(QFile::encodeName(QLatin1String(kTrashDir)).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB makes this fail at once instead of waiting for the other holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lock = fd;
    return true;
}

void PictureTrash::release_lock() {
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
}

std::optional<TrashedPicture> PictureTrash::put(const QString& stored_path) {
    if (stored_path.isEmpty() || !entry_exists(stored_path) ||
        !resolves_inside(stored_path, kImageDir))
        return std::nullopt;
    // Made at the first picture, so that a collection whose pictures never moved has none.
    const QString trash = QString::fromLatin1(kTrashDir);
    if (!QDir().mkpath(trash))
        throw std::runtime_error(QStringLiteral("%1 を作成できません").arg(trash).toStdString());
    // The result is not needed here: without the lock the picture still goes in, and m_own lets
    // purge_all find it again.
    take_lock();
    const QString folder = new_entry_folder();
    try {
        // The note comes before the move, so a run killed in between never leaves a picture whose
        // origin is unknown.
        write_origin(folder, stored_path);
        std::error_code error;
        // A rename moves a link itself, not its target.
        fs::rename(to_fs_path(stored_path), to_fs_path(picture_in(folder, stored_path)), error);
        if (error)
            fail(QStringLiteral("画像をゴミ箱に移せません"), stored_path, error);
    } catch (...) {
        // The rename is the last step that can fail in this block, so the folder holds at most the
        // note and the picture is still in its place.
        remove_folder(folder);
        throw;
    }
    TrashedPicture picture{stored_path, folder};
    m_own.insert(folder);
    if (m_noting)
        m_noted.push_back(picture);
    return picture;
}

void PictureTrash::restore(const TrashedPicture& picture) {
    // The path may come from a note read back from disk, so it is checked again. The check is by
    // text, since the path's folder may be missing until mkpath below.
    if (!lies_inside_lexically(picture.stored_path, kImageDir))
        throw std::runtime_error("画像フォルダーの外のパスです: " +
                                 picture.stored_path.toStdString());
    const QString source = picture_in(picture.folder, picture.stored_path);
    // A POSIX rename replaces an existing file without a word, hence the check beforehand.
    if (entry_exists(picture.stored_path))
        fail(QStringLiteral("画像を戻せません"), picture.stored_path,
             std::make_error_code(std::errc::file_exists));
    // Checked before mkpath, so a missing picture leaves no new folder behind.
    if (!entry_exists(source))
        fail(QStringLiteral("画像を戻せません"), picture.stored_path,
             std::make_error_code(std::errc::no_such_file_or_directory));
    // The result is not looked at: if the folder could not be made, the rename below fails and
    // reports it.
    QDir().mkpath(QFileInfo(picture.stored_path).path());
    std::error_code error;
    fs::rename(to_fs_path(source), to_fs_path(picture.stored_path), error);
    if (error)
        fail(QStringLiteral("画像を戻せません"), picture.stored_path, error);
    remove_folder(picture.folder);
    m_own.erase(picture.folder);
    remove_if_empty();
}

bool PictureTrash::is_referenced(const QString& stored_path) const {
    // Matches the recorded text exactly: another spelling of the same path is not found, which is
    // why stored_path is kept as the cover has it.
    sql::Statement query(m_conn, "SELECT 1 FROM covers WHERE image_path = ? LIMIT 1");
    query.bind(1, stored_path.toStdString());
    return query.executeStep();
}

void PictureTrash::purge(const TrashedPicture& picture) {
    try {
        // All three must hold for a return. If another picture stands at the path, the cover has
        // its file and the trashed one goes. The empty path that entries() gives for a missing
        // note fails the last test and is deleted.
        if (is_referenced(picture.stored_path) && !entry_exists(picture.stored_path) &&
            lies_inside_lexically(picture.stored_path, kImageDir)) {
            restore(picture);
            return;
        }
    } catch (const std::exception& error) {
        // Reached when the query or the restore throws; the entry keeps its folder, and a later
        // purge can try again.
        print_line(QStringLiteral("ゴミ箱の画像を残しました: %1: %2")
                       .arg(picture.folder, QString::fromUtf8(error.what())));
        return;
    }
    remove_folder(picture.folder);
    m_own.erase(picture.folder);
    remove_if_empty();
}

void PictureTrash::purge_all() {
    if (!QFileInfo(QLatin1String(kTrashDir)).isDir())
        return;
    // Remembered before the loop, because purging the last entry removes the trash folder and
    // drops the lock.
    const bool owner = take_lock();
    // entries() returns a finished list, so purge may delete folders while the loop runs.
    for (const TrashedPicture& picture : entries())
        if (owner || m_own.count(picture.folder) > 0)
            purge(picture);
    remove_if_empty();
}

void PictureTrash::remove_if_empty() {
    // rmdir refuses a folder that still holds something, so it is itself the test for emptiness.
    // The lock belongs to the removed folder and is given up with it; the next put makes a new
    // folder and locks that one.
    if (m_lock >= 0 && QDir().rmdir(QLatin1String(kTrashDir)))
        release_lock();
}

std::vector<TrashedPicture> PictureTrash::entries() const {
    std::vector<TrashedPicture> found;
    const QDir trash(QString::fromLatin1(kTrashDir));
    const QStringList names = trash.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString folder = trash.filePath(name);
        if (const auto origin = read_origin(folder))
            found.push_back(TrashedPicture{*origin, folder});
        else // a folder whose note was never written holds nothing a cover names
            found.push_back(TrashedPicture{QString(), folder});
    }
    return found;
}

void PictureTrash::start_noting() {
    // Starts from an empty list, so pictures of an earlier change that was never taken are not
    // mixed in.
    m_noting = true;
    m_noted.clear();
}

std::vector<TrashedPicture> PictureTrash::take_noted() {
    m_noting = false;
    // Hands the list over and leaves an empty one behind.
    return std::exchange(m_noted, {});
}
