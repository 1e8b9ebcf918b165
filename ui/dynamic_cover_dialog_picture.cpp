// The cover editor's picture: choosing, checking, previewing and removing it, and putting a
// saved picture in place once the store has committed its path.

#include "ui/dynamic_cover_dialog.h"

#include "modules/diagnostics.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <optional>

namespace {

constexpr int kPreviewSide = 300;

const QString kPathPrefix = QStringLiteral("画像: ");

// The picture decoded no larger than the preview needs, so a huge file is never decoded at full
// size; Qt's allocation limit refuses what is too large all the same. Null when it does not load.
QPixmap preview_picture(const QString& path) {
    // Only a plain file is read: a pipe would block and a folder is no picture.
    if (!QFileInfo(path).isFile())
        return {};
    QImageReader reader(path);
    const QSize bound(kPreviewSide, kPreviewSide);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    return QPixmap::fromImage(image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Why a chosen file cannot be a picture, in words for the user; nothing when Qt can read it.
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

// The path line: as wide as the buttons leave it, a long path shortened in its middle so that
// both its folder and its file name stay readable. Its text stays whole for the tooltip and a
// screen reader.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, int(alignment()),
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

QString current_error_text() {
    try {
        throw;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

void DynamicCoverDialog::create_image_selection_area(QVBoxLayout* layout) {
    auto* area = new QWidget(layout->parentWidget());
    auto* area_layout = new QVBoxLayout(area);

    auto* row = new QHBoxLayout();
    image_label = new PathLabel(area);
    // A long path is shortened instead of pushing the buttons out of sight; the whole path is
    // in the tooltip and read out by a screen reader.
    image_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    show_picture_line(QStringLiteral("未選択"));
    auto* select_button = new QPushButton(QStringLiteral("画像を選択"), area);
    connect(select_button, &QPushButton::clicked, this, &DynamicCoverDialog::select_image);
    remove_image_button = new QPushButton(QStringLiteral("画像を削除"), area);
    connect(remove_image_button, &QPushButton::clicked, this, &DynamicCoverDialog::remove_image);
    row->addWidget(image_label, 1);
    row->addWidget(select_button);
    row->addWidget(remove_image_button);
    area_layout->addLayout(row);

    preview_label = new QLabel(area);
    preview_label->setAlignment(Qt::AlignCenter);
    preview_label->setMinimumHeight(200);
    area_layout->addWidget(preview_label);

    layout->addWidget(area);
    update_picture_controls();
}

void DynamicCoverDialog::select_image() {
    const QString path =
        FileDialog::getOpenFileName(this, QStringLiteral("画像を選択"), QString(),
                                    QStringLiteral("画像ファイル (*.jpg *.jpeg *.png *.gif)"));
    if (!path.isEmpty())
        take_picture_file(path);
}

bool DynamicCoverDialog::take_picture_file(const QString& path) {
    if (const std::optional<QString> reason = not_a_picture_reason(path)) {
        MessageBox::warning(this, QStringLiteral("入力エラー"),
                            QStringLiteral("「%1」は画像として読み込めません: %2\n"
                                           "画像は変更されていません。")
                                .arg(QDir::toNativeSeparators(path), *reason));
        return false;
    }
    // A picture Qt recognises but cannot decode whole (a cut-off file) is still taken; the
    // preview then keeps what it showed.
    show_preview(path);
    new_image_path = path;
    show_picture_line(path);
    update_picture_controls();
    return true;
}

void DynamicCoverDialog::remove_image() {
    new_image_path.reset();
    remove_stored_image = stored_image_path.has_value();
    show_picture_line(QStringLiteral("なし"));
    preview_label->clear();
    update_picture_controls();
}

void DynamicCoverDialog::show_picture_line(const QString& what) {
    image_label->setText(kPathPrefix + what);
    image_label->setToolTip(image_label->text());
}

void DynamicCoverDialog::show_preview(const QString& path) {
    const QPixmap picture = preview_picture(path);
    if (!picture.isNull())
        preview_label->setPixmap(picture);
}

// "画像を削除" can be pressed while there is a picture to drop: a chosen one, or the stored one
// not yet dropped.
void DynamicCoverDialog::update_picture_controls() {
    remove_image_button->setEnabled(new_image_path.has_value() ||
                                    (stored_image_path.has_value() && !remove_stored_image));
}

// After the commit: the new picture takes its place and the old one goes.
void DynamicCoverDialog::finish_picture(const ImageManager::StagedImage& picture,
                                        QString& picture_error) {
    if (image_manager.place_staged_image(picture, &picture_error)) {
        stored_image_path = picture.stored_path;
        new_image_path.reset();
        remove_stored_image = false;
        return;
    }
    // The store names a copy that is not there; the old picture is untouched, so the cover
    // gets its path back.
    try {
        write_transaction(db.conn(), [&] { write_image_path(stored_image_path); });
    } catch (...) {
        print_error_line(current_error_text());
    }
}

// After the commit that cleared the path: the file goes (only inside the image folder).
void DynamicCoverDialog::finish_removal() {
    image_manager.delete_image(*stored_image_path);
    stored_image_path.reset();
    remove_stored_image = false;
}
