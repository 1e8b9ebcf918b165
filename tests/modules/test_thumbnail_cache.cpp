// The thumbnails' disk cache: a thumbnail stored is found again only while its picture is
// unchanged, a picture's thumbnails can be forgotten, and what belongs to no picture goes at start.

#include "test_support.h"

#include "modules/thumbnail_cache.h"

#include <QDir>
#include <QFile>
#include <QImage>

namespace {

// Writes a one-colour PNG whatever the path's extension says. Tests pass another width and height
// when they need the file to count as changed. A failed QVERIFY in here marks the test as failed
// but leaves only this helper, so the calling test runs on.
void write_picture(const QString& path, const QColor& colour, int width = 40, int height = 30) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // QImage::save makes no folders, so the path has to exist before it.
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(image.save(path, "PNG"));
}

// 20 x 15 differs from the 40 x 30 default of write_picture, so an image of this size coming out
// of the cache is the stored one and not the picture itself.
QImage small_thumbnail() {
    QImage image(20, 15, QImage::Format_RGB32);
    image.fill(Qt::green);
    return image;
}

// Sorted by name, so that tests can compare whole lists, and with hidden files, so that nothing
// left in the folder escapes the counts. A missing folder gives an empty list.
QStringList cache_files() {
    return QDir(QStringLiteral("data/.thumbnails"))
        .entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// Qt Test runs init and cleanup around each test slot, so each starts in a working directory of
// its own. The relative data/ paths here rely on that. The tests take a key from a picture, act on
// the cache, change the picture on disk and then take a new key or list the folder.
class TestThumbnailCache : public QObject {
    Q_OBJECT
    PerCaseWorkingDir m_dir;

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void storedThumbnailIsFoundWhileThePictureIsUnchanged() {
        const QString picture = QStringLiteral("data/images/a.png");
        write_picture(picture, Qt::red);
        const ThumbnailDiskCache cache;
        const auto key = ThumbnailKey::of_file(picture, 128);
        QVERIFY(key);
        QVERIFY(cache.load(*key).isNull());
        QVERIFY(cache.store(*key, small_thumbnail()));
        QCOMPARE(cache.load(*key).size(), QSize(20, 15));
        // Another size of the same picture is another thumbnail.
        QVERIFY(cache.load(*ThumbnailKey::of_file(picture, 96)).isNull());

        // Replaced in place by a picture of another size: the old thumbnail is not found.
        write_picture(picture, Qt::blue, 80, 60);
        // A key describes the file as it was when the key was made, so it has to be taken again
        // after the rewrite.
        const auto replaced = ThumbnailKey::of_file(picture, 128);
        QVERIFY(replaced);
        // Makes sure the rewrite really changed the key, or the miss below would prove nothing.
        QVERIFY(replaced->size != key->size);
        QVERIFY(cache.load(*replaced).isNull());
    }

    // The mark is set directly, without trying to decode the file. It is set with edge 128 and
    // also found with edge 256, so it belongs to the picture's state and not to one thumbnail
    // size.
    void failureMarkHoldsUntilTheFileChanges() {
        const QString picture = QStringLiteral("data/images/bad.jpg");
        QDir().mkpath(QStringLiteral("data/images"));
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        file.close();
        const ThumbnailDiskCache cache;
        const auto key = ThumbnailKey::of_file(picture, 128);
        QVERIFY(!cache.failed_before(*key));
        cache.mark_failed(*key);
        QVERIFY(cache.failed_before(*key));
        QVERIFY(cache.failed_before(*ThumbnailKey::of_file(picture, 256))); // any size

        write_picture(picture, Qt::red); // the file changes
        QVERIFY(!cache.failed_before(*ThumbnailKey::of_file(picture, 128)));
    }

    void forgetRemovesThumbnailsOfOtherStates() {
        write_picture(QStringLiteral("data/images/a.png"), Qt::red);
        write_picture(QStringLiteral("data/images/b.png"), Qt::blue);
        const ThumbnailDiskCache cache;
        for (const int edge : {96, 128})
            for (const char* name : {"data/images/a.png", "data/images/b.png"})
                QVERIFY(cache.store(*ThumbnailKey::of_file(QString::fromLatin1(name), edge),
                                    small_thumbnail()));
        // Two pictures at two edges each.
        QCOMPARE(cache_files().size(), 4);
        // Unchanged, nothing of it goes; replaced, its old thumbnails go and a new one stays.
        cache.forget(QStringLiteral("data/images/a.png"));
        QCOMPARE(cache_files().size(), 4);
        write_picture(QStringLiteral("data/images/a.png"), Qt::blue, 50, 50);
        const auto replaced = ThumbnailKey::of_file(QStringLiteral("data/images/a.png"), 96);
        // Stored before forget is called, so that forget meets old and current thumbnails of one
        // picture side by side.
        QVERIFY(cache.store(*replaced, small_thumbnail()));
        cache.forget(QStringLiteral("data/images/a.png"));
        // Taken once, as the part shared by the file names of this picture in every state; it
        // still serves as the filter after the picture is deleted.
        const QString a_part = ThumbnailDiskCache::path_part(QStringLiteral("data/images/a.png"));
        QStringList left = cache_files();
        // 4 files and the new one make 5; the two old ones of a.png go, which leaves its new one
        // and two of b.png.
        QCOMPARE(left.size(), 3);
        QCOMPARE(left.filter(a_part),
                 QStringList({QFileInfo(cache.thumbnail_file(*replaced, false)).fileName()}));
        // Gone, every file of it goes.
        QVERIFY(QFile::remove(QStringLiteral("data/images/a.png")));
        cache.forget(QStringLiteral("data/images/a.png"));
        left = cache_files();
        QCOMPARE(left.size(), 2);
        QVERIFY(left.filter(a_part).isEmpty());
    }

    // The folder holds five files before the pass: three thumbnails, one failure mark and one
    // leftover. The thumbnails of the changed and the deleted picture and the leftover go, which
    // makes 3 removed and 2 kept.
    void staleFilesAreRemoved() {
        const QString kept = QStringLiteral("data/images/kept.png");
        const QString changed = QStringLiteral("data/images/changed.png");
        const QString deleted = QStringLiteral("data/images/deleted.png");
        for (const QString& picture : {kept, changed, deleted})
            write_picture(picture, Qt::red);
        const ThumbnailDiskCache cache;
        for (const QString& picture : {kept, changed, deleted})
            QVERIFY(cache.store(*ThumbnailKey::of_file(picture, 128), small_thumbnail()));
        cache.mark_failed(*ThumbnailKey::of_file(kept, 128));
        // A write cut short leaves its temporary file; a stranger's file has no place here.
        QFile leftover(QStringLiteral("data/.thumbnails/0123456789abcdef-01234567-128.jpg.Ab12Cd"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        write_picture(changed, Qt::blue, 90, 90);
        QVERIFY(QFile::remove(deleted));
        // The deleted picture is still in the list, so its thumbnail has to go because the file is
        // missing, not because its path was left out.
        const int removed = cache.remove_stale({kept, changed, deleted});
        QCOMPARE(removed, 3);
        const QString kept_part = ThumbnailDiskCache::path_part(kept);
        // The thumbnail comes before the mark because '-' sorts before '.'.
        QCOMPARE(
            cache_files(),
            QStringList({kept_part + QLatin1Char('-') +
                             ThumbnailDiskCache::state_part(*ThumbnailKey::of_file(kept, 128)) +
                             QStringLiteral("-128.jpg"),
                         kept_part + QLatin1Char('-') +
                             ThumbnailDiskCache::state_part(*ThumbnailKey::of_file(kept, 128)) +
                             QStringLiteral(".failed")}));
        QVERIFY(!cache.load(*ThumbnailKey::of_file(kept, 128)).isNull());
    }

    // What stands under a thumbnail's name but is larger than a thumbnail is not read: made anew.
    void oversizedFileUnderAThumbnailNameIsIgnored() {
        const QString picture = QStringLiteral("data/images/a.png");
        write_picture(picture, Qt::red);
        const ThumbnailDiskCache cache;
        const auto key = ThumbnailKey::of_file(picture, 96);
        // Nothing was stored in this test, so the folder has to be made before a file can be
        // planted in it.
        QDir().mkpath(cache.folder());
        // One pixel wider than the key's edge of 96, while the height is well within it: one side
        // too long is enough to refuse the file.
        QImage planted(97, 10, QImage::Format_RGB32);
        planted.fill(Qt::blue);
        QVERIFY(planted.save(cache.thumbnail_file(*key, false), "JPG"));
        QVERIFY(cache.load(*key).isNull());
    }

    // A file where the folder should be: nothing is written, removed or thrown.
    void fileInPlaceOfTheFolder() {
        // Also creates data/, without which the blocking file below could not be opened.
        write_picture(QStringLiteral("data/images/a.png"), Qt::red);
        QFile blocker(QStringLiteral("data/.thumbnails"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("mine");
        blocker.close();
        const ThumbnailDiskCache cache;
        const auto key = ThumbnailKey::of_file(QStringLiteral("data/images/a.png"), 96);
        QVERIFY(!cache.store(*key, small_thumbnail()));
        QVERIFY(cache.load(*key).isNull());
        QCOMPARE(cache.remove_stale({}), 0);
        cache.forget(QStringLiteral("data/images/a.png"));
        // Reading the content back shows that the file was neither replaced nor emptied by the
        // calls above.
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), QByteArray("mine"));
    }

    // A cache folder that is a link could lead outside data/: nothing is written or removed.
    void linkedFolderIsLeftAlone() {
        QDir().mkpath(QStringLiteral("outside"));
        QFile stranger(QStringLiteral("outside/keep.txt"));
        QVERIFY(stranger.open(QIODevice::WriteOnly));
        stranger.close();
        QDir().mkpath(QStringLiteral("data"));
        // The target is absolute because a relative one would be resolved from data/, where the
        // link lies, and not from the working directory.
        QVERIFY(QFile::link(QDir::current().absoluteFilePath(QStringLiteral("outside")),
                            QStringLiteral("data/.thumbnails")));
        write_picture(QStringLiteral("data/images/a.png"), Qt::red);
        const ThumbnailDiskCache cache;
        QVERIFY(!cache.store(*ThumbnailKey::of_file(QStringLiteral("data/images/a.png"), 96),
                             small_thumbnail()));
        QCOMPARE(cache.remove_stale({}), 0);
        cache.forget(QStringLiteral("data/images/a.png"));
        // The exact list covers both directions: keep.txt was not removed and no thumbnail was
        // written through the link.
        QCOMPARE(QDir(QStringLiteral("outside")).entryList(QDir::Files),
                 QStringList({QStringLiteral("keep.txt")}));
    }
};

// QImage needs no GUI application for this work, so the tests run without a display.
QTEST_GUILESS_MAIN(TestThumbnailCache)
#include "test_thumbnail_cache.moc"
