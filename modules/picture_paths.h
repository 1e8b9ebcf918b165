#pragma once
// Paths and names of picture files: where a stored path really leads, what a picture's name is
// made of and how long it may be, and file-system failures in words a user can act on.

#include <QString>

#include <filesystem>

// A path as the file system takes it (the local 8-bit encoding, UTF-8 on Linux), and back.
std::filesystem::path to_fs_path(const QString& path);
QString from_fs_path(const std::filesystem::path& path);

// True when the entry at `path` lies below `folder` once both are resolved as the system
// resolves them, ".." and symbolic links of the folders on the way included. The entry itself
// may be a link: removing or replacing a link never touches its target. The folder itself is
// not below itself.
bool resolves_inside(const QString& path, const QString& folder);

// The same by the text alone (".." folded, nothing looked up), for a path that will be used
// once a folder without links has been put in place.
bool lies_inside_lexically(const QString& path, const QString& folder);

// A cover name made fit for a file name, one Unicode code point at a time: the characters
// \ / : * ? " < > | removed, each run of white space (category Zs, or bidirectional class WS,
// B or S) made one "_", then everything but letters, numbers, "_", "-" and "." removed;
// "unnamed_cover" when nothing is left.
QString clean_file_name(const QString& name);

// The longest picture name a stem may give: file systems allow 255 bytes, which leaves room for
// the extension and the "_n" that keeps names apart.
constexpr int kMaxStemBytes = 200;

// The stem cut to at most `max_bytes` bytes of UTF-8, on a character boundary.
QString fit_file_stem(const QString& stem, int max_bytes = kMaxStemBytes);

// "{file}: {reason}": the file the failure concerns and the system's reason for it, without
// the library's wording ("filesystem error: ..."). A hidden work copy (a name beginning with
// ".~") is never the file named when the failure names another.
QString describe_file_error(const std::filesystem::filesystem_error& error);
