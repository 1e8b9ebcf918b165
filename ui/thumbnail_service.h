#pragma once
// The gallery's thumbnails, made off the window thread. The window thread only asks what is known
// (lookup, which never touches the disk) and says which pictures it wants now (want); a bounded
// pool of workers reads the disk cache or decodes the picture at the thumbnail's size, most wanted
// first, and hands each result back through the event loop. Results are kept in memory within a
// byte budget, failures included, so a picture that does not decode is not tried again until its
// file changes (the disk cache keeps that mark across runs).

#include "modules/thumbnail_cache.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <vector>

class ThumbnailService : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString folder = QString::fromLatin1(ThumbnailDiskCache::kDefaultFolder);
        qint64 memory_budget = 64LL * 1024 * 1024; // bytes of decoded thumbnails
        int threads = 0;                           // 0: the cores but one, 1 to 4
        // A picture that declares more pixels than this is refused before any decoding.
        qint64 max_declared_pixels = 250'000'000;
    };

    enum class State { Missing, Ready, Failed };

    explicit ThumbnailService(QObject* parent = nullptr) : ThumbnailService(Options{}, parent) {}
    explicit ThumbnailService(Options options, QObject* parent = nullptr);
    // Drops what is queued and waits for the workers still running.
    ~ThumbnailService() override;

    // What the window thread knows of the thumbnail; `image` receives a ready one.
    State lookup(const QString& path, int edge, QImage* image = nullptr) const;

    // The thumbnails wanted now, most wanted first, at one size. Replaces the previous wish:
    // what was queued and is no longer wanted is dropped, and so is a result that arrives for a
    // picture no longer wanted.
    void want(const std::vector<QString>& paths, int edge);

    // The picture was replaced or removed: its thumbnails go from memory and disk.
    void forget(const QString& path);
    // Everything in memory goes (the collection was replaced); the disk cache is checked anew
    // against the files whenever it is read.
    void clear_memory();
    // Removes, on a worker, the disk cache's files that belong to no picture in `pictures` as
    // they are now.
    void remove_stale(std::vector<QString> pictures);

    // Nothing queued, nothing being made, no result waiting to be taken. A test seam.
    bool idle() const;
    // Runs the event loop until idle; for tests and the benchmark.
    void wait_until_idle();

    qint64 memory_used() const { return m_memory.totalCost(); }
    qint64 memory_budget() const { return m_memory.maxCost(); }
    // How many thumbnails were decoded from their pictures (not read from the disk cache).
    int decoded_count() const { return m_decoded; }
    QThreadPool& pool() { return m_pool; }

    // The thumbnail of one picture as a worker makes it; a null image when the picture does
    // not decode. Public for the benchmark's floor.
    static QImage make_thumbnail(const ThumbnailDiskCache& disk, const QString& path, int edge,
                                 qint64 max_declared_pixels, bool* decoded = nullptr);

signals:
    void thumbnail_ready(const QString& path, int edge);

private:
    struct Entry {
        QImage image; // null for a failure
    };

    static QString memory_key(const QString& path, int edge);
    void start_more();
    void start(const QString& path, int edge);
    void finished(const QString& path, int edge, quint64 request, const QImage& image,
                  bool decoded);

    ThumbnailDiskCache m_disk;
    qint64 m_max_declared_pixels;
    QCache<QString, Entry> m_memory;
    std::vector<QString> m_wanted;
    size_t m_next_wanted = 0;
    int m_wanted_edge = 0;
    QSet<QString> m_wanted_keys;
    // The thumbnails being made, by memory key, with the number of the request that makes each:
    // a picture forgotten meanwhile drops its request, so its old result is never kept.
    QHash<QString, quint64> m_in_flight;
    quint64 m_last_request = 0;
    int m_pending_results = 0;
    int m_decoded = 0;
    QThreadPool m_pool;
    // Removing files runs beside the thumbnails, never ahead of those on screen.
    QThreadPool m_housekeeping;
};
