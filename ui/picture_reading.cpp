// Reading a picture as Qt sees it, upright as its EXIF orientation says.

#include "ui/picture_reading.h"

#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QStringList>
#include <QTransform>

#include <algorithm>

namespace {

// The order the patterns are offered in: the long-standing four, then what collectors meet most.
const char* const kFirstFormats[] = {"jpg", "jpeg", "png", "gif", "webp", "bmp", "tif", "tiff"};

// The size the decoder delivers before the orientation is applied: a picture turned by 90° is
// stored with its width and height swapped.
QSize stored_size(const QSize& upright, QImageIOHandler::Transformations transformation) {
    return transformation.testFlag(QImageIOHandler::TransformationRotate90) ? upright.transposed()
                                                                            : upright;
}

} // namespace

// The picture as its orientation says, turned as Qt turns it: mirrored or flipped first, then
// turned 90° clockwise.
QImage turned_upright(const QImage& image, QImageIOHandler::Transformations turn) {
    QImage result = image.mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                   turn.testFlag(QImageIOHandler::TransformationFlip));
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        result = result.transformed(QTransform().rotate(90));
    return result;
}

QImage read_upright_picture(const QString& path, const QSize& drawing_size,
                            qint64 whole_decode_pixels) {
    if (!QFileInfo(path).isFile())
        return {};
    QImageReader reader(path);
    // Turned here rather than by the reader, so that a large picture is turned once it has
    // been brought down to the size it is drawn: turning twelve million pixels costs as much
    // as decoding them.
    reader.setAutoTransform(false);
    const QImageIOHandler::Transformations turn = reader.transformation();
    const QSize size = reader.size();
    QSize fitted; // in stored orientation; empty while the picture fits as it is
    if (size.isValid() && !drawing_size.isEmpty()) {
        const QSize upright = stored_size(size, turn);
        if (upright.width() > drawing_size.width() || upright.height() > drawing_size.height())
            fitted = stored_size(
                upright.scaled(drawing_size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)), turn);
    }
    if (!fitted.isEmpty() && qint64(size.width()) * size.height() > whole_decode_pixels)
        reader.setScaledSize(fitted);
    QImage image = reader.read();
    if (image.isNull() || turn == QImageIOHandler::TransformationNone)
        return image;
    if (!fitted.isEmpty() && image.size() != fitted)
        image = image.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return turned_upright(image, turn);
}

std::optional<QString> not_a_picture_reason(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("ファイルが見つかりません");
    if (info.isDir())
        return QStringLiteral("フォルダーです");
    if (!info.isFile())
        return QStringLiteral("通常のファイルではありません");
    QImageReader reader(path);
    if (reader.canRead())
        return std::nullopt;
    if (info.size() == 0)
        return QStringLiteral("空のファイルです");
    switch (reader.error()) {
    case QImageReader::UnsupportedFormatError:
        return QStringLiteral("対応している画像の形式ではありません");
    case QImageReader::InvalidDataError:
        return QStringLiteral("画像のデータが壊れています");
    default:
        return reader.errorString(); // the system's reason, such as a refused permission
    }
}

QString picture_file_filter() {
    QStringList readable;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        readable << QString::fromLatin1(format).toLower();
    readable.removeDuplicates();
    std::sort(readable.begin(), readable.end());
    QStringList patterns;
    for (const char* format : kFirstFormats)
        if (readable.removeAll(QString::fromLatin1(format)) > 0)
            patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    for (const QString& format : readable)
        patterns << QStringLiteral("*.") + format;
    return QStringLiteral("画像ファイル (%1)").arg(patterns.join(QLatin1Char(' ')));
}
