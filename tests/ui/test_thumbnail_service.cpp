// The thumbnail service: thumbnails made once on the workers and reused from disk, upright and no
// larger than asked, dropped when no longer wanted, kept within the memory budget, forgotten with
// their picture, and bad pictures failing once without a retry.

#include "picture_support.h"
#include "test_support.h"

#include "ui/thumbnail_service.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

namespace {

// Creates the folder if needed and replaces a file that is already there, which the tests use to
// swap one picture for another under the same name.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Encodes in memory, so that tests can cut or alter the bytes before they reach the disk.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage plain(int width, int height, const QColor& colour = Qt::red) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A JPEG whose frame header declares width × height pixels over the data of a small picture.
QByteArray jpeg_declaring(int width, int height) {
    QByteArray jpeg = encoded(plain(16, 16), "JPG");
    // FF C0 opens a baseline frame header: two marker bytes, two for the length, one for the
    // sample precision, then height and width with the high byte first. Height is therefore at
    // offsets 5 and 6, width at 7 and 8. A side of 40000 is 9C40 in hex, written as 9C then 40.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0)
        return {};
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xff);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xff);
    return jpeg;
}

// Two workers and 64 MiB suit most tests; those that depend on the order of work ask for one
// worker, and the memory test for a far smaller budget.
ThumbnailService::Options options(int threads = 2, qint64 budget = 64LL * 1024 * 1024) {
    ThumbnailService::Options result;
    result.threads = threads;
    result.memory_budget = budget;
    return result;
}

// Turns the service's background work into one blocking step: ask, wait for the workers, then read
// the state and, if requested, the image. The list given to want replaces the earlier one, so a
// picture wanted before and still unfinished may be dropped by this call.
ThumbnailService::State made(ThumbnailService& service, const QString& path, int edge,
                             QImage* image = nullptr) {
    service.want({path}, edge);
    service.wait_until_idle();
    return service.lookup(path, edge, image);
}

} // namespace

// Every test writes its pictures below data/images in a fresh directory and finds the stored
// thumbnails in data/.thumbnails. A second service in the same test plays the next run of the
// program: it starts with nothing in memory and can only reuse what the first left on disk.
class TestThumbnailService : public QObject {
    Q_OBJECT
    PerCaseWorkingDir m_dir;

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void madeUprightAtItsSizeThenReusedFromDisk() {
        const QString photo = QStringLiteral("data/images/photo.jpg");
        // Stored 400 × 200, to be turned 90° clockwise: 200 × 400 as seen.
        write_bytes(photo, picture_support::jpeg_with_orientation(400, 200, 6));
        {
            ThumbnailService service(options());
            QCOMPARE(service.lookup(photo, 128), ThumbnailService::State::Missing);
            QImage thumbnail;
            QCOMPARE(made(service, photo, 128, &thumbnail), ThumbnailService::State::Ready);
            // The upright 200 × 400 picture must fit a square of 128, so it is scaled by 128 / 400
            // = 0.32 to 64 × 128. Without the turn it would be 128 × 64.
            QCOMPARE(thumbnail.size(), QSize(64, 128));
            QCOMPARE(picture_support::red_edge(thumbnail), "right");
            QCOMPARE(service.decoded_count(), 1);
            // Asked again: known in memory, nothing made anew.
            QCOMPARE(made(service, photo, 128), ThumbnailService::State::Ready);
            QCOMPARE(service.decoded_count(), 1);
        }
        QVERIFY(!QDir(QStringLiteral("data/.thumbnails")).isEmpty());
        // The first service has been destroyed by now, so this one must find the thumbnail on
        // disk. A decoded count of 0 proves that the photo itself was not read again, and the size
        // and red edge show that the stored image is already upright.
        ThumbnailService next_run(options());
        QImage thumbnail;
        QCOMPARE(made(next_run, photo, 128, &thumbnail), ThumbnailService::State::Ready);
        QCOMPARE(next_run.decoded_count(), 0);
        QCOMPARE(thumbnail.size(), QSize(64, 128));
        QCOMPARE(picture_support::red_edge(thumbnail), "right");
    }

    void smallPictureIsNotEnlarged() {
        const QString picture = QStringLiteral("data/images/small.png");
        write_bytes(picture, encoded(plain(30, 20), "PNG"));
        ThumbnailService service(options());
        QImage thumbnail;
        QCOMPARE(made(service, picture, 256, &thumbnail), ThumbnailService::State::Ready);
        // Both sides are already below 256, so the size stays as it is.
        QCOMPARE(thumbnail.size(), QSize(30, 20));
    }

