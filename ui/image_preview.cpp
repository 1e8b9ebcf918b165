// The panel beside the cover table that shows the selected cover's picture.

#include "ui/image_preview.h"

#include "ui/picture_reading.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Pictures up to this many pixels are decoded whole; a larger one is decoded straight at the size
// it is drawn, so a huge picture never needs its full size in memory. Qt's allocation limit
// still refuses what is too large to decode at all.
constexpr qint64 kWholeDecodePixels = 4096LL * 4096;

// Null when the path names no plain file or the file is not a picture Qt can decode within its
// limits. A phone photo is turned upright as its EXIF orientation says.
QPixmap load_picture(const QString& path, const QSize& drawing_size) {
    const QImage image = read_upright_picture(path, drawing_size, kWholeDecodePixels);
    if (image.isNull())
        return {};
    return QPixmap::fromImage(image);
}

// The picture scaled to fit the canvas, centred across and at the top edge.
QPixmap drawn_on_canvas(const QPixmap& picture, const QSize& drawing_size) {
    if (drawing_size.isEmpty())
        return QPixmap(); // the area has not been laid out yet; the next resize draws again
    QPixmap canvas(drawing_size);
    canvas.fill(Qt::transparent);
    const QPixmap scaled =
        picture.scaled(drawing_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawPixmap((drawing_size.width() - scaled.width()) / 2, 0, scaled);
    return canvas;
}

} // namespace

ImagePreviewWidget::ImagePreviewWidget(QWidget* parent) : QWidget(parent) {
    setFixedHeight(FIXED_HEIGHT);

    auto* title = new QLabel(QString::fromUtf8("画像プレビュー"), this);
    title->setAlignment(Qt::AlignLeft);
    title->setStyleSheet(QStringLiteral("padding: 5px; padding-left: 10px;"));

    auto* image_container = new QWidget(this);
    image_container->setFixedHeight(static_cast<int>(FIXED_HEIGHT * 0.8));

    image_label = new QLabel(image_container);
    image_label->setObjectName(QStringLiteral("preview_image_area"));
    image_label->setAlignment(Qt::AlignCenter);
    // Selected by name so that the border and background stay on the area and do not repeat
    // on the "No Image" text inside it.
    image_label->setStyleSheet(QStringLiteral("QLabel#preview_image_area { background-color: "
                                              "#2b2b2b; border: 1px solid #3d3d3d; }"));
    // The shown picture is as large as the area; without this its size hint would keep the
    // panel from ever becoming narrower again.
    image_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    no_image_label = new QLabel(QStringLiteral("No Image"), image_label);
    no_image_label->setAlignment(Qt::AlignCenter);
    no_image_label->setStyleSheet(QStringLiteral("color: #666666;"));

    auto* area_layout = new QVBoxLayout(image_label);
    area_layout->setContentsMargins(0, 0, 0, 0);
    area_layout->addWidget(no_image_label);

    auto* container_layout = new QVBoxLayout(image_container);
    container_layout->setContentsMargins(0, 0, 0, 0);
    container_layout->setSpacing(0);
    container_layout->addWidget(image_label, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addWidget(image_container);
    layout->addStretch(1);

    show_no_image();
}

void ImagePreviewWidget::show_no_image() {
    image_label->setPixmap(QPixmap());
    no_image_label->show();
}

void ImagePreviewWidget::set_image(const std::optional<QString>& image_path) {
    current_image_path = image_path;
    if (!image_path || image_path->trimmed().isEmpty()) {
        show_no_image();
        return;
    }
    // The space inside the area's 1 px border; the transparent canvas lets the area's dark
    // background show beside or below the picture.
    const QSize drawing_size(image_label->width() - 2, image_label->height() - 2);
    const std::optional<FileState> file = state_of(*image_path);
    if (const QPixmap* drawn = file ? drawn_before(*file, drawing_size) : nullptr) {
        image_label->setPixmap(*drawn);
        no_image_label->hide();
        return;
    }
    const QPixmap picture = load_picture(*image_path, drawing_size);
    if (picture.isNull()) {
        show_no_image();
        return;
    }
    const QPixmap canvas = drawn_on_canvas(picture, drawing_size);
    if (file && !canvas.isNull())
        remember(*file, drawing_size, canvas);
    image_label->setPixmap(canvas);
    no_image_label->hide();
}

std::optional<ImagePreviewWidget::FileState> ImagePreviewWidget::state_of(const QString& path) {
    const std::optional<ThumbnailKey> key = ThumbnailKey::of_file(path, 0);
    if (!key)
        return std::nullopt;
    FileState state{*key};
    state.changed_ns =
        QFileInfo(path).fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch() * 1000000;
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0)
        state.place = {static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino)};
#endif
#ifdef Q_OS_LINUX
    if (state.place != std::pair<quint64, quint64>{0, 0}) // to the nanosecond where known
        state.changed_ns =
            static_cast<qint64>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
#endif
    return state;
}

void ImagePreviewWidget::picture_moved_back(const QString& path) {
    const std::optional<FileState> now = state_of(path);
    if (!now)
        return;
    for (Drawn& drawn : m_drawn)
        if (drawn.file.key == now->key && drawn.file.place == now->place)
            drawn.file.changed_ns = now->changed_ns; // a rename moves it, and only that
}

const QPixmap* ImagePreviewWidget::drawn_before(const FileState& file, const QSize& size) const {
    for (const Drawn& drawn : m_drawn)
        if (drawn.size == size && drawn.file == file)
            return &drawn.canvas;
    return nullptr;
}

void ImagePreviewWidget::remember(const FileState& file, const QSize& size, const QPixmap& canvas) {
    std::erase_if(m_drawn,
                  [&](const Drawn& drawn) { return drawn.file.key.path == file.key.path; });
    m_drawn.insert(m_drawn.begin(), Drawn{file, size, canvas});
    if (m_drawn.size() > kDrawnKept)
        m_drawn.pop_back();
}

void ImagePreviewWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (current_image_path && !current_image_path->isEmpty())
        set_image(current_image_path);
}
