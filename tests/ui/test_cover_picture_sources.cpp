// Pictures as collectors have them, through the editor and the main window: phone photos shown
// upright (their EXIF orientation applied, also when decoded scaled), WebP files, the file
// dialog's list of readable formats, and pictures pasted with Ctrl+V or dropped on the preview,
// each saved like a chosen file or refused like a file that is no picture.

#include "collection_support.h"
#include "fault_support.h"
#include "picture_support.h"
#include "sql_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/file_dialog.h"
#include "ui/image_preview.h"
#include "ui/message_box.h"
#include "ui/picture_reading.h"
#include "ui/sortable_table.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>
#include <QtTest>

#include <functional>

using namespace picture_support;

namespace {

const QString kName = QStringLiteral("カバー名");
const QString kPasted = QStringLiteral("画像: クリップボードから貼り付け");

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Runs `act` in the editor the main window opens for row 0, or for a new cover when `row` is
// negative; an editor still open afterwards is cancelled.
void in_editor(MainWindow& window, int row, const std::function<void(DynamicCoverDialog&)>& act) {
    WhenOpened<DynamicCoverDialog> opened([&](DynamicCoverDialog& dialog) {
        act(dialog);
        if (dialog.isVisible())
            dialog.reject();
    });
    StdoutCapture quiet;
    if (row < 0) {
        window.show_add_dialog();
    } else {
        cover_table(window)->selectRow(row);
        window.edit_selected();
    }
    settle();
    QVERIFY(opened.opened());
}

void save(DynamicCoverDialog& dialog) {
    button_with_text(&dialog, QStringLiteral("保存"))->click();
}

QStringList box_texts() {
    QStringList texts;
    for (const MessageBox::Shown& box : MessageBox::takeShown())
        texts << box.title + QLatin1Char('|') + box.text;
    return texts;
}

// The part of the main window's preview canvas that the picture covers.
QRect drawn_picture(const MainWindow& window) {
    const QImage canvas = preview_of(window)->image_label->pixmap().toImage();
    QRect covered;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (qAlpha(canvas.pixel(x, y)) > 0)
                covered |= QRect(x, y, 1, 1);
    return covered;
}

bool can_write(const char* format) {
    return QImageWriter::supportedImageFormats().contains(format) &&
           QImageReader::supportedImageFormats().contains(format);
}

// Sends a drag over the widget and, when it is taken, the drop; true when the drag was taken.
bool drop_on(QWidget* widget, QMimeData* data) {
    const QPoint at(widget->width() / 2, widget->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    return true;
}

QMimeData* file_urls(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    data->setUrls(urls);
    return data;
}

} // namespace

class TestCoverPictureSources : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir.begin();
        MessageBox::setAnsweringMode(true);
        FileDialog::setAnsweringMode(true);
        MessageBox::takeShown();
        m_window = quiet_window();
        m_window->resize(1200, 700);
        m_window->show();
    }
    void cleanup() {
        m_window.reset();
        QApplication::clipboard()->clear();
        MessageBox::setAnsweringMode(false);
        FileDialog::setAnsweringMode(false);
        m_dir.end();
    }

    void phone_photos_show_upright_data();
    void phone_photos_show_upright();
    void large_photos_keep_their_scaled_decode_data();
    void large_photos_keep_their_scaled_decode();
    void webp_is_chosen_and_shown();
    void the_dialog_lists_readable_formats();
    void pasted_picture_is_saved_as_png_data();
    void pasted_picture_is_saved_as_png();
    void pasted_text_is_refused_or_pasted_as_text();
    void a_copied_file_is_taken_as_chosen();
    void dropped_files_data();
    void dropped_files();

private:
    int64_t cover_named(const QString& name) {
        const int64_t id = add_cover_with(*m_window, {{kName, name}});
        quiet_reload(*m_window);
        return id;
    }
    std::optional<QString> stored_path(int64_t id) {
        return m_window->db->get_cover(id)->image_path;
    }

    PerCaseWorkingDir m_dir;
    std::unique_ptr<MainWindow> m_window;
};

void TestCoverPictureSources::phone_photos_show_upright_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("editor");
    QTest::addColumn<QString>("band");
    QTest::addColumn<bool>("portrait");

    QTest::newRow("1: as stored") << 1 << QSize(300, 150) << QStringLiteral("top") << false;
    QTest::newRow("3: turned 180°") << 3 << QSize(300, 150) << QStringLiteral("bottom") << false;
    QTest::newRow("6: taken upright, turned clockwise")
        << 6 << QSize(150, 300) << QStringLiteral("right") << true;
    QTest::newRow("8: turned anticlockwise")
        << 8 << QSize(150, 300) << QStringLiteral("left") << true;
}

