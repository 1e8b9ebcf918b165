// The file-system steps of the image folder: copies that keep their metadata, hidden staging
// copies and their clean-up, and taking a free name without ever replacing an entry (see
// picture_files.h).

#include "modules/picture_files.h"

#include "modules/picture_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#else
#include <QDateTime>
#endif

namespace picture_files {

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
                       const std::optional<fs::path>& reusable) {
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

} // namespace picture_files