    void replacedPictureGetsANewThumbnail() {
        const QString picture = QStringLiteral("data/images/cover.png");
        write_bytes(picture, encoded(plain(100, 100, Qt::red), "PNG"));
        ThumbnailService service(options());
        QCOMPARE(made(service, picture, 96), ThumbnailService::State::Ready);
        // The editor replaces the file under the same name and the window forgets it.
        write_bytes(picture, encoded(plain(200, 100, Qt::blue), "PNG"));
        // Forgetting takes effect at once: the lookup that follows, with no waiting between, must
        // no longer return the red thumbnail.
        service.forget(picture);
        QCOMPARE(service.lookup(picture, 96), ThumbnailService::State::Missing);
        QImage thumbnail;
        QCOMPARE(made(service, picture, 96, &thumbnail), ThumbnailService::State::Ready);
        // 200 × 100 scaled to a longest side of 96 gives 96 × 48, while the old square picture
        // would give 96 × 96. Size and colour both tell the two apart.
        QCOMPARE(thumbnail.size(), QSize(96, 48));
        QCOMPARE(thumbnail.pixelColor(10, 10), QColor(Qt::blue));
        // One decoding for each of the two pictures.
        QCOMPARE(service.decoded_count(), 2);
        // Only the new picture's thumbnail stays on disk.
        QCOMPARE(QDir(QStringLiteral("data/.thumbnails")).entryList(QDir::Files).size(), 1);
    }

    // Replaced while its thumbnail is being made: the old result is dropped, the new picture
    // shown.
    void pictureReplacedWhileBeingMade() {
        const QString picture = QStringLiteral("data/images/cover.png");
        // A large picture gives the worker enough to do that the replacement is likely to arrive
        // while it is busy. The expected outcome is the same if the work has not started yet.
        write_bytes(picture, encoded(plain(1500, 1500, Qt::red), "PNG"));
        ThumbnailService service(options(1));
        service.want({picture}, 96);
        write_bytes(picture, encoded(plain(1200, 1200, Qt::blue), "PNG"));
        service.forget(picture);
        service.wait_until_idle();
        // forget also withdraws the request, so the picture is not made again by itself; it stays
        // Missing until it is wanted once more.
        QCOMPARE(service.lookup(picture, 96), ThumbnailService::State::Missing);
        QImage thumbnail;
        QCOMPARE(made(service, picture, 96, &thumbnail), ThumbnailService::State::Ready);
        QCOMPARE(thumbnail.pixelColor(10, 10), QColor(Qt::blue));
    }

    void deletedPictureLosesItsThumbnail() {
        const QString picture = QStringLiteral("data/images/gone.png");
        write_bytes(picture, encoded(plain(50, 50), "PNG"));
        ThumbnailService service(options());
        QCOMPARE(made(service, picture, 96), ThumbnailService::State::Ready);
        // The picture goes first and is forgotten afterwards, so there is no source file left from
        // which a thumbnail could be made again.
        QVERIFY(QFile::remove(picture));
        service.forget(picture);
        // Waits for any work still under way before looking into the folder.
        service.wait_until_idle();
        QVERIFY(QDir(QStringLiteral("data/.thumbnails")).entryList(QDir::Files).isEmpty());
        // Asking for a picture without a file ends in Failed, not in Missing, so the caller can
        // tell that waiting longer is no use.
        QCOMPARE(made(service, picture, 96), ThumbnailService::State::Failed);
    }

    void staleFilesRemovedAtStart() {
        const QString kept = QStringLiteral("data/images/kept.png");
        const QString gone = QStringLiteral("data/images/gone.png");
        write_bytes(kept, encoded(plain(50, 50), "PNG"));
        write_bytes(gone, encoded(plain(50, 50), "PNG"));
        {
            ThumbnailService service(options());
            service.want({kept, gone}, 96);
            service.wait_until_idle();
        }
        QVERIFY(QFile::remove(gone));
        ThumbnailService next_run(options());
        // Both paths are passed, yet only the one whose file still exists keeps its thumbnail:
        // being listed is not enough.
        next_run.remove_stale({kept, gone});
        next_run.wait_until_idle();
        const QStringList left = QDir(QStringLiteral("data/.thumbnails")).entryList(QDir::Files);
        QCOMPARE(left.size(), 1);
        // The name of a stored thumbnail begins with a part worked out from its picture's path,
        // which shows whose thumbnail was kept.
        QVERIFY(left.first().startsWith(ThumbnailDiskCache::path_part(kept)));
    }