// The editor's preview and the main window's preview show the photo as taken; the stored copy
// is the user's file, byte for byte.
void TestCoverPictureSources::phone_photos_show_upright() {
    QFETCH(int, orientation);
    QFETCH(QSize, editor);
    QFETCH(QString, band);
    QFETCH(bool, portrait);
    write_file(QStringLiteral("photo.jpg"), jpeg_with_orientation(600, 300, orientation));
    cover_named(QStringLiteral("Mint"));

    QImage shown;
    in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
        FileDialog::setNextFileName(QStringLiteral("photo.jpg"));
        button_with_text(&dialog, QStringLiteral("画像を選択"))->click();
        shown = dialog.preview_label->pixmap().toImage();
        save(dialog);
    });

    QCOMPARE(box_texts(), QStringList());
    QCOMPARE(shown.size(), editor);
    QCOMPARE(QString::fromLatin1(red_edge(shown)), band);
    const int64_t id = cover_table(*m_window)->cover_model()->cover_id(0);
    QCOMPARE(file_bytes(*stored_path(id)), file_bytes(QStringLiteral("photo.jpg")));
    // The main window's preview after the edit: the picture's shape on the canvas.
    const QRect drawn = drawn_picture(*m_window);
    QVERIFY(!drawn.isEmpty());
    QCOMPARE(drawn.height() > drawn.width(), portrait);
}

void TestCoverPictureSources::large_photos_keep_their_scaled_decode_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("drawing");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QString>("band");

    QTest::newRow("6 into a square")
        << 6 << QSize(300, 300) << QSize(150, 300) << QStringLiteral("right");
    QTest::newRow("8 into a wide area")
        << 8 << QSize(400, 100) << QSize(50, 100) << QStringLiteral("left");
    QTest::newRow("3 into a tall area")
        << 3 << QSize(100, 400) << QSize(100, 50) << QStringLiteral("bottom");
    QTest::newRow("1 into a wide area")
        << 1 << QSize(400, 100) << QSize(200, 100) << QStringLiteral("top");
}

// A photo far larger than it is drawn is decoded straight at the drawn size, upright: it shows
// even under an allocation limit that its full size would exceed.
void TestCoverPictureSources::large_photos_keep_their_scaled_decode() {
    QFETCH(int, orientation);
    QFETCH(QSize, drawing);
    QFETCH(QSize, shown);
    QFETCH(QString, band);
    write_file(QStringLiteral("large.jpg"), jpeg_with_orientation(3000, 1500, orientation, 60));
    const int previous_limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(4); // megabytes; the full picture needs about 17

    const QImage image = read_upright_picture(QStringLiteral("large.jpg"), drawing, 1000);
    QImage in_editor_preview;
    in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        FileDialog::setNextFileName(QStringLiteral("large.jpg"));
        dialog.select_image();
        in_editor_preview = dialog.preview_label->pixmap().toImage();
    });
    QImageReader::setAllocationLimit(previous_limit);

    QCOMPARE(image.size(), shown);
    QCOMPARE(QString::fromLatin1(red_edge(image)), band);
    QVERIFY(!in_editor_preview.isNull());
    QCOMPARE(in_editor_preview.height() > in_editor_preview.width(),
             orientation == 6 || orientation == 8);
    QCOMPARE(QString::fromLatin1(red_edge(in_editor_preview)), band);
}

// A WebP file from a shop can be chosen, is shown, and is stored as it is.
void TestCoverPictureSources::webp_is_chosen_and_shown() {
    if (!can_write("webp"))
        QSKIP("Qt's WebP plugin (qt6-image-formats-plugins) is not installed");
    QVERIFY(banded_picture(400, 200).save(QStringLiteral("shop.webp"), "WEBP"));
    const int64_t id = cover_named(QStringLiteral("Mint"));

    QImage shown;
    in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
        FileDialog::setNextFileName(QStringLiteral("shop.webp"));
        dialog.select_image();
        shown = dialog.preview_label->pixmap().toImage();
        save(dialog);
    });

    QCOMPARE(box_texts(), QStringList());
    QCOMPARE(shown.size(), QSize(300, 150));
    QCOMPARE(QString::fromLatin1(red_edge(shown)), QStringLiteral("top"));
    QCOMPARE(stored_path(id), std::optional<QString>(QStringLiteral("data/images/Mint.webp")));
    QCOMPARE(file_bytes(QStringLiteral("data/images/Mint.webp")),
             file_bytes(QStringLiteral("shop.webp")));
    QVERIFY(!drawn_picture(*m_window).isEmpty());
}

