// The cover editor's picture: choosing, pasting or dropping it, checking, previewing and
// removing it, and putting a saved picture in place once the store has committed its path.

#include "ui/dynamic_cover_dialog.h"

#include "modules/diagnostics.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/picture_reading.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

constexpr int kPreviewSide = 300;

const QString kPathPrefix = QStringLiteral("画像: ");
const QString kPasted = QStringLiteral("クリップボードから貼り付け");

// The picture upright and no larger than the preview, scaled smoothly into it. Null when it
// does not load.
QPixmap preview_picture(const QString& path) {
    const QSize bound(kPreviewSide, kPreviewSide);
    const QImage image = read_upright_picture(path, bound);
    if (image.isNull())
        return {};
    return QPixmap::fromImage(image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The path line: as wide as the buttons leave it, a long path shortened in its middle so that
// both its folder and its file name stay readable. Its text stays whole for the tooltip and a
// screen reader.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Wide enough for the line's own words, so that the editor opens showing them whole; the
    // editor's scroll area leaves room for its bar beside the content only once it shows.
    QSize sizeHint() const override {
        const QSize own = QLabel::sizeHint();
        const int words = fontMetrics().horizontalAdvance(kPathPrefix + kPasted) +
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        return QSize(std::max(own.width(), words), own.height());
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, int(alignment()),
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

// The first local file among dragged or copied URLs; empty when there is none.
QString dropped_file(const QMimeData& data) {
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

} // namespace

void DynamicCoverDialog::create_image_selection_area(QVBoxLayout* layout) {
    auto* area = new QWidget(layout->parentWidget());
    auto* area_layout = new QVBoxLayout(area);

    auto* row = new QHBoxLayout();
    image_label = new PathLabel(area);
    // The editor opens wide enough for the path line when it can; later a long path is
    // shortened instead of pushing the buttons out of sight. The whole path is in the tooltip
    // and read out by a screen reader.
    image_label->setMinimumWidth(1);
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
    accept_pictures_from_outside();
}

// A picture file dropped on the preview is taken as if chosen; Ctrl+V takes the clipboard's
// picture wherever the focus is, except that a text input pastes text as always.
void DynamicCoverDialog::accept_pictures_from_outside() {
    preview_label->setAcceptDrops(true);
    preview_label->setToolTip(
        QStringLiteral("画像ファイルをここにドロップするか、Ctrl+Vで貼り付けられます"));
    preview_label->installEventFilter(this);
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, &DynamicCoverDialog::paste_image);
    // The inputs and their own line edits: a spin box or combo box hands key presses to its line
    // edit directly, past any filter on the line edit.
    for (const auto& entry : field_widgets)
        entry.second->installEventFilter(this);
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->installEventFilter(this);
}

bool DynamicCoverDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == preview_label) {
        const auto type = event->type();
        if (type == QEvent::DragEnter || type == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (!dropped_file(*drag->mimeData()).isEmpty() || drag->mimeData()->hasImage()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (type == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            drop->acceptProposedAction();
            take_dropped(*drop->mimeData());
            return true;
        }
    } else if (event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        // A copied picture is never text: it is taken even while a text input has the focus.
        const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
        if (clipboard && clipboard->hasImage()) {
            paste_image();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DynamicCoverDialog::paste_image() {
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    if (clipboard && clipboard->hasImage()) {
        take_picture_data(qvariant_cast<QImage>(clipboard->imageData()), kPasted,
                          QStringLiteral("クリップボードの内容"));
        return;
    }
    if (clipboard) {
        const QString file = dropped_file(*clipboard);
        if (!file.isEmpty()) {
            take_picture_file(file);
            return;
        }
    }
    refuse_picture(QStringLiteral("クリップボードの内容"), QStringLiteral("画像ではありません"));
}

void DynamicCoverDialog::take_dropped(const QMimeData& data) {
    const QString file = dropped_file(data);
    if (!file.isEmpty())
        take_picture_file(file);
    else
        take_picture_data(qvariant_cast<QImage>(data.imageData()),
                          QStringLiteral("ドロップした画像"), QStringLiteral("ドロップしたもの"));
}

bool DynamicCoverDialog::take_picture_data(const QImage& image, const QString& source,
                                           const QString& subject) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) {
        refuse_picture(subject, QStringLiteral("画像として読み込めません"));
        return false;
    }
    pasted_picture = png;
    new_image_path.reset();
    preview_label->setPixmap(QPixmap::fromImage(image.scaled(
        QSize(kPreviewSide, kPreviewSide), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    show_picture_line(source);
    update_picture_controls();
    return true;
}

void DynamicCoverDialog::refuse_picture(const QString& what, const QString& reason) {
    MessageBox::warning(this, QStringLiteral("入力エラー"),
                        QStringLiteral("%1は%2。\n画像は変更されていません。").arg(what, reason));
}

void DynamicCoverDialog::select_image() {
    const QString path = FileDialog::getOpenFileName(this, QStringLiteral("画像を選択"), QString(),
                                                     picture_file_filter());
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
    pasted_picture.reset();
    show_picture_line(path);
    update_picture_controls();
    return true;
}

void DynamicCoverDialog::remove_image() {
    new_image_path.reset();
    pasted_picture.reset();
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
    remove_image_button->setEnabled(new_image_path.has_value() || pasted_picture.has_value() ||
                                    (stored_image_path.has_value() && !remove_stored_image));
}

// After the commit: the new picture takes its place and the old one goes.
