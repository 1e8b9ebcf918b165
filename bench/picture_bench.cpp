// The previews of a phone photo in corvane_bench (see picture_bench.h).

#include "bench/picture_bench.h"

#include "bench/bench_support.h"
#include "tests/picture_support.h"
#include "ui/image_preview.h"
#include "ui/picture_reading.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <utility>

namespace bench {

namespace {

// A 12-megapixel photo as a phone writes it: 4000 × 3000 stored pixels with the texture of a
// real scene (so that decoding costs what it costs for a photo), and, when `orientation` is not
// 0, an EXIF orientation.
QByteArray phone_photo(int orientation) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = (x * 7919 + y * 104729) % 61;
            line[x] = qRgb((x / 16 + grain) % 256, (y / 12 + 2 * grain) % 256, (x + y) / 28 % 256);
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    if (orientation == 0)
        return jpeg;
    return jpeg.left(2) + picture_support::exif_orientation_segment(orientation) + jpeg.mid(2);
}

} // namespace

std::vector<PictureRow> measure_pictures() {
    QTemporaryDir dir;
    const QString turned = dir.filePath(QStringLiteral("turned.jpg"));
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    for (const auto& [path, orientation] : {std::pair{turned, 6}, std::pair{plain, 0}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(phone_photo(orientation)) < 0)
            std::exit(1);
    }
    std::vector<PictureRow> rows;
    // The two photos take turns, so that a busy moment of a shared machine hits both alike.
    const auto compare = [&](const QString& action, const std::function<void(const QString&)>& show,
                             const std::function<void()>& prepare) {
        std::vector<double> turned_ms;
        std::vector<double> plain_ms;
        for (int i = 0; i < 9; ++i) {
            prepare();
            turned_ms.push_back(time_ms([&] { show(turned); }));
            prepare();
            plain_ms.push_back(time_ms([&] { show(plain); }));
        }
        rows.push_back({action, median(turned_ms), median(plain_ms)});
    };

    QWidget holder;
    auto* preview = new ImagePreviewWidget(&holder);
    holder.resize(380, ImagePreviewWidget::FIXED_HEIGHT);
    preview->resize(380, ImagePreviewWidget::FIXED_HEIGHT);
    show_painted(holder);
    compare(
        QStringLiteral("main preview: 12 MP photo, EXIF 6 (vs without EXIF)"),
        [&](const QString& path) { preview->set_image(path); },
        [&] {
            preview->set_image();
            preview->forget_drawn(); // each showing is a first one, read and scaled
        });
    compare(
        QStringLiteral("editor preview decode: 12 MP photo, EXIF 6 (vs without EXIF)"),
        [&](const QString& path) { read_upright_picture(path, QSize(300, 300)); }, [] {});
    return rows;
}

} // namespace bench
