// The image preview panel.

#include "test_support.h"

#include "ui/image_preview.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <filesystem>
#include <optional>

namespace {

// The tests write solid pictures in this one colour, hand their paths to a panel already on
// screen, and read the label's pixmap back pixel by pixel to see where the picture landed.
// Expected rectangles follow one rule: the drawing is 2 px smaller than the image label each way,
// and the picture is scaled into it with its proportions kept, centred across and set at the top.
// Later cases replace, move or delete the file between calls, to tell when an earlier drawing may
// be reused and when the file has to be read again.
const QColor PICTURE_COLOUR(200, 40, 60);

// Writes a solid, opaque picture into the working directory and returns its absolute path.
QString write_picture(const PerCaseWorkingDir& dir, const QString& name, const QSize& size) {
    // RGB32 carries no alpha, so any transparent pixel found later was added by the panel and did
    // not come from the file.
    QImage image(size, QImage::Format_RGB32);
    image.fill(PICTURE_COLOUR);
    const QString path = dir.filePath(name);
    // The suffix of the name picks the file format. A failed save comes back as an empty string,
    // which a caller has to check for itself.
    if (!image.save(path))
        return QString();
    return path;
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect covered_rect(const QImage& image) {
    // A default QRect is null, and uniting it with a pixel gives that pixel's rectangle. An image
    // with no visible pixel therefore returns a null rectangle.
    QRect covered;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                covered |= QRect(x, y, 1, 1);
    return covered;
}

// True when every pixel inside rect shows the picture and every pixel outside it is transparent.
bool drawn_exactly_in(const QImage& image, const QRect& rect) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Building a QColor from a QRgb drops the alpha, so opacity is tested separately.
            // Unlike the bounding rectangle of covered_rect(), this also finds holes and wrongly
            // coloured pixels inside the area.
            if (rect.contains(x, y) ? QColor(pixel) != PICTURE_COLOUR || qAlpha(pixel) != 255
                                    : qAlpha(pixel) != 0)
                return false;
        }
    }
    return true;
}

// Shows the panel 300 px wide (its height is fixed) and waits until it is on screen.
bool show_panel(ImagePreviewWidget& panel) {
    panel.resize(300, 500);
    panel.show();
    // Gives false when the wait times out, so callers wrap it in QVERIFY. The drawing size depends
    // on the label's size, which the layout has settled by the time the window is exposed.
    return QTest::qWaitForWindowExposed(&panel);
}

} // namespace

