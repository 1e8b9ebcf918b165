// Picture paths: cutting a picture's name to fit the file system, telling where a stored path
// really leads (by the file system and by its text alone), and failures in words for the user.

#include "modules/picture_paths.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Feeds fit_file_stem, resolves_inside, lies_inside_lexically and describe_file_error from tables
// of inputs and expected results. A slot ending in _data fills the table, then QtTest calls the
// slot of the same name once per row; the columns it fetches must match in name and type. The init
// and cleanup slots bracket each of these calls, and relative paths count from the directory m_dir
// provides. Only the real-name and resolves_inside tests put files on disk.
int utf8_bytes(const QString& text) {
    return static_cast<int>(text.toUtf8().size());
}

// QFile creates the file but no missing folders, so the parents come first; mkpath also succeeds
// where they already exist.
void make_file(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("x");
}

} // namespace

class TestPicturePaths : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row too. If rows shared a directory, the second row of resolves_inside
    // would meet the links of the first, and QFile::link fails on an existing name.
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void stem_cut_on_a_character_boundary_data();
    void stem_cut_on_a_character_boundary();
    void stem_cut_fits_a_real_file_name();
    void resolves_inside_data();
    void resolves_inside();
    void lies_inside_lexically_data();
    void lies_inside_lexically();
    void file_errors_in_words_data();
    void file_errors_in_words();

private:
    PerCaseWorkingDir m_dir;
};

void TestPicturePaths::stem_cut_on_a_character_boundary_data() {
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("kept");

    QTest::newRow("short ASCII") << QStringLiteral("Mint") << QStringLiteral("Mint");
    QTest::newRow("200 ASCII letters")
        << QString(200, QLatin1Char('a')) << QString(200, QLatin1Char('a'));
    QTest::newRow("201 ASCII letters")
        << QString(201, QLatin1Char('a')) << QString(200, QLatin1Char('a'));
    // Three bytes each: 66 letters make 198 bytes; a 67th would pass 200.
    QTest::newRow("kana") << QString(120, QChar(0x3042)) << QString(66, QChar(0x3042));
    // 199 bytes leave room for one more, but the next letter takes three (202), so the result
    // stays below the limit instead of filling it.
    QTest::newRow("ASCII then kana across the limit")
        << QString(199, QLatin1Char('a')) + QString(2, QChar(0x3042))
        << QString(199, QLatin1Char('a'));
    QTest::newRow("two-byte letters") << QString(150, QChar(0x00e9)) << QString(100, QChar(0x00e9));
    // Four bytes each, and never split into half a pair.
    const QString astral = QStringLiteral("\U0002000B");
    // A QString holds each of these letters as two UTF-16 units, so 50 letters are 100 units and
    // 200 bytes.
    QTest::newRow("letters outside the BMP") << astral.repeated(60) << astral.repeated(50);
    // 1 + 49 * 4 = 197 bytes; a fiftieth letter would make 201.
    QTest::newRow("one byte, then letters outside the BMP")
        << QStringLiteral("a") + astral.repeated(60) << QStringLiteral("a") + astral.repeated(49);
    QTest::newRow("empty") << QString() << QString();
}

void TestPicturePaths::stem_cut_on_a_character_boundary() {
    QFETCH(QString, stem);
    QFETCH(QString, kept);
    const QString cut = fit_file_stem(stem);
    QCOMPARE(cut, kept);
    QVERIFY(utf8_bytes(cut) <= kMaxStemBytes);
    QVERIFY(stem.startsWith(cut));
}

// The longest stem with an extension and a numbering suffix is a name the file system takes.
void TestPicturePaths::stem_cut_fits_a_real_file_name() {
    for (const QString& letter :
         {QStringLiteral("a"), QStringLiteral("\u3042"), QStringLiteral("\U0002000B")}) {
        // 300 letters are 300, 900 or 1200 bytes, so each stem is really cut. The suffix adds 8
        // bytes: at most 208, under the 255 that common Linux file systems allow for a name.
        const QString name = fit_file_stem(letter.repeated(300)) + QStringLiteral("_99.jpeg");
        QFile file(name);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        QVERIFY(file.exists());
    }
}