// The filter keeps its text and its first four patterns and adds every other format the running
// Qt reads, and no format it does not.
void TestCoverPictureSources::the_dialog_lists_readable_formats() {
    in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) { dialog.select_image(); });
    const auto asked = FileDialog::takeAsked();
    QCOMPARE(asked.size(), size_t(1));
    const QString filter = asked[0].filter;
    QVERIFY2(filter.startsWith(QStringLiteral("画像ファイル (*.jpg *.jpeg *.png *.gif")),
             qPrintable(filter));
    QVERIFY(filter.endsWith(QLatin1Char(')')));
    const QStringList patterns =
        filter.mid(filter.indexOf(QLatin1Char('(')) + 1).chopped(1).split(QLatin1Char(' '));
    QStringList readable;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        readable << QString::fromLatin1(format).toLower();
    for (const QString& pattern : patterns) {
        QVERIFY2(pattern.startsWith(QStringLiteral("*.")), qPrintable(pattern));
        QVERIFY2(readable.contains(pattern.mid(2)), qPrintable(pattern));
    }
    for (const QString& format : readable)
        QVERIFY2(patterns.contains(QStringLiteral("*.") + format), qPrintable(format));
    QCOMPARE(QStringList(patterns).removeDuplicates(), qsizetype(0));
    QCOMPARE(patterns.contains(QStringLiteral("*.webp")),
             readable.contains(QStringLiteral("webp")));
}

void TestCoverPictureSources::pasted_picture_is_saved_as_png_data() {
    QTest::addColumn<QString>("focus");
    QTest::newRow("on a button") << QStringLiteral("button");
    QTest::newRow("in the cover name") << kName;
    QTest::newRow("in the fabric box") << QStringLiteral("生地");
    QTest::newRow("in a number input") << QStringLiteral("使用中");
    QTest::newRow("in the memo") << QStringLiteral("メモ");
}

// Ctrl+V with a copied picture, wherever the focus is: the path line says so, nothing is written
// until the save, which writes it once as PNG under the cover's name and commits its path. The
// old picture goes as with a chosen file.
void TestCoverPictureSources::pasted_picture_is_saved_as_png() {
    QFETCH(QString, focus);
    m_window->header_manager->add_header(QStringLiteral("メモ"), HeaderType::TEXT);
    write_file(QStringLiteral("data/images/Mint.jpg"), jpeg_with_orientation(40, 20, 1));
    const int64_t id = cover_named(QStringLiteral("Mint"));
    m_window->db->update_cover(Cover{id, QStringLiteral("data/images/Mint.jpg")});
    auto* copied = new QMimeData;
    copied->setImageData(banded_picture(64, 32));
    QApplication::clipboard()->setMimeData(copied);

    QStringList seen;
    in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QWidget* target = focus == QStringLiteral("button")
                              ? button_with_text(&dialog, QStringLiteral("画像を選択"))
                              : input_named(dialog, focus);
        target->setFocus();
        const QString before = DynamicCoverDialog::get_widget_value(input_named(dialog, kName));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        seen << dialog.image_label->text()
             << QString::number(dialog.preview_label->pixmap().width())
             << folder_entries(QStringLiteral("data/images")).join(QLatin1Char(','));
        // No text went into any input.
        QCOMPARE(DynamicCoverDialog::get_widget_value(input_named(dialog, kName)), before);
        save(dialog);
    });

    QCOMPARE(box_texts(), QStringList());
    QCOMPARE(seen, (QStringList{kPasted, QStringLiteral("300"), QStringLiteral("Mint.jpg")}));
    QCOMPARE(stored_path(id), std::optional<QString>(QStringLiteral("data/images/Mint.png")));
    QCOMPARE(folder_entries(QStringLiteral("data/images")),
             QStringList{QStringLiteral("Mint.png")});
    QImage saved;
    QVERIFY(saved.load(QStringLiteral("data/images/Mint.png"), "PNG"));
    QCOMPARE(saved.size(), QSize(64, 32));
    QCOMPARE(QString::fromLatin1(red_edge(saved)), QStringLiteral("top"));
    QVERIFY(!drawn_picture(*m_window).isEmpty());
}

