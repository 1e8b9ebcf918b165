#pragma once
// The file-system steps of the image folder, below ImageManager: every step throws
// std::filesystem::filesystem_error naming the file and the system's reason. A new picture is
// first written under a hidden staging name (".~copy-N"), which the next start removes when a
// save was cut short, and then takes its name without ever replacing an entry.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace picture_files {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, std::error_code code);

// A dangling symbolic link counts as an entry too, so nothing is ever written through one.
bool entry_exists(const fs::path& path);
// Removes the entry, if any; a failure is passed over.
void remove_quietly(const fs::path& path);
// Removes a stored picture (a file or a link); a folder at its path is refused, never removed.
void remove_entry(const fs::path& path);

// Writes bytes into a new file, never over an existing one; a failed write leaves nothing.
void write_new_file(const fs::path& target, const QByteArray& bytes);
// Makes a staging file in `dir` under the first free staging name with `write`.
fs::path stage_file(const fs::path& dir, const std::function<void(const fs::path&)>& write);
// A staging copy of the picture, with its content, permissions and times.
fs::path stage_copy(const QString& source_path, const fs::path& dir);
// Removes the staging copies a save cut short left in `dir`; nothing of any other name.
void remove_staging_leftovers(const fs::path& dir);

// The text from the last "." of the file name on, unless that dot opens or ends the name.
QString extension_of(const QString& source_path);

// True when both paths name the same entry (folders resolved, a link at the end not followed).
bool is_same_entry(const fs::path& first, const fs::path& second);
// The first free name "{clean}{ext}" or "{clean}_{n}{ext}"; an entry at `reusable` counts as
// free, since it is about to be replaced.
QString free_file_name(const fs::path& dir, const QString& clean, const QString& ext,
                       const std::optional<fs::path>& reusable = std::nullopt);
// Gives the staged copy the first free name at once (see picture_files.cpp); nothing when that
// name is the old picture's own or the file system has no hard links.
std::optional<QString> claim_free_name(const fs::path& dir, const fs::path& staged,
                                       const QString& clean, const QString& ext,
                                       const std::optional<fs::path>& old_entry);
// Gives the staged copy the name without ever replacing an entry; false when it is taken.
bool take_name(const fs::path& staged, const fs::path& target);

} // namespace picture_files