void TestPicturePaths::resolves_inside_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    QTest::newRow("a stored picture") << QStringLiteral("data/images/Mint.png") << true;
    QTest::newRow("a missing picture") << QStringLiteral("data/images/Gone.png") << true;
    QTest::newRow("dot segments staying inside")
        << QStringLiteral("./data/images/../images/./Mint.png") << true;
    // The _data slot runs before init, when the directory of the case is not yet known, so a
    // placeholder stands in the row until the test replaces it.
    QTest::newRow("absolute path inside") << QStringLiteral("<here>/data/images/Mint.png") << true;
    // Links among the folders of a path are followed, but a link as its last part is not.
    QTest::newRow("a link to a file outside: the link itself lies inside")
        << QStringLiteral("data/images/link.png") << true;
    QTest::newRow("the folder itself") << QStringLiteral("data/images") << false;
    QTest::newRow("the folder with a slash") << QStringLiteral("data/images/") << false;
    QTest::newRow("dot dot") << QStringLiteral("../thesis.docx") << false;
    QTest::newRow("out of the folder") << QStringLiteral("data/images/../thesis.docx") << false;
    QTest::newRow("the store") << QStringLiteral("data/database.db") << false;
    QTest::newRow("absolute path outside") << QStringLiteral("<here>/thesis.docx") << false;
    QTest::newRow("through a linked folder")
        << QStringLiteral("data/images/linked/thesis.docx") << false;
    // By text alone this would be data/images/images/Mint.png, which is inside. The file system
    // follows linked to outside first, whose parent is the working directory, and so arrives at
    // images/Mint.png there.
    QTest::newRow("through a linked folder and back")
        << QStringLiteral("data/images/linked/../images/Mint.png") << false;
    // A bare comparison of prefixes would accept this one; the match has to end at a separator.
    QTest::newRow("a name beginning with the folder's")
        << QStringLiteral("data/images2/Mint.png") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPicturePaths::resolves_inside() {
    QFETCH(QString, path);
    QFETCH(bool, inside);
    make_file(QStringLiteral("data/images/Mint.png"));
    make_file(QStringLiteral("thesis.docx"));
    make_file(QStringLiteral("outside/thesis.docx"));
    // Both link targets are absolute: a relative one would be looked up from data/images, where
    // the link lies, not from the working directory.
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("thesis.docx")),
                        QStringLiteral("data/images/link.png")));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside")),
                        QStringLiteral("data/images/linked")));
    path.replace(QStringLiteral("<here>"), m_dir.path());

    // The leading :: reaches the function under test; without it the name would mean this slot.
    QCOMPARE(::resolves_inside(path, QStringLiteral("data/images")), inside);
}

void TestPicturePaths::lies_inside_lexically_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    QTest::newRow("a stored picture") << QStringLiteral("data/images/Mint.png") << true;
    QTest::newRow("in a subfolder") << QStringLiteral("data/images/a/b.png") << true;
    // The test creates no folder x; x/.. cancels out in the text and leaves data/images/Mint.png.
    QTest::newRow("dot segments staying inside")
        << QStringLiteral("data/./images/x/../Mint.png") << true;
    QTest::newRow("absolute path inside") << QStringLiteral("<here>/data/images/Mint.png") << true;
    QTest::newRow("dot dot") << QStringLiteral("../x.png") << false;
    QTest::newRow("out of the folder") << QStringLiteral("data/images/../x.png") << false;
    QTest::newRow("the store") << QStringLiteral("data/database.db") << false;
    QTest::newRow("absolute path outside") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("the folder itself") << QStringLiteral("data/images/.") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPicturePaths::lies_inside_lexically() {
    QFETCH(QString, path);
    QFETCH(bool, inside);
    path.replace(QStringLiteral("<here>"), m_dir.path());
    QCOMPARE(::lies_inside_lexically(path, QStringLiteral("data/images")), inside);
}

void TestPicturePaths::file_errors_in_words_data() {
    QTest::addColumn<QString>("path1");
    QTest::addColumn<QString>("path2");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("described");

    // The system's wording varies with platform and locale, so the expected text is fetched at run
    // time.
    const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
    const QString too_long = QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));
    QTest::newRow("one file") << QStringLiteral("pics/写真.png") << QString() << ENOENT
                              << QStringLiteral("pics/写真.png: ") + missing;
    QTest::newRow("source and target: the source")
        << QStringLiteral("pics/a.png") << QStringLiteral("data/images/a.png") << ENAMETOOLONG
        << QStringLiteral("pics/a.png: ") + too_long;
    // The first path is normally the one named, as in the row above; a work copy's name would tell
    // the user nothing, so here the second is expected.
    QTest::newRow("a work copy and its target: the target")
        << QStringLiteral("data/images/.~copy-1") << QStringLiteral("data/images/a.png") << ENOENT
        << QStringLiteral("data/images/a.png: ") + missing;
    QTest::newRow("no file") << QString() << QString() << ENOENT << missing;
}

void TestPicturePaths::file_errors_in_words() {
    QFETCH(QString, path1);
    QFETCH(QString, path2);
    QFETCH(int, error);
    QFETCH(QString, described);
    const std::error_code code(error, std::generic_category());
    // An empty path2 selects the constructor with one path, so the failure carries no second path
    // at all.
    const std::filesystem::filesystem_error failure =
        path2.isEmpty()
            ? std::filesystem::filesystem_error("cannot copy file", to_fs_path(path1), code)
            : std::filesystem::filesystem_error("cannot copy file", to_fs_path(path1),
                                                to_fs_path(path2), code);
    const QString text = describe_file_error(failure);
    QCOMPARE(text, described);
    // Standard libraries commonly put these words into what(); finding them would mean that raw
    // text had reached the user.
    QVERIFY(!text.contains(QStringLiteral("filesystem error")));
}

QTEST_MAIN(TestPicturePaths)
#include "test_picture_paths.moc"