// Qt Test runs each private slot as a case, and a slot ending in _data supplies the rows for the
// slot it is named after. init() and cleanup() run around each row, so files written for one row
// belong to that row's own begin() and end().
class TestImagePreview : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void starts_empty_with_no_image() {
        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));

        QVERIFY(!panel.current_image_path.has_value());
        QVERIFY(panel.image_label->pixmap().isNull());
        // isVisible() is true only when the parents are visible too, which is why the panel is
        // shown before this check.
        QVERIFY(panel.no_image_label->isVisible());
        QCOMPARE(panel.no_image_label->text(), QStringLiteral("No Image"));
        QCOMPARE(panel.image_label->alignment(), Qt::AlignCenter);
    }

    // Each window is taller than the panel's 500 px, leaving 20, 400 and 900 px over that the
    // panel must not take.
    void keeps_its_heights_whatever_the_window_height_data() {
        QTest::addColumn<int>("window_height");
        QTest::newRow("short window") << 520;
        QTest::newRow("tall window") << 900;
        QTest::newRow("very tall window") << 1400;
    }

    void keeps_its_heights_whatever_the_window_height() {
        QFETCH(int, window_height);
        QWidget window;
        // Without margins the layout offers the panel the whole window, so any height it leaves
        // unused is its own doing.
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window is the parent and deletes the panel, so the test must not.
        auto* panel = new ImagePreviewWidget(&window);
        layout->addWidget(panel);
        window.resize(400, window_height);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(panel->height(), ImagePreviewWidget::FIXED_HEIGHT);
        // The literal pins the constant itself: changing FIXED_HEIGHT alone fails here, and the
        // 400 px image area below is part of the same 500.
        QCOMPARE(panel->height(), 500);
        QCOMPARE(panel->image_label->height(), 400);
        QCOMPARE(panel->image_label->width(), panel->width());
    }

    void draws_the_picture_centred_across_at_the_top_data() {
        QTest::addColumn<QSize>("picture_size");
        QTest::addColumn<QRect>("expected");
        // The area is 300 x 400, so the drawing size is 298 x 398.
        QTest::newRow("wide fills the width, at the top")
            << QSize(200, 100) << QRect(0, 0, 298, 149);
        // 100 x 400 scales to 99 x 398; (298 - 99) / 2 drops the half pixel.
        QTest::newRow("tall fills the height, centred") << QSize(100, 400) << QRect(99, 0, 99, 398);
        // The scale is the smaller of 298 / 50 = 5.96 and 398 / 50 = 7.96, so the square becomes
        // 298 x 298 and the 100 rows below it stay transparent.
        QTest::newRow("small is enlarged to the width") << QSize(50, 50) << QRect(0, 0, 298, 298);
        QTest::newRow("exact fit") << QSize(298, 398) << QRect(0, 0, 298, 398);
    }

    void draws_the_picture_centred_across_at_the_top() {
        QFETCH(QSize, picture_size);
        QFETCH(QRect, expected);
        const QString path = write_picture(m_dir, QStringLiteral("picture.png"), picture_size);
        QVERIFY(!path.isEmpty());

        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));
        // The expected rectangles are worked out from this size; if the layout changes, this fails
        // first and explains the rest.
        QCOMPARE(panel.image_label->size(), QSize(300, 400));

        panel.set_image(path);
        QCOMPARE(panel.current_image_path, std::optional<QString>(path));
        const QImage shown = panel.image_label->pixmap().toImage();
        // The pixmap has the full drawing size whatever the picture's shape, with transparent
        // padding around it, so the position can be read from its pixels.
        QCOMPARE(shown.size(), QSize(298, 398));
        // Compared first because a mismatch prints both rectangles, while the stricter pixel check
        // after it only says false.
        QCOMPARE(covered_rect(shown), expected);
        QVERIFY(drawn_exactly_in(shown, expected));
        QVERIFY(!panel.no_image_label->isVisible());
    }

    void unusable_paths_show_no_image_data() {
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<QByteArray>("file_content"); // written to the path when not empty
        QTest::newRow("null") << std::optional<QString>() << QByteArray();
        // An optional that holds an empty string, as opposed to the row above, which holds
        // nothing; the panel must accept both.
        QTest::newRow("empty") << std::optional<QString>(QString()) << QByteArray();
        QTest::newRow("blanks") << std::optional<QString>(QStringLiteral("   \t ")) << QByteArray();
        QTest::newRow("missing file")
            << std::optional<QString>(QStringLiteral("no_such_picture.png")) << QByteArray();
        QTest::newRow("not an image")
            << std::optional<QString>(QStringLiteral("notes.png")) << QByteArray("plain text\n");
    }

    void unusable_paths_show_no_image() {
        QFETCH(std::optional<QString>, path);
        QFETCH(QByteArray, file_content);
        // Only the last row has content, and it has a path as well, so the null row never reaches
        // the dereference of path.
        if (!file_content.isEmpty()) {
            // The file is closed and flushed when this block ends, before the panel tries to read
            // it.
            QFile file(m_dir.filePath(*path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(file_content);
        }
        const QString good = write_picture(m_dir, QStringLiteral("good.png"), QSize(40, 30));

        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));
        // A good picture is shown first, so the empty label checked later proves that the old one
        // was taken away and not merely that none was ever set.
        panel.set_image(good);
        QVERIFY(!panel.image_label->pixmap().isNull());

        panel.set_image(path);
        // The path is remembered as given even when nothing can be shown for it.
        QCOMPARE(panel.current_image_path, path);
        QVERIFY(panel.image_label->pixmap().isNull());
        QVERIFY(panel.no_image_label->isVisible());
    }

    void call_without_argument_clears() {
        const QString good = write_picture(m_dir, QStringLiteral("good.png"), QSize(40, 30));
        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));
        panel.set_image(good);

        panel.set_image();
        QVERIFY(!panel.current_image_path.has_value());
        QVERIFY(panel.image_label->pixmap().isNull());
        QVERIFY(panel.no_image_label->isVisible());
    }

    void relative_path_is_taken_from_the_working_directory() {
        QVERIFY(!write_picture(m_dir, QStringLiteral("relative.png"), QSize(60, 20)).isEmpty());
        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));

        panel.set_image(QStringLiteral("relative.png"));
        // 60 x 20 scaled to a width of 298 gives a height of 298 * 20 / 60 = 99.3, so 99 rows.
        QCOMPARE(covered_rect(panel.image_label->pixmap().toImage()), QRect(0, 0, 298, 99));
    }

    void resizing_redraws_at_the_new_size() {
        const QString path = write_picture(m_dir, QStringLiteral("square.png"), QSize(50, 50));
        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));
        panel.set_image(path);

        // The height asked for is refused, as the panel is fixed at 500. The label becomes 500 x
        // 400 and the drawing 498 x 398; the square is limited by the height to 398, and (498 -
        // 398) / 2 = 50 places it.
        panel.resize(500, 700);
        QCOMPARE(panel.height(), 500);
        // No events are processed between the resize and this read, so the redraw must happen
        // within resize() itself.
        QImage shown = panel.image_label->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(498, 398));
        QCOMPARE(covered_rect(shown), QRect(50, 0, 398, 398));

        // The shown picture must not keep the panel from becoming narrower again.
        panel.resize(250, 500);
        QCOMPARE(panel.image_label->width(), 250);
        shown = panel.image_label->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(248, 398));
        // Now the width is the limit: 250 - 2 = 248, less than 398.
        QCOMPARE(covered_rect(shown), QRect(0, 0, 248, 248));
    }

    void resizing_after_clearing_shows_no_picture() {
        const QString path = write_picture(m_dir, QStringLiteral("square.png"), QSize(50, 50));
        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));
        panel.set_image(path);
        // Clearing must also forget what a resize would draw, otherwise the next resize would
        // bring the old picture back.
        panel.set_image(std::nullopt);

        panel.resize(450, 500);
        QCOMPARE(panel.image_label->width(), 450);
        QVERIFY(panel.image_label->pixmap().isNull());
        QVERIFY(panel.no_image_label->isVisible());
    }

    // A picture shown again is its file as it is now: one replaced in place, by another of other
    // dimensions, by one of the very same byte size written later, or by one of the same size
    // given the old one's time (as a copy that keeps times does), written anew or over it, is read
    // again.
    void picture_replaced_in_place_is_read_again_data() {
        QTest::addColumn<QSize>("replacement");
        QTest::addColumn<bool>("same_time");
        QTest::addColumn<bool>("over_it");
        QTest::newRow("other dimensions") << QSize(50, 100) << false << false;
        QTest::newRow("same byte size, written later") << QSize(100, 100) << false << false;
        QTest::newRow("same byte size and time, written anew") << QSize(100, 100) << true << false;
        QTest::newRow("same byte size and time, written over it")
            << QSize(100, 100) << true << true;
    }
    void picture_replaced_in_place_is_read_again() {
        QFETCH(QSize, replacement);
        QFETCH(bool, same_time);
        QFETCH(bool, over_it);
        // BMP is stored uncompressed here, so two pictures of equal dimensions have equal byte
        // sizes whatever their colour. The rows that keep the size rely on this.
        const QString path = write_picture(m_dir, QStringLiteral("cover.bmp"), QSize(100, 100));
        const QString other = write_picture(m_dir, QStringLiteral("other.bmp"), QSize(10, 10));
        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));
        panel.set_image(path);
        const QImage before = panel.image_label->pixmap().toImage();
        // Another picture comes in between, so the later call returns to a path shown earlier and
        // is not a repeat of the current one.
        panel.set_image(other);

        // Time and size are taken before anything is written, since writing over the file would
        // lose them.
        const QDateTime old_time = QFileInfo(path).lastModified();
        const qint64 old_size = QFileInfo(path).size();
        // Either the bytes go into the existing file, or into a second file that is then renamed
        // onto the path, which puts a different file under the same name.
        const QString written = over_it ? path : m_dir.filePath(QStringLiteral("written.bmp"));
        QImage blue(replacement, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && blue.save(&buffer, "BMP"));
        QFile file(written); // over the old one, the same file, when it exists
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        // The time can be set only while the file is open. In the row with an equal byte size, a
        // minute ahead keeps the new time distinct even if both files are written within one clock
        // tick.
        QVERIFY(file.setFileTime(same_time ? old_time : QDateTime::currentDateTime().addSecs(60),
                                 QFileDevice::FileModificationTime));
        file.close();
        if (!over_it)
            std::filesystem::rename(written.toStdString(), path.toStdString());
        // This and the next check test the set-up: they confirm that size, and where asked the
        // time too, really cannot tell the new file from the old.
        if (replacement == QSize(100, 100))
            QCOMPARE(QFileInfo(path).size(), old_size);
        if (same_time)
            QCOMPARE(QFileInfo(path).lastModified(), old_time);

        panel.set_image(path);
        const QImage shown = panel.image_label->pixmap().toImage();
        QVERIFY(shown != before);
        // The middle column near the top lies in the picture for both shapes: 100 x 100 is drawn
        // 298 x 298, and 50 x 100 is drawn 199 x 398 starting at x = 49.
        QCOMPARE(QColor(shown.pixel(shown.width() / 2, 10)), QColor(Qt::blue));
        // Shown again unchanged, it is the same drawing.
        panel.set_image(other);
        panel.set_image(path);
        // Images are compared by their pixels, so this holds whether the drawing was kept or made
        // again.
        QCOMPARE(panel.image_label->pixmap().toImage(), shown);
    }

    // A picture the program moved away and back (a delete and its undo) is shown with the
    // drawing made before, once the preview is told; any other move draws it again.
    void picture_moved_back_keeps_its_drawing_data() {
        QTest::addColumn<bool>("told");
        QTest::newRow("told") << true;
        QTest::newRow("not told") << false;
    }
    void picture_moved_back_keeps_its_drawing() {
        QFETCH(bool, told);
        const QString path = write_picture(m_dir, QStringLiteral("cover.bmp"), QSize(100, 100));
        const QString other = write_picture(m_dir, QStringLiteral("other.bmp"), QSize(10, 10));
        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));
        panel.set_image(path);
        // Copies of a pixmap share its cache key and a newly drawn one gets another, so equal keys
        // mean the earlier drawing itself was reused.
        const qint64 drawing = panel.image_label->pixmap().cacheKey();
        panel.set_image(other);
        const QString away = m_dir.filePath(QStringLiteral("away.bmp"));
        QVERIFY(QFile::rename(path, away));
        QTest::qWait(2); // the status time moves on
        QVERIFY(QFile::rename(away, path));
        // Told after the file is back and before it is shown again, the order in which the notice
        // can still count for the next set_image().
        if (told)
            panel.picture_moved_back(path);
        panel.set_image(path);
        // Checks both directions: the same drawing when told, a new one when not.
        QCOMPARE(panel.image_label->pixmap().cacheKey() == drawing, told);
        QCOMPARE(QColor(panel.image_label->pixmap().toImage().pixel(150, 10)), PICTURE_COLOUR);
    }

    void file_is_read_again_on_each_resize() {
        const QString path = write_picture(m_dir, QStringLiteral("changing.png"), QSize(100, 100));
        ImagePreviewWidget panel;
        QVERIFY(show_panel(panel));
        panel.set_image(path);

        QVERIFY(QFile::remove(path));
        // The width has to differ from 300, or no resize would take place. With the file gone, a
        // panel that redrew from memory would still show the picture.
        panel.resize(320, 500);
        QVERIFY(panel.image_label->pixmap().isNull());
        QVERIFY(panel.no_image_label->isVisible());
    }

    void area_background_shows_beside_the_picture() {
        const QString path = write_picture(m_dir, QStringLiteral("tall.png"), QSize(100, 400));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* panel = new ImagePreviewWidget(&window);
        layout->addWidget(panel);
        window.resize(300, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        panel->set_image(path);

        // The whole window is rendered, because the pixmap alone is transparent beside the picture
        // and would not show the label's own background.
        const QImage image = window.grab().toImage();
        const auto at = [&](int x, int y) {
            // The points are given in the label's coordinates and moved into the window's, so the
            // panel's inner layout does not matter.
            return QColor(image.pixel(panel->image_label->mapTo(&window, QPoint(x, y))));
        };
        QCOMPARE(at(0, 200), QColor(QStringLiteral("#3d3d3d")));  // border
        QCOMPARE(at(30, 200), QColor(QStringLiteral("#2b2b2b"))); // background beside
        // The picture is 99 px wide in the middle of a 300 px label, so x = 150 falls inside it
        // and x = 30 well to its left.
        QCOMPARE(at(150, 200), PICTURE_COLOUR);                   // the picture
    }

private:
    PerCaseWorkingDir m_dir;
};

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is declared in a .cpp file.
QTEST_MAIN(TestImagePreview)
#include "test_image_preview.moc"
