#include "ui/thumbnail_service.h"

#include "ui/picture_reading.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// A JPEG cut short still decodes, its missing part grey; one whose end marker is not in its last
// bytes is taken as damaged. Camera trailers after the marker are far shorter than this.
constexpr qint64 kJpegTailBytes = 64 * 1024;

bool jpeg_cut_short(const QString& path, const QByteArray& format) {
    if (format != "jpeg" && format != "jpg")
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    file.seek(std::max<qint64>(0, file.size() - kJpegTailBytes));
    return !file.read(kJpegTailBytes).contains(QByteArrayView("\xff\xd9", 2));
}

// The workers give way to the window thread: on Linux a thread of its own lower priority, so
// that a picture being decoded never takes a core the window thread is waiting for.
void yield_to_window_thread() {
#ifdef Q_OS_LINUX
    constexpr int kWorkerNice = 4;
    thread_local bool lowered = false;
    if (!lowered) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWorkerNice);
        lowered = true;
    }
#endif
}

// Drawn often: in the form the raster painter draws fastest.
QImage for_drawing(QImage image) {
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// Decodes the picture at the thumbnail's size, upright; null when it cannot or may not.
QImage decode_thumbnail(const QString& path, int edge, qint64 max_declared_pixels) {
    QImageReader probe(path);
    const QSize declared = probe.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > max_declared_pixels)
        return {};
    if (jpeg_cut_short(path, probe.format().toLower()))
        return {};
    QImage image = read_upright_picture(path, QSize(edge, edge));
    if (image.isNull())
        return image;
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return for_drawing(std::move(image));
}

} // namespace

ThumbnailService::ThumbnailService(Options options, QObject* parent)
    : QObject(parent), m_disk(options.folder), m_max_declared_pixels(options.max_declared_pixels) {
    m_memory.setMaxCost(options.memory_budget);
    // One core is left to the window thread.
    const int threads =
        options.threads > 0 ? options.threads : std::clamp(QThread::idealThreadCount() - 1, 1, 4);
    m_pool.setMaxThreadCount(threads);
    m_housekeeping.setMaxThreadCount(1);
}

ThumbnailService::~ThumbnailService() {
    m_wanted.clear();
    m_pool.clear();
    m_pool.waitForDone();
    m_housekeeping.waitForDone();
}

QString ThumbnailService::memory_key(const QString& path, int edge) {
    return QString::number(edge) + QLatin1Char('|') + path;
}

ThumbnailService::State ThumbnailService::lookup(const QString& path, int edge,
                                                 QImage* image) const {
    const Entry* entry = m_memory.object(memory_key(path, edge));
    if (!entry)
        return State::Missing;
    if (entry->image.isNull())
        return State::Failed;
    if (image)
        *image = entry->image;
    return State::Ready;
}

void ThumbnailService::want(const std::vector<QString>& paths, int edge) {
    m_wanted = paths;
    m_next_wanted = 0;
    m_wanted_edge = edge;
    m_wanted_keys.clear();
    for (const QString& path : paths)
        m_wanted_keys.insert(memory_key(path, edge));
    start_more();
}

// Keeps every worker busy with the most wanted thumbnails not yet known or being made: a few
// per worker, so that no worker waits for the window thread to hand it the next one, and few
// enough that little is made for pictures scrolled away meanwhile.
void ThumbnailService::start_more() {
    const qsizetype most = 4 * qsizetype(m_pool.maxThreadCount());
    while (m_pending_results < most && m_next_wanted < m_wanted.size()) {
        const QString& path = m_wanted[m_next_wanted++];
        const QString key = memory_key(path, m_wanted_edge);
        if (!m_memory.contains(key) && !m_in_flight.contains(key))
            start(path, m_wanted_edge);
    }
}

void ThumbnailService::start(const QString& path, int edge) {
    const quint64 request = ++m_last_request;
    m_in_flight.insert(memory_key(path, edge), request);
    ++m_pending_results;
    const ThumbnailDiskCache disk = m_disk;
    const qint64 max_pixels = m_max_declared_pixels;
    m_pool.start([this, disk, path, edge, max_pixels, request] {
        yield_to_window_thread();
        bool decoded = false;
        const QImage image = make_thumbnail(disk, path, edge, max_pixels, &decoded);
        // The service outlives its workers (its destructor waits for them); a result still
        // queued when it goes is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, path, edge, request, image, decoded] {
                finished(path, edge, request, image, decoded);
            },
            Qt::QueuedConnection);
    });
}

QImage ThumbnailService::make_thumbnail(const ThumbnailDiskCache& disk, const QString& path,
                                        int edge, qint64 max_declared_pixels, bool* decoded) {
    const std::optional<ThumbnailKey> key = ThumbnailKey::of_file(path, edge);
    if (!key || disk.failed_before(*key))
        return {};
    QImage image = disk.load(*key);
    if (!image.isNull())
        return for_drawing(std::move(image));
    if (decoded)
        *decoded = true;
    image = decode_thumbnail(path, edge, max_declared_pixels);
    if (image.isNull())
        disk.mark_failed(*key);
    else
        disk.store(*key, image);
    return image;
}

void ThumbnailService::finished(const QString& path, int edge, quint64 request, const QImage& image,
                                bool decoded) {
    const QString key = memory_key(path, edge);
    const auto found = m_in_flight.find(key);
    const bool current = found != m_in_flight.end() && found.value() == request;
    if (current)
        m_in_flight.erase(found);
    --m_pending_results;
    m_decoded += decoded ? 1 : 0;
    // A picture scrolled away meanwhile is not kept: memory is for what is on screen.
    if (current && m_wanted_keys.contains(key) && edge == m_wanted_edge) {
        const qint64 cost = std::max<qint64>(64, image.sizeInBytes());
        m_memory.insert(key, new Entry{image}, cost);
        emit thumbnail_ready(path, edge);
    }
    start_more();
}

void ThumbnailService::forget(const QString& path) {
    const auto of_path = [&path](const QString& key) {
        return key.mid(key.indexOf(QLatin1Char('|')) + 1) == path;
    };
    for (const QString& key : m_memory.keys())
        if (of_path(key))
            m_memory.remove(key);
    // Whoever still wants it asks again (the gallery does, once it has reloaded).
    for (auto it = m_in_flight.begin(); it != m_in_flight.end();)
        it = of_path(it.key()) ? m_in_flight.erase(it) : std::next(it);
    const ThumbnailDiskCache disk = m_disk;
    m_housekeeping.start([disk, path] { disk.forget(path); });
}

void ThumbnailService::clear_memory() {
    m_memory.clear();
}

void ThumbnailService::remove_stale(std::vector<QString> pictures) {
    const ThumbnailDiskCache disk = m_disk;
    m_housekeeping.start([disk, pictures = std::move(pictures)] {
        yield_to_window_thread();
        disk.remove_stale(pictures);
    });
}

bool ThumbnailService::idle() const {
    return m_pending_results == 0 && m_pool.activeThreadCount() == 0 &&
           m_housekeeping.activeThreadCount() == 0;
}

void ThumbnailService::wait_until_idle() {
    while (!idle()) {
        m_pool.waitForDone(5);
        m_housekeeping.waitForDone(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}
