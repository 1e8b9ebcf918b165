// The covers' pictures in the image folder: copying, naming, the two-phase replacement and
// deleting.

#include "modules/image_manager.h"

#include "modules/picture_trash.h"

#include "modules/diagnostics.h"
#include "modules/picture_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#else
#include <QDateTime>
#endif

namespace fs = std::filesystem;

namespace {

// ---- paths and file-system steps; each throws std::filesystem::filesystem_error ----

[[noreturn]] void fail(const char* what, const fs::path& path, std::error_code code) {
    throw fs::filesystem_error(what, path, code);
}

// A dangling symbolic link counts as an entry too, so nothing is ever written through one.
bool entry_exists(const fs::path& path) {
    return fs::exists(fs::symlink_status(path));
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A stored picture is a file or a link; a folder at its path is refused, never removed.
void remove_entry(const fs::path& path) {
    if (fs::is_directory(fs::symlink_status(path)))
        fail("cannot remove", path, std::make_error_code(std::errc::is_a_directory));
    fs::remove(path);
}

// Only plain files are copied: a folder would give a vague error and a pipe would block.
void require_regular_file(const fs::path& path) {
    const fs::file_status status = fs::status(path);
    if (!fs::exists(status))
        fail("cannot copy file", path, std::make_error_code(std::errc::no_such_file_or_directory));
    if (fs::is_directory(status))
        fail("cannot copy file", path, std::make_error_code(std::errc::is_a_directory));
    if (!fs::is_regular_file(status))
        fail("cannot copy file", path, std::make_error_code(std::errc::not_supported));
}

#ifdef Q_OS_UNIX
[[noreturn]] void fail_with_errno(const char* what, const fs::path& path) {
    fail(what, path, std::error_code(errno, std::generic_category()));
}

// Nanosecond times, as stat and utimensat give them.
struct FileTimes {
    timespec access;
    timespec modification;
};

FileTimes read_times(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        fail_with_errno("cannot read file times", path);
    return {info.st_atim, info.st_mtim};
}

void write_times(const fs::path& path, const FileTimes& times) {
    const timespec values[2] = {times.access, times.modification};
    if (::utimensat(AT_FDCWD, path.c_str(), values, 0) != 0)
        fail_with_errno("cannot set file times", path);
}
#else
struct FileTimes {
    QDateTime access;
    QDateTime modification;
};

QString to_qstring(const fs::path& path) {
    return QString::fromStdU16String(path.u16string());
}

FileTimes read_times(const fs::path& path) {
    const QFileInfo info(to_qstring(path));
    return {info.fileTime(QFileDevice::FileAccessTime),
            info.fileTime(QFileDevice::FileModificationTime)};
}

void write_times(const fs::path& path, const FileTimes& times) {
    QFile file(to_qstring(path));
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(times.access, QFileDevice::FileAccessTime) ||
        !file.setFileTime(times.modification, QFileDevice::FileModificationTime))
        fail("cannot set file times", path, std::make_error_code(std::errc::io_error));
}
#endif

// Copies content, times and permission bits to a target that must not exist yet. A failed copy
// removes what it wrote, so no half-written file stays behind.
void copy_with_metadata(const fs::path& source, const fs::path& target) {
    require_regular_file(source);
    // Read before the copy reads the source, which may move its access time.
    const FileTimes times = read_times(source);
    std::error_code error;
    fs::copy_file(source, target, fs::copy_options::none, error);
    if (error) {
        if (error != std::errc::file_exists)
            remove_quietly(target);
        throw fs::filesystem_error("cannot copy file", source, target, error);
    }
    try {
        write_times(target, times);
        fs::permissions(target, fs::status(source).permissions());
    } catch (...) {
        remove_quietly(target);
        throw;
    }
}

// The copy is made under a staging name first. '~' never survives cleaning, so a staging name
// can never be taken for a cover's picture.
const std::string kStagingPrefix = ".~copy-";

bool is_staging_name(const std::string& name) {
    if (name.size() <= kStagingPrefix.size() ||
        name.compare(0, kStagingPrefix.size(), kStagingPrefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kStagingPrefix.size()),
                       name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Writes bytes into a new file, never over an existing one; a failed write leaves nothing. A
// failure names the folder too, which is what a user can act on.
void write_new_file(const fs::path& target, const QByteArray& bytes) {
    const auto fail_write = [&](int error) {
        throw fs::filesystem_error("cannot write file", target, target.parent_path(),
                                   std::error_code(error, std::generic_category()));
    };
#ifdef Q_OS_WIN
    std::FILE* file = _wfopen(target.c_str(), L"wbx");
#else
    std::FILE* file = std::fopen(target.c_str(), "wbx");
#endif
    if (file == nullptr)
        fail_write(errno);
    const auto size = static_cast<size_t>(bytes.size());
    const bool written = std::fwrite(bytes.constData(), 1, size, file) == size;
    int error = written ? 0 : errno;
    if (std::fclose(file) != 0 && error == 0)
        error = errno;
    if (!written || error != 0) {
        remove_quietly(target);
        fail_write(error != 0 ? error : EIO);
    }
}

// Makes the staging file under the first free staging name with `write`; a name that another
// Corvane in the same folder takes between the look and the write is skipped.
fs::path stage_file(const fs::path& dir, const std::function<void(const fs::path&)>& write) {
    for (int n = 1;; ++n) {
        const fs::path candidate = dir / (kStagingPrefix + std::to_string(n));
        if (entry_exists(candidate))
            continue;
        try {
            write(candidate);
            return candidate;
        } catch (const fs::filesystem_error& error) {
            if (error.code() != std::errc::file_exists)
                throw;
        }
    }
}

fs::path stage_copy(const QString& source_path, const fs::path& dir) {
    return stage_file(dir, [&](const fs::path& candidate) {
        copy_with_metadata(to_fs_path(source_path), candidate);
    });
}

// A copy cut short (the process killed or the machine stopped during a save) stays under its
// staging name. Only such files go; no entry of any other name, and no folder, is touched.
void remove_staging_leftovers(const fs::path& dir) {
    std::error_code error;
    for (fs::directory_iterator entry(dir, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!is_staging_name(entry->path().filename().string()))
            continue;
        std::error_code status_error;
        const fs::file_status status = entry->symlink_status(status_error);
        if (!status_error && (fs::is_regular_file(status) || fs::is_symlink(status)))
            remove_quietly(entry->path());
    }
}

// ---- naming ----

// The text from the last "." of the file name on, unless that dot opens or ends the name.
QString extension_of(const QString& source_path) {
    const QString name = QFileInfo(source_path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot);
}

// The entry a path names, its folders resolved but not a link at its end, so two spellings of
// one entry compare equal while a link and its target do not.
fs::path entry_identity(const fs::path& path) {
    const fs::path absolute = fs::absolute(path).lexically_normal();
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
    return error ? absolute : folder / absolute.filename();
}

bool is_same_entry(const fs::path& first, const fs::path& second) {
    return entry_identity(first) == entry_identity(second);
}

// The first free name; an entry at `reusable` counts as free, since it is about to be replaced.
QString free_file_name(const fs::path& dir, const QString& clean, const QString& ext,
                       const std::optional<fs::path>& reusable = std::nullopt) {
    const auto taken = [&](const QString& name) {
        const fs::path candidate = dir / to_fs_path(name);
        return entry_exists(candidate) && !(reusable && is_same_entry(candidate, *reusable));
    };
    QString name = clean + ext;
    for (int n = 1; taken(name); ++n)
        name = QStringLiteral("%1_%2%3").arg(clean, QString::number(n), ext);
    return name;
}

// Gives the staged copy the first free name at once, without ever replacing an entry: a hard
// link fails when the name is taken meanwhile (by another Corvane in the same folder, say), and
// the next free name is tried. Nothing when the first free name is the old picture's own, which
// only a rename after the store write may replace, or when the file system has no hard links;
// the copy then keeps its staging name.
std::optional<QString> claim_free_name(const fs::path& dir, const fs::path& staged,
                                       const QString& clean, const QString& ext,
                                       const std::optional<fs::path>& old_entry) {
    for (;;) {
        const QString name = free_file_name(dir, clean, ext, old_entry);
        const fs::path target = dir / to_fs_path(name);
        if (old_entry && is_same_entry(target, *old_entry))
            return std::nullopt;
        std::error_code error;
        fs::create_hard_link(staged, target, error);
        if (!error) {
            remove_quietly(staged);
            return name;
        }
        if (error == std::errc::file_exists)
            continue;
        if (error == std::errc::operation_not_permitted || error == std::errc::not_supported ||
            error == std::errc::too_many_links || error == std::errc::cross_device_link)
            return std::nullopt;
        throw fs::filesystem_error("cannot place file", staged, target, error);
    }
}

// Gives the staged copy the name without ever replacing an entry; false when the name was
// taken meanwhile. Without hard links the name is checked and the copy renamed.
bool take_name(const fs::path& staged, const fs::path& target) {
    std::error_code error;
    fs::create_hard_link(staged, target, error);
    if (!error) {
        remove_quietly(staged);
        return true;
    }
    if (error == std::errc::file_exists)
        return false;
    if (error != std::errc::operation_not_permitted && error != std::errc::not_supported &&
        error != std::errc::too_many_links && error != std::errc::cross_device_link)
        throw fs::filesystem_error("cannot place file", staged, target, error);
    if (entry_exists(target))
        return false;
    fs::rename(staged, target);
    return true;
}

// ---- reporting ----

void report(const QString& prefix, const std::exception& error) {
    print_line(prefix + QString::fromLocal8Bit(error.what()));
}

void report_unknown(const QString& prefix) {
    print_line(prefix + QStringLiteral("unknown error"));
}

// Prints the failure line of the exception being handled and hands the caller its reason in
// words for the user: the file concerned and the system's reason.
void report_current(const QString& prefix, QString* reason) {
    QString text = QStringLiteral("unknown error");
    QString for_user = text;
    try {
        throw;
    } catch (const fs::filesystem_error& error) {
        text = QString::fromLocal8Bit(error.what());
        for_user = describe_file_error(error);
    } catch (const std::exception& error) {
        text = QString::fromLocal8Bit(error.what());
        for_user = text;
    } catch (...) {
    }
    print_line(prefix + text);
    if (reason)
        *reason = for_user;
}

const QString save_failed = QStringLiteral("画像の保存に失敗: ");
const QString update_failed = QStringLiteral("画像の更新に失敗: ");
const QString delete_failed = QStringLiteral("画像の削除に失敗: ");

bool is_same_file(const QString& first, const QString& second) {
    std::error_code error;
    return fs::equivalent(to_fs_path(first), to_fs_path(second), error);
}

// The name a picture takes from its cover's name: cleaned, and cut to fit the file system.
QString picture_stem(const QString& cover_name) {
    return fit_file_stem(ImageManager::_sanitize_filename(cover_name));
}

// A stored path is followed only into the image folder. Whatever it names elsewhere (a path
// with "..", an absolute path, a folder linked out of the image folder) is never removed or
// replaced; a line on standard error says so.
bool is_trusted(const QString& image_dir, const QString& stored_path) {
    if (resolves_inside(stored_path, image_dir))
        return true;
    print_error_line(QStringLiteral("画像フォルダーの外を指すため、そのままにしました: ") +
                     stored_path);
    return false;
}

// A stored picture that may be replaced: a path that is set, names an entry, and lies inside
// the image folder. A missing entry needs no care, so it is passed over without a line.
bool is_replaceable(const QString& image_dir, const std::optional<QString>& stored_path) {
    if (!stored_path || stored_path->isEmpty())
        return false;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(to_fs_path(*stored_path), error)))
        return resolves_inside(*stored_path, image_dir); // nothing there to protect
    return is_trusted(image_dir, *stored_path);
}

void restore_quietly(PictureTrash& trash, const TrashedPicture& picture) {
    try {
        trash.restore(picture);
    } catch (const std::exception& error) {
        print_line(QStringLiteral("画像を戻せません: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace

ImageManager::ImageManager() : image_dir(QStringLiteral("data/images")) {
    fs::create_directories(to_fs_path(image_dir));
    remove_staging_leftovers(to_fs_path(image_dir));
}

QString ImageManager::_sanitize_filename(const QString& filename) {
    return clean_file_name(filename);
}

// Storing a first picture is replacing no picture.
std::optional<QString> ImageManager::save_image(const QString& source_path, int64_t cover_id,
                                                const QString& cover_name) {
    return update_image(std::nullopt, source_path, cover_id, cover_name);
}

// The two phases with nothing between them: the new copy is complete before the old picture
// goes, and the new copy may take the old file's name.
std::optional<QString> ImageManager::update_image(const std::optional<QString>& old_image_path,
                                                  const QString& new_image_path, int64_t cover_id,
                                                  const QString& cover_name) {
    const std::optional<StagedImage> staged =
        stage_image(old_image_path, new_image_path, cover_id, cover_name);
    if (!staged || !place_staged_image(*staged))
        return std::nullopt;
    return staged->stored_path;
}

std::optional<QString>
ImageManager::save_image_noted(const QString& source_path, const QString& cover_name,
                               const std::function<void(const QString&)>& note) {
    const fs::path dir = to_fs_path(image_dir);
    fs::path staged;
    try {
        staged = stage_copy(source_path, dir);
    } catch (...) {
        report_current(save_failed, nullptr);
        return std::nullopt;
    }
    const QString clean = _sanitize_filename(cover_name);
    const QString ext = extension_of(source_path);
    for (;;) {
        QString name;
        try {
            name = free_file_name(dir, clean, ext);
        } catch (...) {
            remove_quietly(staged);
            report_current(save_failed, nullptr);
            return std::nullopt;
        }
        try {
            note(stored_relative_path(name));
        } catch (...) {
            remove_quietly(staged);
            throw;
        }
        try {
            if (take_name(staged, dir / to_fs_path(name)))
                return stored_relative_path(name);
        } catch (...) {
            remove_quietly(staged);
            report_current(save_failed, nullptr);
            return std::nullopt;
        }
    }
}

void ImageManager::delete_image(const QString& image_path) {
    try {
        const fs::path path = to_fs_path(image_path);
        if (entry_exists(path) && is_trusted(image_dir, image_path))
            remove_picture(path, image_path);
    } catch (const std::exception& error) {
        report(delete_failed, error);
    } catch (...) {
        report_unknown(delete_failed);
    }
}

std::optional<ImageManager::StagedImage>
ImageManager::stage_image(const std::optional<QString>& old_image_path,
                          const QString& new_image_path, int64_t /*cover_id*/,
                          const QString& cover_name, QString* error) {
    const bool has_old = is_replaceable(image_dir, old_image_path);
    if (has_old && is_same_file(*old_image_path, new_image_path))
        return StagedImage{*old_image_path, QString(), std::nullopt, false};

    fs::path staged;
    try {
        staged = stage_copy(new_image_path, to_fs_path(image_dir));
    } catch (...) {
        report_current(save_failed, error);
        return std::nullopt;
    }
    return name_staged_copy(has_old ? old_image_path : std::nullopt, staged,
                            extension_of(new_image_path), cover_name, error);
}

std::optional<ImageManager::StagedImage>
ImageManager::stage_image_data(const std::optional<QString>& old_image_path, const QByteArray& data,
                               const QString& extension, int64_t /*cover_id*/,
                               const QString& cover_name, QString* error) {
    const bool has_old = is_replaceable(image_dir, old_image_path);
    fs::path staged;
    try {
        staged = stage_file(to_fs_path(image_dir),
                            [&](const fs::path& candidate) { write_new_file(candidate, data); });
    } catch (...) {
        report_current(save_failed, error);
        return std::nullopt;
    }
    return name_staged_copy(has_old ? old_image_path : std::nullopt, staged, extension, cover_name,
                            error);
}

std::optional<ImageManager::StagedImage>
ImageManager::name_staged_copy(const std::optional<QString>& old_image_path,
                               const std::filesystem::path& staged, const QString& ext,
                               const QString& cover_name, QString* error) {
    const fs::path dir = to_fs_path(image_dir);
    // An old picture that could not be removed (a folder) fails here as in update_image.
    std::optional<fs::path> old_entry;
    try {
        if (old_image_path) {
            const fs::path old_path = to_fs_path(*old_image_path);
            if (fs::is_directory(fs::symlink_status(old_path)))
                fail("cannot remove", old_path, std::make_error_code(std::errc::is_a_directory));
            if (entry_exists(old_path))
                old_entry = old_path;
        }
    } catch (...) {
        remove_quietly(staged);
        report_current(update_failed, error);
        return std::nullopt;
    }

    try {
        const QString clean = picture_stem(cover_name);
        // A new name is taken at once, so a store write that commits the path always finds the
        // file there, whatever stops the process afterwards.
        if (const auto claimed = claim_free_name(dir, staged, clean, ext, old_entry))
            return StagedImage{stored_relative_path(*claimed), QString(), old_image_path, true};
        const QString name = free_file_name(dir, clean, ext, old_entry);
        return StagedImage{stored_relative_path(name), from_fs_path(staged), old_image_path, false};
    } catch (...) {
        remove_quietly(staged);
        report_current(save_failed, error);
    }
    return std::nullopt;
}

QString ImageManager::stored_relative_path(const QString& name) const {
    return QDir::toNativeSeparators(image_dir + QLatin1Char('/') + name);
}

bool ImageManager::place_staged_image(const StagedImage& staged, QString* error) {
    if (staged.placed) {
        remove_replaced_picture(staged);
        return true;
    }
    if (staged.staging_path.isEmpty())
        return true; // the stored picture itself, already in place
    const fs::path copy = to_fs_path(staged.staging_path);
    const fs::path target = to_fs_path(staged.stored_path);
    const bool replaces_old =
        staged.replaced_path && is_same_entry(to_fs_path(*staged.replaced_path), target);
    std::optional<TrashedPicture> trashed;
    try {
        // Only the old picture may be replaced; any other entry that took the name stays.
        if (!replaces_old && entry_exists(target))
            fail("cannot place file", target, std::make_error_code(std::errc::file_exists));
        // With a trash the old picture waits there, so that undo can put it back.
        if (replaces_old && m_trash != nullptr)
            trashed = m_trash->put(*staged.replaced_path);
        fs::rename(copy, target);
    } catch (...) {
        if (trashed)
            restore_quietly(*m_trash, *trashed);
        remove_quietly(copy);
        report_current(save_failed, error);
        return false;
    }
    if (!replaces_old)
        remove_replaced_picture(staged);
    return true;
}

// The new picture is in place; an old file that resists removal only costs space.
void ImageManager::remove_replaced_picture(const StagedImage& staged) {
    if (!staged.replaced_path)
        return;
    try {
        const fs::path old_path = to_fs_path(*staged.replaced_path);
        if (entry_exists(old_path) && !is_same_entry(old_path, to_fs_path(staged.stored_path)))
            remove_picture(old_path, *staged.replaced_path);
    } catch (...) {
        report_current(update_failed, nullptr);
    }
}

void ImageManager::remove_picture(const fs::path& path, const QString& stored_path) {
    if (m_trash != nullptr)
        m_trash->put(stored_path);
    else
        remove_entry(path);
}

void ImageManager::discard_staged_image(const StagedImage& staged) {
    if (staged.placed)
        remove_quietly(to_fs_path(staged.stored_path)); // the fresh copy, never the old picture
    else if (!staged.staging_path.isEmpty())
        remove_quietly(to_fs_path(staged.staging_path));
}
