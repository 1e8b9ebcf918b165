#pragma once
// Reading the covers' pictures as Qt can: upright (a phone photo's EXIF orientation applied) and
// no larger than they are drawn, which picture files are taken at all, and the file dialog's
// list of the formats the running Qt reads.

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// The picture in the file at `path` as it is meant to be seen: its EXIF orientation applied. A
// picture of more than `whole_decode_pixels` pixels that does not fit within `drawing_size` is
// decoded straight at the size that fits (its aspect ratio kept), so a huge file never needs
// its full size in memory; Qt's allocation limit refuses what is too large all the same. A
// picture that has to be turned comes back no larger than that fitting size either. Null when
// the path names no plain file (a pipe would block, a folder is no picture) or the file does not
// decode.
QImage read_upright_picture(const QString& path, const QSize& drawing_size,
                            qint64 whole_decode_pixels = 0);

// Why the file at `path` cannot be taken as a picture, in words for the user; nothing when it
// is a plain file Qt can read as a picture.
std::optional<QString> not_a_picture_reason(const QString& path);

// "画像ファイル (*.jpg *.jpeg *.png *.gif …)": the JPEG, PNG and GIF patterns first, then those
// of WebP, BMP and TIFF, then every other format, each only when the running Qt can read it.
QString picture_file_filter();
