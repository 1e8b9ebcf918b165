#pragma once
// Pictures made by the tests: a JPEG carrying an EXIF orientation, as a phone writes it, with a
// red band along its stored top edge so that the way it is turned can be seen.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdint>

namespace picture_support {

inline QByteArray big_endian16(uint16_t value) {
    return QByteArray(1, char(value >> 8)) + QByteArray(1, char(value & 0xff));
}

inline QByteArray big_endian32(uint32_t value) {
    return big_endian16(uint16_t(value >> 16)) + big_endian16(uint16_t(value & 0xffff));
}

// An APP1 segment holding one EXIF entry: Orientation (0x0112) = `orientation`.
inline QByteArray exif_orientation_segment(int orientation) {
    QByteArray tiff = QByteArray("MM\0*", 4) + big_endian32(8);       // big-endian header, IFD at 8
    tiff += big_endian16(1);                                          // one entry
    tiff += big_endian16(0x0112) + big_endian16(3) + big_endian32(1); // SHORT, one value
    tiff += big_endian16(uint16_t(orientation)) + big_endian16(0);
    tiff += big_endian32(0); // no further IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    return QByteArray("\xff\xe1", 2) + big_endian16(uint16_t(payload.size() + 2)) + payload;
}

// The stored picture: blue, with a red band over its top fifth.
inline QImage banded_picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter painter(&image);
    painter.fillRect(0, 0, width, height / 5, Qt::red);
    return image;
}

// A JPEG of `width` × `height` stored pixels whose EXIF orientation is `orientation` (1 upright,
// 3 turned 180°, 6 to be turned 90° clockwise, 8 to be turned 90° anticlockwise).
inline QByteArray jpeg_with_orientation(int width, int height, int orientation, int quality = 90) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    banded_picture(width, height).save(&buffer, "JPG", quality);
    return jpeg.left(2) + exif_orientation_segment(orientation) + jpeg.mid(2);
}

// Where the red band lies in a picture as shown: "top", "right", "bottom" or "left".
inline const char* red_edge(const QImage& image) {
    const auto red = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() > 150 && c.blue() < 100;
    };
    const int w = image.width();
    const int h = image.height();
    if (red(w / 2, 1))
        return "top";
    if (red(w - 2, h / 2))
        return "right";
    if (red(w / 2, h - 2))
        return "bottom";
    if (red(1, h / 2))
        return "left";
    return "none";
}

} // namespace picture_support
