/*
 * Keeps thumbnails and failure marks as files whose names hold a hash of the picture's path and a
 * hash of its size and modification time. A look-up builds the name from the key and checks
 * whether that file is there, so no index is kept, and a changed picture simply leads to another
 * name. Thumbnails and marks go through one common write step. The two clean-ups work the other
 * way round: they list the folder and compare the names with the pictures' present state.
 */
#include "modules/thumbnail_cache.h"

#include "modules/picture_paths.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <filesystem>
#include <unordered_map>

namespace {

QString short_hash(const QByteArray& bytes, int hex_digits) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(hex_digits));
}

// "{path part}-{state part}-{edge}.jpg" or ".png", and "{path part}-{state part}.failed".
const QRegularExpression& cache_file_name() {
    // The groups capture the path part and the state part for remove_stale. Their lengths, 16 and
    // 8, must stay equal to those asked of short_hash in path_part and state_part, or remove_stale
    // would delete every thumbnail.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9a-f]{16})-([0-9a-f]{8})(?:-[1-9][0-9]{0,4}\\.(?:jpg|png)|\\.failed)$"));
    return pattern;
}

} // namespace

std::optional<ThumbnailKey> ThumbnailKey::of_file(const QString& path, int edge) {
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return ThumbnailKey{path, info.size(), info.lastModified().toMSecsSinceEpoch(), edge};
}

ThumbnailDiskCache::ThumbnailDiskCache(QString folder) : m_folder(std::move(folder)) {}

QString ThumbnailDiskCache::path_part(const QString& path) {
    return short_hash(path.toUtf8(), 16);
}

QString ThumbnailDiskCache::state_part(const ThumbnailKey& key) {
    // The colon keeps the two numbers apart: size 12 with time 3 gives "12:3", size 1 with time 23
    // gives "1:23". The edge is left out, so one failure mark holds for all thumbnail sizes.
    return short_hash(QByteArray::number(key.size) + ':' + QByteArray::number(key.mtime_ms), 8);
}

QString ThumbnailDiskCache::thumbnail_file(const ThumbnailKey& key, bool transparent) const {
    return QStringLiteral("%1/%2-%3-%4.%5")
        .arg(m_folder, path_part(key.path), state_part(key))
        .arg(key.edge)
        .arg(transparent ? QStringLiteral("png") : QStringLiteral("jpg"));
}

QString ThumbnailDiskCache::failure_file(const ThumbnailKey& key) const {
    return QStringLiteral("%1/%2-%3.failed").arg(m_folder, path_part(key.path), state_part(key));
}

QImage ThumbnailDiskCache::load(const ThumbnailKey& key) const {
    // The key does not tell whether the picture had transparency, so both names are tried, JPEG
    // first.
    for (const bool transparent : {false, true}) {
        const QString file = thumbnail_file(key, transparent);
        if (!QFileInfo(file).isFile())
            continue;
        QImageReader reader(file);
        reader.setAutoTransform(false); // stored upright already
        // A file larger than its size is no thumbnail of ours: not even read, made anew.
        const QSize size = reader.size();
        // With an edge of 256, a stored image of 300 x 200 is passed over before its pixels are
        // decoded.
        if (!size.isValid() || size.width() > key.edge || size.height() > key.edge)
            continue;
        QImage image = reader.read();
        if (!image.isNull())
            return image;
    }
    return {};
}

bool ThumbnailDiskCache::store(const ThumbnailKey& key, const QImage& thumbnail) const {
    const bool transparent = thumbnail.hasAlphaChannel();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoding goes to memory first, so a failure here leaves the folder untouched. The quality is
    // 85 for JPEG; -1 takes Qt's default for PNG.
    if (!thumbnail.save(&buffer, transparent ? "PNG" : "JPG", transparent ? -1 : 85))
        return false;
    return write_file(thumbnail_file(key, transparent), bytes);
}

bool ThumbnailDiskCache::failed_before(const ThumbnailKey& key) const {
    return QFileInfo(failure_file(key)).isFile();
}

void ThumbnailDiskCache::mark_failed(const ThumbnailKey& key) const {
    // The mark is an empty file, as only its presence counts. If it cannot be written, the picture
    // is merely tried again.
    write_file(failure_file(key), QByteArray());
}

// A linked folder could lead anywhere: the cache then writes and removes nothing. Written whole
// under a temporary name, then renamed: a reader never sees half a file. Not synced to the disk:
// a thumbnail lost to a power cut is only made again.
bool ThumbnailDiskCache::write_file(const QString& file, const QByteArray& bytes) const {
    if (QFileInfo(m_folder).isSymLink() || !QDir().mkpath(m_folder))
        return false;
    // The temporary file lies beside its target, so the rename stays within one folder. On an
    // early return its destructor deletes it.
    QTemporaryFile out(file + QStringLiteral(".XXXXXX"));
    out.setAutoRemove(true);
    if (!out.open() || out.write(bytes) != bytes.size() || !out.flush())
        return false;
    std::error_code error;
    // This rename replaces a file already at the target, which QFile::rename would refuse to do.
    std::filesystem::rename(to_fs_path(out.fileName()), to_fs_path(file), error);
    if (error)
        return false;
    out.setAutoRemove(false); // it is the cache's file now
    return true;
}

void ThumbnailDiskCache::forget(const QString& path) const {
    const QFileInfo folder(m_folder);
    if (!folder.isDir() || folder.isSymLink())
        return;
    // What was made of the file as it is now stays: a thumbnail made since the change.
    QString current;
    // Edge 0 serves here because the state part does not depend on it. When the picture is gone,
    // `current` stays empty and every file of that path is removed.
    if (const auto now = ThumbnailKey::of_file(path, 0))
        current = path_part(path) + QLatin1Char('-') + state_part(*now);
    const QDir dir(m_folder);
    for (const QString& name :
         dir.entryList({path_part(path) + QStringLiteral("-*")}, QDir::Files | QDir::Hidden)) {
        // After the current prefix only "-" or exactly ".failed" may follow: "-256.jpg" stays,
        // while a leftover such as ".failed.a1b2c3" goes.
        const bool of_current = !current.isEmpty() && name.startsWith(current) &&
                                (name.mid(current.size(), 1) == QLatin1String("-") ||
                                 name.mid(current.size()) == QLatin1String(".failed"));
        if (!of_current)
            QFile::remove(dir.filePath(name));
    }
}

int ThumbnailDiskCache::remove_stale(const std::vector<QString>& pictures) const {
    const QFileInfo folder(m_folder);
    if (!folder.isDir() || folder.isSymLink())
        return 0;
    std::unordered_map<QString, QString> states; // path part -> state part now
    // A picture without a file gets no entry, so its thumbnails find no state below and are
    // removed.
    for (const QString& picture : pictures)
        if (const auto key = ThumbnailKey::of_file(picture, 0))
            states[path_part(picture)] = state_part(*key);
    const QDir dir(m_folder);
    int removed = 0;
    for (const QString& name :
         dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = cache_file_name().match(name);
        // A name that does not fit the pattern falls through to the removal, so the folder must
        // hold nothing but cache files.
        if (match.hasMatch()) {
            const auto state = states.find(match.captured(1));
            if (state != states.end() && state->second == match.captured(2))
                continue;
        }
        removed += QFile::remove(dir.filePath(name)) ? 1 : 0;
    }
    return removed;
}