// Text on the clipboard is no picture: refused with a box when the focus is on no text input,
// pasted as text into a text input, and the picture stays as it was.
void TestCoverPictureSources::pasted_text_is_refused_or_pasted_as_text() {
    QApplication::clipboard()->setText(QStringLiteral("ミント"));
    QStringList seen;
    in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        button_with_text(&dialog, QStringLiteral("画像を選択"))->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        seen << box_texts() << dialog.image_label->text();
        input_named(dialog, kName)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        seen << box_texts() << DynamicCoverDialog::get_widget_value(input_named(dialog, kName));
        QVERIFY(!dialog.pasted_picture.has_value());
    });
    QCOMPARE(seen,
             (QStringList{QStringLiteral("入力エラー|クリップボードの内容は画像ではありません。"
                                         "\n画像は変更されていません。"),
                          QStringLiteral("画像: 未選択"), QStringLiteral("ミント")}));
}

// A picture file copied in a file manager is pasted as if chosen in the dialog.
void TestCoverPictureSources::a_copied_file_is_taken_as_chosen() {
    write_file(QStringLiteral("photo.jpg"), jpeg_with_orientation(60, 30, 6));
    QApplication::clipboard()->setMimeData(file_urls({QStringLiteral("photo.jpg")}));
    in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        set_named(dialog, kName, QStringLiteral("Mint"));
        dialog.paste_image();
        QCOMPARE(dialog.new_image_path,
                 std::optional<QString>(QFileInfo(QStringLiteral("photo.jpg")).absoluteFilePath()));
        save(dialog);
    });
    QCOMPARE(box_texts(), QStringList());
    QCOMPARE(file_bytes(QStringLiteral("data/images/Mint.jpg")),
             file_bytes(QStringLiteral("photo.jpg")));
}

void TestCoverPictureSources::dropped_files_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("stored");

    QTest::newRow("a picture file")
        << QStringLiteral("picture") << true << QStringLiteral("Mint.jpg");
    QTest::newRow("two files: the first")
        << QStringLiteral("two") << true << QStringLiteral("Mint.jpg");
    QTest::newRow("a text file named .png") << QStringLiteral("not a picture") << true << QString();
    QTest::newRow("picture data from a browser")
        << QStringLiteral("data") << true << QStringLiteral("Mint.png");
    QTest::newRow("plain text") << QStringLiteral("text") << false << QString();
    QTest::newRow("a web address") << QStringLiteral("web") << false << QString();
}

// A picture dropped on the editor's preview is taken as if chosen; a file that is no picture
// is refused with the chooser's box; what is neither a file nor a picture is not taken at all.
void TestCoverPictureSources::dropped_files() {
    QFETCH(QString, kind);
    QFETCH(bool, taken);
    QFETCH(QString, stored);
    write_file(QStringLiteral("photo.jpg"), jpeg_with_orientation(60, 30, 1));
    write_file(QStringLiteral("notes.png"), QByteArrayLiteral("not a picture"));
    std::unique_ptr<QMimeData> data;
    if (kind == QStringLiteral("picture")) {
        data.reset(file_urls({QStringLiteral("photo.jpg")}));
    } else if (kind == QStringLiteral("two")) {
        data.reset(file_urls({QStringLiteral("photo.jpg"), QStringLiteral("notes.png")}));
    } else if (kind == QStringLiteral("not a picture")) {
        data.reset(file_urls({QStringLiteral("notes.png")}));
    } else {
        data = std::make_unique<QMimeData>();
        if (kind == QStringLiteral("data"))
            data->setImageData(banded_picture(30, 60));
        else if (kind == QStringLiteral("text"))
            data->setText(QStringLiteral("photo.jpg"));
        else
            data->setUrls({QUrl(QStringLiteral("https://example.com/cover.jpg"))});
    }

    bool accepted = false;
    in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        set_named(dialog, kName, QStringLiteral("Mint"));
        accepted = drop_on(dialog.preview_label, data.get());
        save(dialog);
    });

    QCOMPARE(accepted, taken);
    const QStringList boxes = box_texts();
    if (kind == QStringLiteral("not a picture")) {
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith(QStringLiteral("入力エラー|「")) &&
                     boxes[0].contains(QStringLiteral("notes.png」は画像として読み込めません")),
                 qPrintable(boxes[0]));
    } else {
        QCOMPARE(boxes, QStringList());
    }
    const int64_t id = cover_table(*m_window)->cover_model()->cover_id(0);
    QCOMPARE(stored_path(id),
             stored.isEmpty() ? std::nullopt
                              : std::optional<QString>(QStringLiteral("data/images/") + stored));
    QCOMPARE(folder_entries(QStringLiteral("data/images")),
             stored.isEmpty() ? QStringList() : QStringList{stored});
    if (stored == QStringLiteral("Mint.jpg"))
        QCOMPARE(file_bytes(QStringLiteral("data/images/Mint.jpg")),
                 file_bytes(QStringLiteral("photo.jpg")));
}

QTEST_MAIN(TestCoverPictureSources)
#include "test_cover_picture_sources.moc"