    void badPicture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray jpeg = encoded(plain(300, 200), "JPG");
        const QByteArray png = encoded(plain(300, 200), "PNG");
        QTest::newRow("damaged") << QStringLiteral("damaged.jpg")
                                 << QByteArray("\xff\xd8\xff\xe0 no picture follows", 22);
        // The first half still holds a valid start, so the picture is recognised and the fault
        // only appears while its data is being read.
        QTest::newRow("truncated JPEG") << QStringLiteral("cut.jpg") << jpeg.left(jpeg.size() / 2);
        QTest::newRow("truncated PNG") << QStringLiteral("cut.png") << png.left(png.size() / 2);
        QTest::newRow("empty") << QStringLiteral("empty.png") << QByteArray();
        QTest::newRow("40000 x 40000 declared")
            << QStringLiteral("huge.jpg") << jpeg_declaring(40000, 40000);
        // The single byte "-" is a mark for the test below, which then writes no file at all.
        QTest::newRow("vanished") << QStringLiteral("vanished.png") << QByteArray("-");
    }

    // Fails once, and is not tried again (in this run or the next) until its file changes.
    void badPicture() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = QStringLiteral("data/images/") + name;
        if (bytes != "-")
            write_bytes(path, bytes);
        {
            ThumbnailService service(options());
            QCOMPARE(made(service, path, 128), ThumbnailService::State::Failed);
            QCOMPARE(made(service, path, 128), ThumbnailService::State::Failed);
            // Asked for twice but decoded once, as the first failure is remembered. The vanished
            // picture counts 0, because there was no file to decode.
            QCOMPARE(service.decoded_count(), bytes == "-" ? 0 : 1);
        }
        ThumbnailService next_run(options());
        QCOMPARE(made(next_run, path, 128), ThumbnailService::State::Failed);
        // The failure outlives the service that met it: a new run reports Failed without trying to
        // decode the file.
        QCOMPARE(next_run.decoded_count(), 0);

        // Writes a good picture in the format that the file name promises; for the vanished row
        // this is the first time the file exists. No forget call is made, so the service must
        // notice the change from the file itself.
        write_bytes(path,
                    encoded(plain(60, 40), name.endsWith(QStringLiteral(".jpg")) ? "JPG" : "PNG"));
        ThumbnailService after_change(options());
        QCOMPARE(made(after_change, path, 128), ThumbnailService::State::Ready);
    }

    // With one worker: the first picture is being made when the second is wanted instead; its
    // result is dropped, and the second is made.
    void resultForAPictureNoLongerWantedIsDropped() {
        const QString first = QStringLiteral("data/images/first.png");
        const QString second = QStringLiteral("data/images/second.png");
        write_bytes(first, encoded(plain(500, 500), "PNG"));
        write_bytes(second, encoded(plain(500, 500), "PNG"));
        ThumbnailService service(options(1));
        // Connected before the first request, so no signal can be missed.
        QSignalSpy ready(&service, &ThumbnailService::thumbnail_ready);
        service.want({first}, 128);
        // This list no longer names the first picture, which withdraws the earlier request even if
        // the single worker has already begun on it.
        service.want({second}, 128);
        service.wait_until_idle();
        QCOMPARE(service.lookup(first, 128), ThumbnailService::State::Missing);
        QCOMPARE(service.lookup(second, 128), ThumbnailService::State::Ready);
        // One signal only, carrying the second path: a dropped result must not be announced
        // either.
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().first().toString(), second);
    }

    void memoryStaysWithinTheBudget() {
        std::vector<QString> paths;
        for (int i = 0; i < 12; ++i) {
            paths.push_back(QStringLiteral("data/images/p%1.png").arg(i));
            write_bytes(paths.back(), encoded(plain(300, 300), "PNG"));
        }
        // A 300 × 300 picture becomes 128 × 128, which at four bytes a pixel is 65536 bytes. Four
        // of them make a budget of 262144 bytes, a third of what the 12 thumbnails need.
        const qint64 one = 128LL * 128 * 4;
        ThumbnailService service(options(2, 4 * one));
        service.want(paths, 128);
        service.wait_until_idle();
        QVERIFY(service.memory_used() <= 4 * one);
        int ready = 0;
        for (const QString& path : paths)
            ready += service.lookup(path, 128) == ThumbnailService::State::Ready ? 1 : 0;
        // Exactly four: more would break the budget, and fewer would mean that thumbnails were
        // dropped although there was room.
        QCOMPARE(ready, 4);
        // All 12 were made once, so the eight that are not in memory were dropped only after the
        // work was done, and none was decoded a second time.
        QCOMPARE(service.decoded_count(), 12);
    }
};

QTEST_MAIN(TestThumbnailService)
#include "test_thumbnail_service.moc"
