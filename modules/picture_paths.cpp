// Paths and names of picture files and file-system failures in words (see picture_paths.h).

#include "modules/picture_paths.h"

#include <QChar>
#include <QFile>
#include <QList>

#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// True when `entry` names something strictly below `folder`; both absolute and normal.
bool is_below(const fs::path& entry, const fs::path& folder) {
    // For "/d/images/a.png" below "/d/images" this gives "a.png"; for "/d/other/a.png" it gives
    // "../other/a.png".
    const fs::path relative = entry.lexically_relative(folder);
    // Empty means that no relative path exists, "." that both are the same folder, and the folder
    // is not below itself.
    if (relative.empty() || relative == ".")
        return false;
    // Whole components are compared, so an entry named "..a.png" still counts as inside.
    return *relative.begin() != "..";
}

// The entry a path names with its folders resolved, the last component kept as it is unless it
// is "." or "..", which only name folders.
fs::path resolved_entry(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    const fs::path name = absolute.filename();
    // A trailing slash leaves an empty last component. Such a path and one ending in a dot name
    // can only mean a folder, so it is resolved whole.
    if (name.empty() || name == "." || name == "..")
        return fs::weakly_canonical(absolute);
    // Only the parent is resolved: following a link at the end would judge its target instead of
    // the entry that is moved or removed. weakly_canonical also accepts folders that do not exist
    // yet.
    return fs::weakly_canonical(absolute.parent_path()) / name;
}

bool is_work_copy(const fs::path& path) {
    return path.filename().string().rfind(".~", 0) == 0;
}

// ---- cleaning cover names, one Unicode code point at a time ----

bool is_forbidden(char32_t c) {
    static constexpr std::u32string_view forbidden = U"\\/:*?\"<>|";
    return forbidden.find(c) != std::u32string_view::npos;
}

bool is_white_space(char32_t c) {
    // The category catches the no-break space, whose bidirectional class is none of those below.
    if (QChar::category(c) == QChar::Separator_Space)
        return true;
    // Tab and line feed are control characters by category, so only their direction (S and B)
    // marks them as white space.
    switch (QChar::direction(c)) {
    case QChar::DirWS:
    case QChar::DirB:
    case QChar::DirS:
        return true;
    default:
        return false;
    }
}

bool is_name_character(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        // "_" has to pass here, because with_blank_runs_joined has put it in place of the blanks.
        return c == U'_' || c == U'-' || c == U'.';
    }
}

// Surrogate pairs become one code point, so a letter outside the BMP is judged whole.
std::u32string code_points(const QString& text) {
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

std::u32string without_forbidden(const std::u32string& text) {
    std::u32string result;
    for (const char32_t c : text)
        if (!is_forbidden(c))
            result += c;
    return result;
}

std::u32string with_blank_runs_joined(const std::u32string& text) {
    std::u32string result;
    // Only the first blank of a run writes "_": "a", space, tab, "b" gives "a_b". A run at the
    // start or end leaves its "_" too.
    bool in_run = false;
    for (const char32_t c : text) {
        const bool blank = is_white_space(c);
        if (!blank)
            result += c;
        else if (!in_run)
            result += U'_';
        in_run = blank;
    }
    return result;
}

std::u32string only_name_characters(const std::u32string& text) {
    std::u32string result;
    for (const char32_t c : text)
        if (is_name_character(c))
            result += c;
    return result;
}

} // namespace

fs::path to_fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs_path(const fs::path& path) {
#ifdef Q_OS_WIN
    return QString::fromStdU16String(path.u16string());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

bool resolves_inside(const QString& path, const QString& folder) {
    if (path.isEmpty())
        return false;
    try {
        // The folder is resolved to its very end, links included, so both sides are compared as
        // real locations.
        return is_below(resolved_entry(to_fs_path(path)),
                        fs::weakly_canonical(fs::absolute(to_fs_path(folder))));
    } catch (const fs::filesystem_error&) {
        return false; // what cannot be resolved is not trusted
    }
}

bool lies_inside_lexically(const QString& path, const QString& folder) {
    if (path.isEmpty())
        return false;
    try {
        // "data/images/../x.png" folds to "data/x.png" and is refused, without a look at the disk.
        return is_below(fs::absolute(to_fs_path(path)).lexically_normal(),
                        fs::absolute(to_fs_path(folder)).lexically_normal());
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

QString clean_file_name(const QString& name) {
    // The order matters: with the forbidden characters gone first, "a / b" has one run of two
    // blanks and becomes "a_b", not "a__b". Blanks must be joined before the last step, which
    // would drop them.
    const std::u32string cleaned =
        only_name_characters(with_blank_runs_joined(without_forbidden(code_points(name))));
    if (cleaned.empty())
        return QStringLiteral("unnamed_cover");
    return QString::fromUcs4(cleaned.data(), static_cast<qsizetype>(cleaned.size()));
}

// Adds up the UTF-8 size character by character and stops at the first that does not fit. With a
// limit of 4, "aé日" takes 1 + 2 bytes, the next 3 would make 6, and "aé" is left.
QString fit_file_stem(const QString& stem, int max_bytes) {
    int bytes = 0;
    qsizetype end = 0;
    while (end < stem.size()) {
        // A surrogate pair is one character of four bytes; it is kept or cut whole.
        const bool pair =
            stem[end].isHighSurrogate() && end + 1 < stem.size() && stem[end + 1].isLowSurrogate();
        const char16_t unit = stem[end].unicode();
        // A lone surrogate falls into the three-byte case, the size of the replacement character
        // it is encoded as.
        const int size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + size > max_bytes)
            break;
        bytes += size;
        end += pair ? 2 : 1;
    }
    // `end` counts UTF-16 units, not bytes, as left() expects.
    return stem.left(end);
}

QString describe_file_error(const fs::filesystem_error& error) {
    fs::path file = error.path1();
    // A failed rename carries both paths; when the first is a work copy, the second is the name
    // the user knows.
    if ((file.empty() || is_work_copy(file)) && !error.path2().empty())
        file = error.path2();
    const QString reason = QString::fromLocal8Bit(error.code().message().c_str());
    if (file.empty())
        return reason;
    return QStringLiteral("%1: %2").arg(from_fs_path(file), reason);
}
