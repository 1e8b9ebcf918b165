#pragma once
// The gallery's thumbnails kept on disk in "data/.thumbnails": one small JPEG (PNG when the picture
// has transparency) per picture and thumbnail size, named from the picture's path, its size and
// modification time, so that a picture replaced in place is never shown by its old thumbnail. A
// picture that does not decode leaves a failure mark instead, so it is not tried again until the
// file changes. Safe to use from several threads at once: every file is written whole under a
// temporary name and then renamed. Nothing of it needs keeping: the folder may go at any time.

#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

// One picture as it is on disk now, at one thumbnail size.
struct ThumbnailKey {
    QString path;        // as the cover stores it, relative to the working directory
    qint64 size = 0;     // bytes
    qint64 mtime_ms = 0; // modification time, milliseconds since the epoch
    int edge = 0;        // the thumbnail's longest side in pixels

    // The key of the file at `path` as it is now; nothing when there is no plain file there.
    static std::optional<ThumbnailKey> of_file(const QString& path, int edge);
    bool operator==(const ThumbnailKey&) const = default;
};

class ThumbnailDiskCache {
public:
    static constexpr const char* kDefaultFolder = "data/.thumbnails";

    explicit ThumbnailDiskCache(QString folder = QString::fromLatin1(kDefaultFolder));

    const QString& folder() const { return m_folder; }

    // The stored thumbnail; a null image when there is none or it does not read.
    QImage load(const ThumbnailKey& key) const;
    // Writes the thumbnail; false when it could not be written (the gallery goes on without).
    bool store(const ThumbnailKey& key, const QImage& thumbnail) const;

    // Whether this state of the picture failed to decode before, at any size.
    bool failed_before(const ThumbnailKey& key) const;
    void mark_failed(const ThumbnailKey& key) const;

    // Removes the thumbnails and failure marks of the picture at `path` made of any other state
    // of the file than the one it has now; all of them when the file is gone.
    void forget(const QString& path) const;

    // Removes what no longer belongs to a picture in `pictures` as it is now: thumbnails of
    // pictures gone, replaced or changed, and files of any other name (left by a write cut
    // short). Returns the number of files removed.
    int remove_stale(const std::vector<QString>& pictures) const;

    // The file names a key's thumbnail and failure mark take; public for the tests.
    static QString path_part(const QString& path);
    static QString state_part(const ThumbnailKey& key);
    QString thumbnail_file(const ThumbnailKey& key, bool transparent) const;
    QString failure_file(const ThumbnailKey& key) const;

private:
    bool write_file(const QString& file, const QByteArray& bytes) const;

    QString m_folder;
};
