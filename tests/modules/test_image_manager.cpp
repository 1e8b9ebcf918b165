// ImageManager: the image folder, naming of the copies, cleaning of cover names, copying with
// metadata, replacing and deleting pictures, and the failure lines on standard output.

#include "modules/image_manager.h"

#include "stdout_capture.h"
#include "test_support.h"

#include "modules/picture_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds text only and touches no disk. The result is relative, as the tests expect stored paths
// to be, so it names a real file only while the current folder is the one that holds data/images.
QString stored_path(const QString& name) {
    return QStringLiteral("data") + QDir::separator() + QStringLiteral("images") +
           QDir::separator() + name;
}

// A failed check in here returns from this helper alone: the test is marked as failed but its next
// lines still run. The file is flushed and closed when it leaves scope, so the caller can read,
// link or change it at once.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// A file that cannot be opened gives a marker instead of empty bytes. A comparison then fails with
// a readable text, and a missing file is not mistaken for an empty one.
QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

// Every entry of the image folder, hidden ones included, so a leftover partial copy shows.
QStringList image_folder_entries() {
    // QDir::System is needed for links whose target does not exist; without it a dangling link
    // would be left out. Sorting by name gives the tests a fixed order to compare their lists
    // with.
    return QDir(QStringLiteral("data/images"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

// The result as text, so a failed comparison shows it; "<none>" stands for a failure.
QString shown(const std::optional<QString>& path) {
    return path ? *path : QStringLiteral("<none>");
}

// Expected messages are built from the errno value through strerror, so the tests hold in whatever
// language the system words its errors.
QString error_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The word struct is required because a function of the same name hides the type. The call follows
// symbolic links. A failure ends the whole program, since a helper that returns a value cannot use
// QVERIFY, and made-up zeros could pass a later comparison.
struct stat stat_of(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        qFatal("stat failed");
    return info;
}

// The nanoseconds count too, so a copy that keeps its times to the whole second only does not
// pass.
bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Existing entries of a table row: a trailing "/" makes a folder, "name->target" a symbolic link.
void create_entries(const QStringList& entries) {
    for (const QString& entry : entries) {
        const QString path = QStringLiteral("data/images/") + entry;
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
        } else if (entry.contains(QStringLiteral("->"))) {
            // For "Mint.png->../../outside.png", parts[0] is the link's name and parts[1] the text
            // stored in it. That text resolves from data/images, so two steps up lead to
            // outside.png beside the data folder. The target need not exist.
            const QStringList parts = entry.split(QStringLiteral("->"));
            QVERIFY(QFile::link(parts[1], QStringLiteral("data/images/") + parts[0]));
        } else {
            // naming_skips_taken_entries compares with this same content afterwards to prove that
            // a taken file was not overwritten.
            write_file(path, QByteArrayLiteral("existing"));
        }
    }
}

} // namespace

// Qt Test runs each private slot as a case, except that a slot ending in _data only fills the
// table for the slot of the same name. Rows share nothing but m_dir, so each test builds its own
// ImageManager and files, and their order does not matter.
class TestImageManager : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around every row of a table, not just once per test function,
    // and cleanup also runs after a failed check. A row therefore never sees the files of the row
    // before it.
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void constructor_makes_image_folder();
    void constructor_keeps_existing_folder();
    void constructor_failure_is_thrown();

    void sanitize_filename_data();
    void sanitize_filename();

    void naming_sequence_for_same_name();
    void naming_skips_taken_entries_data();
    void naming_skips_taken_entries();
    void extension_from_source_name_data();
    void extension_from_source_name();

    void copy_keeps_content_permissions_and_times_data();
    void copy_keeps_content_permissions_and_times();
    void save_failure_leaves_nothing_data();
    void save_failure_leaves_nothing();

    void update_replaces_picture_data();
    void update_replaces_picture();
    void update_without_stored_picture_data();
    void update_without_stored_picture();
    void update_with_stored_file_itself_data();
    void update_with_stored_file_itself();
    void update_refused_deletion_keeps_everything();
    void update_failed_copy_keeps_old_picture();

    void delete_image_data();
    void delete_image();

    void staged_replacement_data();
    void staged_replacement();
    void discarded_stage_keeps_old_picture();
    void stage_with_stored_file_itself();
    void stage_failure_leaves_nothing_data();
    void stage_failure_leaves_nothing();
    void claimed_name_is_never_taken_twice();
    void place_keeps_going_when_old_picture_resists();

    void staged_data_written_once_data();
    void staged_data_written_once();
    void staged_data_failure_names_the_folder();
    void long_names_cut_to_fit_data();
    void long_names_cut_to_fit();
    void outside_paths_left_alone_data();
    void outside_paths_left_alone();

private:
    // The relative paths used throughout depend on this folder being current, which is why begin
    // has to come before any file is written or any ImageManager is built.
    PerCaseWorkingDir m_dir;
};

void TestImageManager::constructor_makes_image_folder() {
    // Without this check the later isDir could pass on a folder that was there already and would
    // say nothing about the constructor.
    QVERIFY(!QFileInfo::exists(QStringLiteral("data")));
    const ImageManager images;
    // The member is spelled with a plain slash, while stored paths are joined with the platform's
    // separator; on Unix the two agree.
    QCOMPARE(images.image_dir, QStringLiteral("data/images"));
    QVERIFY(QFileInfo(QStringLiteral("data/images")).isDir());
    QVERIFY(image_folder_entries().isEmpty());
}

void TestImageManager::constructor_keeps_existing_folder() {
    QVERIFY(QDir().mkpath(QStringLiteral("data/images")));
    // The file is written before the manager exists, so a constructor that emptied or recreated
    // the folder would lose it.
    write_file(QStringLiteral("data/images/Mint.png"), QByteArrayLiteral("kept"));
    const ImageManager images;
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    QCOMPARE(read_file(QStringLiteral("data/images/Mint.png")), QByteArrayLiteral("kept"));
}

void TestImageManager::constructor_failure_is_thrown() {
    // A plain file named data blocks its own use as a parent folder, so creating data/images fails
    // with ENOTDIR. This works for the superuser too, which a test based on permissions would not.
    write_file(QStringLiteral("data"), QByteArrayLiteral("a file where the folder belongs"));
    try {
        const ImageManager images;
        // Reached only when the constructor did not throw. The handler takes std::runtime_error
        // and its bases' text through what(); an exception of an unrelated type would leave the
        // test function instead of passing.
        QFAIL("a blocked image folder must be reported");
    } catch (const std::runtime_error& error) {
        const QString text = QString::fromLocal8Bit(error.what());
        QVERIFY2(text.contains(QStringLiteral("data/images")), qPrintable(text));
        QVERIFY2(text.contains(error_text(ENOTDIR)), qPrintable(text));
    }
}

// The rows fix an order of steps as well as a character set: characters forbidden in file names go
// first, then each run of blanks becomes one underscore, then other symbols go. Letters, numbers,
// dots, underscores and hyphens stay, and an empty result gets a fallback name.
void TestImageManager::sanitize_filename_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cleaned");

    // The colon goes before blanks are joined: "a : b" turns into "a", two blanks, "b", and those
    // two blanks give a single underscore.
    QTest::newRow("blanks around a colon") << QStringLiteral("a : b") << QStringLiteral("a_b");
    QTest::newRow("colon and slash")
        << QStringLiteral("My Cover: 1/2") << QStringLiteral("My_Cover_12");
    QTest::newRow("ideographic space and full-width brackets")
        << QStringLiteral("白い\u3000カバー（限定）") << QStringLiteral("白い_カバー限定");
    QTest::newRow("katakana middle dot")
        << QStringLiteral("テスト・カバー") << QStringLiteral("テストカバー");
    QTest::newRow("ampersand") << QStringLiteral("A&J ライクトロン")
                               << QStringLiteral("AJ_ライクトロン");
    // The accent is a separate character after the e, and a mark is neither a letter nor a number.
    // The expected "e" also shows that the pair is not first combined into one accented letter.
    QTest::newRow("combining acute accent") << QStringLiteral("e\u0301") << QStringLiteral("e");
    QTest::newRow("only forbidden characters")
        << QStringLiteral(":?:") << QStringLiteral("unnamed_cover");
    // Blanks turn into an underscore before the test for an empty name, so a name of blanks alone
    // does not get the fallback.
    QTest::newRow("two blanks") << QStringLiteral("  ") << QStringLiteral("_");
    QTest::newRow("empty") << QString() << QStringLiteral("unnamed_cover");
    // This character takes two UTF-16 units in a QString. Looked at unit by unit, neither half is
    // a letter and both would be dropped, so the cleaning has to work on whole code points.
    QTest::newRow("kanji outside the BMP kept whole")
        << QStringLiteral("\U0002000Bカバー") << QStringLiteral("\U0002000Bカバー");
    QTest::newRow("kanji outside the BMP between letters")
        << QStringLiteral("a\U0002000Bb") << QStringLiteral("a\U0002000Bb");
    // Both halves must go together; a surrogate left alone would make a name that cannot be
    // encoded properly.
    QTest::newRow("emoji outside the BMP removed whole")
        << QStringLiteral("A\U0001F600B") << QStringLiteral("AB");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a_b");
    QTest::newRow("line breaks") << QStringLiteral("a\r\nb\nc") << QStringLiteral("a_b_c");
    // U+0085 and U+001F are control characters, yet they count as blanks here and become
    // underscores instead of vanishing, which would have run the letters together as "abc".
    QTest::newRow("next line and unit separator")
        << QStringLiteral("a\u0085b\u001Fc") << QStringLiteral("a_b_c");
    QTest::newRow("mixed blank run") << QStringLiteral("a \t\u3000 b") << QStringLiteral("a_b");
    QTest::newRow("every forbidden character")
        << QStringLiteral("\\/:*?\"<>|x") << QStringLiteral("x");
    // The middle dot is removed only after blanks are replaced: "a ・ b" becomes "a_・_b" and then
    // "a__b". Swapping the two steps would give "a_b", as in the colon row, and change the names
    // of new files.
    QTest::newRow("blanks around a removed symbol stay two runs")
        << QStringLiteral("a ・ b") << QStringLiteral("a__b");
    QTest::newRow("kept marks") << QStringLiteral("v1.2_final-cut")
                                << QStringLiteral("v1.2_final-cut");
    QTest::newRow("full-width letters, digits and prolonged sound mark")
        << QStringLiteral("ＡＢ１２ー") << QStringLiteral("ＡＢ１２ー");
    // The Roman numeral is a letter number and the superscript an other number in Unicode. A check
    // for decimal digits alone would drop both.
    QTest::newRow("letter and other numbers") << QStringLiteral("Ⅻ x²") << QStringLiteral("Ⅻ_x²");
}

void TestImageManager::sanitize_filename() {
    QFETCH(QString, name);
    QFETCH(QString, cleaned);
    QCOMPARE(ImageManager::_sanitize_filename(name), cleaned);
}

void TestImageManager::naming_sequence_for_same_name() {
    ImageManager images;
    QStringList results;
    for (int i = 0; i < 3; ++i) {
        // The sources have three different names, so the clash can come only from the cover name;
        // the source gives nothing but the extension.
        const QString source = QStringLiteral("source%1.png").arg(i);
        write_file(source, QByteArray("picture ") + QByteArray::number(i));
        // Different covers with one name share the sequence.
        const std::optional<QString> path =
            images.save_image(source, 10 + i, QStringLiteral("Mint"));
        QVERIFY(path.has_value());
        results << *path;
    }
    // The first picture has no number and counting starts at 1 with the second, so three saves end
    // in Mint_2.png. The cover ids 10 to 12 do not appear in the names.
    QCOMPARE(results, (QStringList{stored_path(QStringLiteral("Mint.png")),
                                   stored_path(QStringLiteral("Mint_1.png")),
                                   stored_path(QStringLiteral("Mint_2.png"))}));
    // Reading back all three shows that a later save did not write over an earlier one.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(read_file(results[i]), QByteArray("picture ") + QByteArray::number(i));
    QVERIFY(QFileInfo::exists(QStringLiteral("source0.png")));
}

void TestImageManager::naming_skips_taken_entries_data() {
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free") << QStringList() << QStringLiteral("Mint.png");
    QTest::newRow("file taken") << QStringList{QStringLiteral("Mint.png")}
                                << QStringLiteral("Mint_1.png");
    // A name counts as taken whatever kind of entry holds it. A check for regular files only would
    // pick Mint.png here and then fail on the folder.
    QTest::newRow("folder taken") << QStringList{QStringLiteral("Mint.png/")}
                                  << QStringLiteral("Mint_1.png");
    QTest::newRow("two taken") << QStringList{QStringLiteral("Mint.png"),
                                              QStringLiteral("Mint_1.png")}
                               << QStringLiteral("Mint_2.png");
    QTest::newRow("numbered folder taken")
        << QStringList{QStringLiteral("Mint.png"), QStringLiteral("Mint_1.png/")}
        << QStringLiteral("Mint_2.png");
    // Numbers are tried upwards from 1, so a gap is filled: with Mint.png and Mint_2.png present
    // the next name is Mint_1.png, not Mint_3.png.
    QTest::newRow("smallest free number")
        << QStringList{QStringLiteral("Mint.png"), QStringLiteral("Mint_2.png")}
        << QStringLiteral("Mint_1.png");
    // Clashes are judged on the full file name with its extension, so Mint.jpg and Mint.png may
    // stand side by side.
    QTest::newRow("other extension is no clash")
        << QStringList{QStringLiteral("Mint.jpg")} << QStringLiteral("Mint.png");
    // An existence check that follows links reports a dangling link as absent. Opening that name
    // for writing would then create outside.png, out of the image folder, so the link itself has
    // to count as taken.
    QTest::newRow("dangling link taken")
        << QStringList{QStringLiteral("Mint.png->../../outside.png")}
        << QStringLiteral("Mint_1.png");
}

void TestImageManager::naming_skips_taken_entries() {
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    // The manager comes first because it makes data/images; create_entries writes plain files
    // there without creating the folder.
    ImageManager images;
    create_entries(existing);
    write_file(QStringLiteral("new.png"), QByteArrayLiteral("new picture"));

    const std::optional<QString> path =
        images.save_image(QStringLiteral("new.png"), 1, QStringLiteral("Mint"));

    // Comparing through shown first also guards the next line: a missing result fails here and
    // returns before path is dereferenced.
    QCOMPARE(shown(path), stored_path(expected));
    QCOMPARE(read_file(*path), QByteArrayLiteral("new picture"));
    // Nothing was written through a link or into a taken entry.
    QVERIFY(!QFileInfo::exists(QStringLiteral("outside.png")));
    // Folders and links are skipped because they have no content of their own to compare.
    for (const QString& entry : existing)
        if (!entry.endsWith(QLatin1Char('/')) && !entry.contains(QStringLiteral("->")))
            QCOMPARE(read_file(QStringLiteral("data/images/") + entry),
                     QByteArrayLiteral("existing"));
}

void TestImageManager::extension_from_source_name_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    QTest::newRow("case kept") << QStringLiteral("photo.JPG") << QStringLiteral("Mint.JPG");
    // Only the part after the last dot is taken: "pic.old.png" gives ".png", and "pic.old" plays
    // no part in the new name.
    QTest::newRow("last dot counts") << QStringLiteral("pic.old.png") << QStringLiteral("Mint.png");
    // A leading dot with nothing before it marks a hidden file, not an extension, so the copy is
    // named Mint and not Mint.png.
    QTest::newRow("only an extension") << QStringLiteral(".png") << QStringLiteral("Mint");
    // A lone dot at the end is dropped as well, so the copy does not become "Mint.".
    QTest::newRow("ending in a dot") << QStringLiteral("scan.") << QStringLiteral("Mint");
    QTest::newRow("no dot") << QStringLiteral("noext") << QStringLiteral("Mint");
    QTest::newRow("dot in the folder only")
        << QStringLiteral("album.v2/noext") << QStringLiteral("Mint");
    // The cleaning applies to the cover name only. As a cover name "p&g" would lose its ampersand,
    // but as an extension it stays.
    QTest::newRow("extension kept uncleaned")
        << QStringLiteral("scan.p&g") << QStringLiteral("Mint.p&g");
}

void TestImageManager::extension_from_source_name() {
    QFETCH(QString, source);
    QFETCH(QString, expected);
    ImageManager images;
    // Needed for the row with a folder in its source path. For a bare file name path() gives ".",
    // which exists already, so the call succeeds and changes nothing.
    QVERIFY(QDir().mkpath(QFileInfo(source).path()));
    write_file(source, QByteArrayLiteral("picture"));

    const std::optional<QString> path = images.save_image(source, 1, QStringLiteral("Mint"));

    QCOMPARE(shown(path), stored_path(expected));
    // One entry under the final name also shows that no staging copy was left behind.
    QCOMPARE(image_folder_entries(), QStringList{expected});
    QCOMPARE(read_file(*path), QByteArrayLiteral("picture"));
}

void TestImageManager::copy_keeps_content_permissions_and_times_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("0640") << 0640;
    QTest::newRow("0755") << 0755;
    // The copy has to receive its bytes in full and still end up read-only like its source.
    QTest::newRow("read-only 0444") << 0444;
}

void TestImageManager::copy_keeps_content_permissions_and_times() {
    QFETCH(int, mode);
    ImageManager images;
    // 7919 is odd, so the values run through all 256 bytes before repeating: 0, 239, 222 and so
    // on. Zero bytes and line breaks are included, which catches text handling. The largest
    // product, 199999 * 7919, still fits in an int.
    QByteArray content;
    for (int i = 0; i < 200000; ++i)
        content.append(static_cast<char>((i * 7919) % 256));
    const QString source = QStringLiteral("picture.png");
    write_file(source, content);
    // The mode is set explicitly because that of a newly written file depends on the umask of the
    // process.
    QCOMPARE(::chmod("picture.png", static_cast<mode_t>(mode)), 0);
    // utimensat takes the access time first and the modification time second. The two differ, so a
    // swap shows, and both have a fraction, so rounding shows.
    const timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    // This must follow write_file, since writing the content would move the modification time
    // again.
    QCOMPARE(::utimensat(AT_FDCWD, "picture.png", times, 0), 0);

    const std::optional<QString> path = images.save_image(source, 1, QStringLiteral("Mint"));

    QVERIFY(path.has_value());
    // Times first: reading the copy may move its access time.
    const struct stat copy = stat_of(*path);
    // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
    // bits.
    QCOMPARE(static_cast<int>(copy.st_mode & 07777), mode);
    // Reading the source may move its access time, so the copy can match only if the times were
    // taken before the bytes were read.
    QVERIFY(same_time(copy.st_atim, times[0]));
    QVERIFY(same_time(copy.st_mtim, times[1]));
    QCOMPARE(read_file(*path), content);
    // Copied, never moved.
    QCOMPARE(read_file(source), content);
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
}

void TestImageManager::save_failure_leaves_nothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cover_name");
    QTest::addColumn<int>("error");

    QTest::newRow("missing source")
        << QStringLiteral("missing") << QStringLiteral("Mint") << ENOENT;
    QTest::newRow("source is a folder")
        << QStringLiteral("folder") << QStringLiteral("Mint") << EISDIR;
    // Opening a pipe for reading normally waits until somebody opens it for writing. Nobody does
    // here, so a copy that did not turn the pipe down beforehand would hang the test.
    QTest::newRow("source is a pipe")
        << QStringLiteral("pipe") << QStringLiteral("Mint") << ENOTSUP;
    QTest::newRow("unreadable source")
        << QStringLiteral("unreadable") << QStringLiteral("Mint") << EACCES;
    // A cover name is cut to fit; an extension is kept whole.
    QTest::newRow("name too long")
        << QStringLiteral("long extension") << QStringLiteral("MintMintMint") << ENAMETOOLONG;
}

void TestImageManager::save_failure_leaves_nothing() {
    QFETCH(QString, kind);
    QFETCH(QString, cover_name);
    QFETCH(int, error);
    if (kind == QStringLiteral("unreadable") && ::geteuid() == 0)
        QSKIP("the superuser reads any file");
    ImageManager images;
    // The source name is 2 + 250 = 252 bytes and fits the usual limit of 255. The copy would need
    // 12 for "MintMintMint", 1 for the dot and 250 for the extension, 263 in all, so only the new
    // name is too long.
    const QString source = kind == QStringLiteral("long extension")
                               ? QStringLiteral("s.") + QString(250, QLatin1Char('a'))
                               : QStringLiteral("source.png");
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkdir(source));
    } else if (kind == QStringLiteral("pipe")) {
        QCOMPARE(::mkfifo("source.png", 0600), 0);
    } else if (kind != QStringLiteral("missing")) {
        write_file(source, QByteArrayLiteral("picture"));
        if (kind == QStringLiteral("unreadable"))
            QCOMPARE(::chmod("source.png", 0), 0);
    }
    // The surrounding folder is listed too, so a partial copy made outside data/images, or a
    // source that was moved away, does not go unnoticed.
    const QStringList before = QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    StdoutCapture capture;
    const std::optional<QString> path = images.save_image(source, 1, cover_name);
    const QStringList lines = capture.lines();

    QCOMPARE(shown(path), QStringLiteral("<none>"));
    // Exactly one line is expected, so a failure is not reported twice on its way out. The check
    // also makes lines[0] below valid, because a wrong size returns here.
    QCOMPARE(lines.size(), 1);
    const QString prefix = QStringLiteral("画像の保存に失敗: ");
    QVERIFY2(lines[0].startsWith(prefix), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(error_text(error)), qPrintable(lines[0]));
    QVERIFY(image_folder_entries().isEmpty());
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void TestImageManager::update_replaces_picture_data() {
    QTest::addColumn<QString>("new_source");
    QTest::addColumn<QString>("cover_name");
    QTest::addColumn<QString>("expected");

    // Mint.png is still occupied by the old picture when the update starts, yet the result is not
    // Mint_1.png: the name of the picture being replaced counts as free for its successor.
    QTest::newRow("same name takes the old name")
        << QStringLiteral("Mint.png") << QStringLiteral("Mint") << QStringLiteral("Mint.png");
    QTest::newRow("renamed cover")
        << QStringLiteral("new.png") << QStringLiteral("Berry") << QStringLiteral("Berry.png");
    // The names do not clash here, so nothing is overwritten and the old Mint.png has to be
    // removed as a step of its own.
    QTest::newRow("other extension")
        << QStringLiteral("new.jpg") << QStringLiteral("Mint") << QStringLiteral("Mint.jpg");
}

void TestImageManager::update_replaces_picture() {
    QFETCH(QString, new_source);
    QFETCH(QString, cover_name);
    QFETCH(QString, expected);
    ImageManager images;
    write_file(QStringLiteral("old.png"), QByteArrayLiteral("old picture"));
    const std::optional<QString> old_path =
        images.save_image(QStringLiteral("old.png"), 4, QStringLiteral("Mint"));
    QCOMPARE(shown(old_path), stored_path(QStringLiteral("Mint.png")));
    QVERIFY(QDir().mkdir(QStringLiteral("picked")));
    const QString source = QStringLiteral("picked/") + new_source;
    write_file(source, QByteArrayLiteral("new picture"));

    StdoutCapture capture;
    const std::optional<QString> path = images.update_image(old_path, source, 4, cover_name);
    const QStringList lines = capture.lines();

    QCOMPARE(lines, QStringList());
    QCOMPARE(shown(path), stored_path(expected));
    // One entry proves both halves of the update: the old picture is gone and no staging copy
    // remains.
    QCOMPARE(image_folder_entries(), QStringList{expected});
    QCOMPARE(read_file(*path), QByteArrayLiteral("new picture"));
}

// Three ways in which there is nothing to replace: no value, an empty path, and a path whose file
// has disappeared. Each acts as a first save and stays silent; the missing file is not an error.
void TestImageManager::update_without_stored_picture_data() {
    QTest::addColumn<std::optional<QString>>("old_path");
    QTest::newRow("null") << std::optional<QString>();
    QTest::newRow("empty") << std::optional<QString>(QString());
    QTest::newRow("missing file") << std::optional<QString>(
        stored_path(QStringLiteral("Gone.png")));
}

void TestImageManager::update_without_stored_picture() {
    QFETCH(std::optional<QString>, old_path);
    ImageManager images;
    write_file(QStringLiteral("new.png"), QByteArrayLiteral("new picture"));

    StdoutCapture capture;
    const std::optional<QString> path =
        images.update_image(old_path, QStringLiteral("new.png"), 1, QStringLiteral("Mint"));
    const QStringList lines = capture.lines();

    QCOMPARE(lines, QStringList());
    QCOMPARE(shown(path), stored_path(QStringLiteral("Mint.png")));
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    QCOMPARE(read_file(*path), QByteArrayLiteral("new picture"));
}

// Each row picks the very file that is already stored. Replacing it would be dangerous, because
// deleting the old picture would delete the source as well, so the update has to recognise the
// file and leave it alone.
void TestImageManager::update_with_stored_file_itself_data() {
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<QString>("cover_name");

    QTest::newRow("stored path") << QStringLiteral("stored") << QStringLiteral("Mint");
    QTest::newRow("absolute path") << QStringLiteral("absolute") << QStringLiteral("Mint");
    QTest::newRow("dot segments") << QStringLiteral("dotted") << QStringLiteral("Mint");
    QTest::newRow("symbolic link elsewhere") << QStringLiteral("symlink") << QStringLiteral("Mint");
    // A hard link is a second name with no path leading back to the first. Resolving paths cannot
    // reveal it; only comparing the identity of the two files can.
    QTest::newRow("hard link elsewhere") << QStringLiteral("hardlink") << QStringLiteral("Mint");
    // Even with a new cover name the file keeps its old one: the path returned is still that of
    // Mint.png, not Berry.png.
    QTest::newRow("renamed cover") << QStringLiteral("stored") << QStringLiteral("Berry");
}

void TestImageManager::update_with_stored_file_itself() {
    QFETCH(QString, spelling);
    QFETCH(QString, cover_name);
    ImageManager images;
    write_file(QStringLiteral("original.png"), QByteArrayLiteral("the picture"));
    const std::optional<QString> old_path =
        images.save_image(QStringLiteral("original.png"), 2, QStringLiteral("Mint"));
    QVERIFY(old_path.has_value());

    QString picked = *old_path;
    if (spelling == QStringLiteral("absolute")) {
        picked = QFileInfo(*old_path).absoluteFilePath();
    } else if (spelling == QStringLiteral("dotted")) {
        picked = QStringLiteral("./data/../data/images/./Mint.png");
    } else if (spelling == QStringLiteral("symlink")) {
        picked = QStringLiteral("picked.png");
        // The link text is absolute because a relative one would be resolved from the folder of
        // the link.
        QVERIFY(QFile::link(QFileInfo(*old_path).absoluteFilePath(), picked));
    } else if (spelling == QStringLiteral("hardlink")) {
        picked = QStringLiteral("picked.png");
        // QFile::link makes symbolic links, so the system call is used for a hard one.
        QCOMPARE(::link("data/images/Mint.png", "picked.png"), 0);
    }

    // A copy with the same bytes and name would pass the content check; the inode number taken
    // before the update tells it from the original.
    const ino_t stored_inode = stat_of(*old_path).st_ino;

    StdoutCapture capture;
    const std::optional<QString> path = images.update_image(old_path, picked, 2, cover_name);
    const QStringList lines = capture.lines();

    QCOMPARE(lines, QStringList());
    QCOMPARE(shown(path), shown(old_path));
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    // The very same file: neither deleted nor replaced by a copy.
    QCOMPARE(stat_of(*old_path).st_ino, stored_inode);
    QCOMPARE(read_file(*old_path), QByteArrayLiteral("the picture"));
}

// When the old picture cannot go, the update gives no path and takes back its own copy. Otherwise
// the folder would hold a picture that no caller was told about.
void TestImageManager::update_refused_deletion_keeps_everything() {
    ImageManager images;
    // A folder where the stored picture should be cannot be deleted as a picture.
    QVERIFY(QDir().mkpath(QStringLiteral("data/images/Mint.png")));
    write_file(QStringLiteral("new.png"), QByteArrayLiteral("new picture"));

    StdoutCapture capture;
    const std::optional<QString> path =
        images.update_image(stored_path(QStringLiteral("Mint.png")), QStringLiteral("new.png"), 1,
                            QStringLiteral("Mint"));
    const QStringList lines = capture.lines();

    QCOMPARE(shown(path), QStringLiteral("<none>"));
    QCOMPARE(lines.size(), 1);
    // The prefix tells the two failures apart: this one is for trouble with the old picture, while
    // a copy that fails is reported with the prefix for saving.
    QVERIFY2(lines[0].startsWith(QStringLiteral("画像の更新に失敗: ")), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(error_text(EISDIR)), qPrintable(lines[0]));
    // A Mint_1.png or a staging copy in this list would mean that the new picture was left behind.
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    QVERIFY(QFileInfo(QStringLiteral("data/images/Mint.png")).isDir());
}

// The copy is made before the old picture is touched, so a source that cannot be read costs
// nothing. With the steps reversed the cover would lose its picture here.
void TestImageManager::update_failed_copy_keeps_old_picture() {
    ImageManager images;
    write_file(QStringLiteral("old.png"), QByteArrayLiteral("old picture"));
    const std::optional<QString> old_path =
        images.save_image(QStringLiteral("old.png"), 1, QStringLiteral("Mint"));
    QVERIFY(old_path.has_value());

    StdoutCapture capture;
    const std::optional<QString> path =
        images.update_image(old_path, QStringLiteral("missing.png"), 1, QStringLiteral("Mint"));
    const QStringList lines = capture.lines();

    QCOMPARE(shown(path), QStringLiteral("<none>"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("画像の保存に失敗: ")), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(error_text(ENOENT)), qPrintable(lines[0]));
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    QCOMPARE(read_file(*old_path), QByteArrayLiteral("old picture"));
}

// The column entry is what is created beforehand, in the notation of create_entries, and path is
// what is passed to delete_image. An error of 0 means that no line may be printed.
void TestImageManager::delete_image_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<int>("error");

    QTest::newRow("stored file") << QStringLiteral("Mint.png")
                                 << stored_path(QStringLiteral("Mint.png")) << true << 0;
    // Deleting what is already gone counts as done and is not reported, so deletion can be
    // repeated.
    QTest::newRow("missing path") << QString() << stored_path(QStringLiteral("Gone.png")) << false
                                  << 0;
    QTest::newRow("empty path") << QString() << QString() << false << 0;
    QTest::newRow("link removed, its target kept")
        << QStringLiteral("Mint.png->../../target.png") << stored_path(QStringLiteral("Mint.png"))
        << true << 0;
    QTest::newRow("folder") << QStringLiteral("Mint.png/")
                            << stored_path(QStringLiteral("Mint.png")) << false << EISDIR;
}

void TestImageManager::delete_image() {
    QFETCH(QString, entry);
    QFETCH(QString, path);
    QFETCH(bool, removed);
    QFETCH(int, error);
    ImageManager images;
    // Written for every row, though only the link row points at it, so that the last check holds
    // throughout.
    write_file(QStringLiteral("target.png"), QByteArrayLiteral("target"));
    // An empty entry means that nothing is created. Passed on, it would make create_entries try to
    // open the folder itself as a file.
    if (!entry.isEmpty())
        create_entries({entry});
    const QStringList before = image_folder_entries();

    StdoutCapture capture;
    // The result shows only in the folder and on standard output, so the test has to look at both.
    images.delete_image(path);
    const QStringList lines = capture.lines();

    if (error == 0) {
        QCOMPARE(lines, QStringList());
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("画像の削除に失敗: ")), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(error_text(error)), qPrintable(lines[0]));
    }
    QCOMPARE(image_folder_entries(), removed ? QStringList() : before);
    QCOMPARE(read_file(QStringLiteral("target.png")), QByteArrayLiteral("target"));
}

void TestImageManager::staged_replacement_data() {
    QTest::addColumn<bool>("has_old");
    QTest::addColumn<QString>("new_source");
    QTest::addColumn<QString>("cover_name");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("claimed");

    // Only the old picture's own name waits for the second phase; any other is taken at once.
    QTest::newRow("same name takes the old name")
        << true << QStringLiteral("Mint.png") << QStringLiteral("Mint")
        << QStringLiteral("Mint.png") << false;
    QTest::newRow("renamed cover") << true << QStringLiteral("new.png") << QStringLiteral("Berry")
                                   << QStringLiteral("Berry.png") << true;
    QTest::newRow("other extension") << true << QStringLiteral("new.jpg") << QStringLiteral("Mint")
                                     << QStringLiteral("Mint.jpg") << true;
    QTest::newRow("first picture") << false << QStringLiteral("new.png") << QStringLiteral("Mint")
                                   << QStringLiteral("Mint.png") << true;
}

// A replacement in two phases, so that the caller can write to its store between them. After
// stage_image the old picture must still be whole, in case that write fails; only
// place_staged_image may remove or replace it.
void TestImageManager::staged_replacement() {
    QFETCH(bool, has_old);
    QFETCH(QString, new_source);
    QFETCH(QString, cover_name);
    QFETCH(QString, expected);
    QFETCH(bool, claimed);
    ImageManager images;
    std::optional<QString> old_path;
    QStringList before;
    if (has_old) {
        write_file(QStringLiteral("old.png"), QByteArrayLiteral("old picture"));
        old_path = images.save_image(QStringLiteral("old.png"), 4, QStringLiteral("Mint"));
        QCOMPARE(shown(old_path), stored_path(QStringLiteral("Mint.png")));
        before << QStringLiteral("Mint.png");
    }
    QVERIFY(QDir().mkdir(QStringLiteral("picked")));
    const QString source = QStringLiteral("picked/") + new_source;
    write_file(source, QByteArrayLiteral("new picture"));

    StdoutCapture capture;
    QString error;
    const std::optional<ImageManager::StagedImage> staged =
        images.stage_image(old_path, source, 4, cover_name, &error);
    QVERIFY(staged.has_value());
    QCOMPARE(staged->stored_path, stored_path(expected));
    // The old path travels inside the staged value, which is how the second phase knows what to
    // remove. For a first picture both sides are empty.
    QCOMPARE(staged->replaced_path, old_path);
    QCOMPARE(staged->placed, claimed);
    // The old picture is untouched. A new name holds the copy already; the old picture's own
    // name is taken only after the store write, so the copy hides under its staging name.
    QStringList staged_entries = before;
    // With a new name Berry the folder holds Berry.png and Mint.png at this point. With the same
    // name it holds .~copy-1 and Mint.png, the first staging name being free in a fresh folder.
    staged_entries << (claimed ? expected : QStringLiteral(".~copy-1"));
    staged_entries.removeDuplicates();
    // The listing comes back in name order, while the new entry was added at the end.
    std::sort(staged_entries.begin(), staged_entries.end());
    QCOMPARE(image_folder_entries(), staged_entries);
    QCOMPARE(staged->staging_path, claimed ? QString() : QStringLiteral("data/images/.~copy-1"));
    if (has_old)
        QCOMPARE(read_file(*old_path), QByteArrayLiteral("old picture"));
    // Taken from wherever the copy lies now. A rename keeps the inode number and a second copy
    // would get another, which is what the later comparison relies on.
    const ino_t staged_inode = stat_of(claimed ? staged->stored_path : staged->staging_path).st_ino;

    QVERIFY(images.place_staged_image(*staged, &error));
    const QStringList lines = capture.lines();

    QCOMPARE(lines, QStringList());
    QCOMPARE(error, QString());
    QCOMPARE(image_folder_entries(), QStringList{expected});
    QCOMPARE(read_file(staged->stored_path), QByteArrayLiteral("new picture"));
    // Put in place by renaming the staged copy, which replaces an old file of that name at once.
    QCOMPARE(stat_of(staged->stored_path).st_ino, staged_inode);
    QCOMPARE(read_file(source), QByteArrayLiteral("new picture"));
}

// The way out when the store write fails. The new picture has the old one's name, so its copy
// waits under a staging name, and discarding must remove that copy without touching Mint.png.
void TestImageManager::discarded_stage_keeps_old_picture() {
    ImageManager images;
    write_file(QStringLiteral("old.png"), QByteArrayLiteral("old picture"));
    const std::optional<QString> old_path =
        images.save_image(QStringLiteral("old.png"), 1, QStringLiteral("Mint"));
    QVERIFY(old_path.has_value());
    const ino_t old_inode = stat_of(*old_path).st_ino;
    write_file(QStringLiteral("new.png"), QByteArrayLiteral("new picture"));

    StdoutCapture capture;
    const std::optional<ImageManager::StagedImage> staged =
        images.stage_image(old_path, QStringLiteral("new.png"), 1, QStringLiteral("Mint"));
    QVERIFY(staged.has_value());
    images.discard_staged_image(*staged);
    const QStringList lines = capture.lines();

    QCOMPARE(lines, QStringList());
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    // The same inode number shows that the old picture was never moved away and put back, only
    // left alone.
    QCOMPARE(stat_of(*old_path).st_ino, old_inode);
    QCOMPARE(read_file(*old_path), QByteArrayLiteral("old picture"));
}

void TestImageManager::stage_with_stored_file_itself() {
    ImageManager images;
    write_file(QStringLiteral("original.png"), QByteArrayLiteral("the picture"));
    const std::optional<QString> old_path =
        images.save_image(QStringLiteral("original.png"), 2, QStringLiteral("Mint"));
    QVERIFY(old_path.has_value());
    const ino_t stored_inode = stat_of(*old_path).st_ino;

    StdoutCapture capture;
    const std::optional<ImageManager::StagedImage> staged = images.stage_image(
        old_path, QFileInfo(*old_path).absoluteFilePath(), 2, QStringLiteral("Berry"));
    QVERIFY(staged.has_value());
    QCOMPARE(staged->stored_path, *old_path);
    // No copy was made, so there is no staging path, and the stored path remains the old one
    // although the cover is now called Berry.
    QCOMPARE(staged->staging_path, QString());
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    // Neither phase touches the stored file: placing keeps it, discarding does not remove it.
    QVERIFY(images.place_staged_image(*staged));
    images.discard_staged_image(*staged);
    const QStringList lines = capture.lines();

    QCOMPARE(lines, QStringList());
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    QCOMPARE(stat_of(*old_path).st_ino, stored_inode);
    QCOMPARE(read_file(*old_path), QByteArrayLiteral("the picture"));
}

void TestImageManager::stage_failure_leaves_nothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("error");
    // The file that the reason must name: the source when copying fails, the stored picture when
    // the old one is at fault.
    QTest::addColumn<QString>("file");

    QTest::newRow("missing source")
        << QStringLiteral("missing") << QStringLiteral("画像の保存に失敗: ") << ENOENT
        << QStringLiteral("new.png");
    QTest::newRow("source is a folder")
        << QStringLiteral("folder") << QStringLiteral("画像の保存に失敗: ") << EISDIR
        << QStringLiteral("new.png");
    QTest::newRow("old picture is a folder")
        << QStringLiteral("old folder") << QStringLiteral("画像の更新に失敗: ") << EISDIR
        << stored_path(QStringLiteral("Berry.png"));
}

void TestImageManager::stage_failure_leaves_nothing() {
    QFETCH(QString, kind);
    QFETCH(QString, prefix);
    QFETCH(int, error);
    QFETCH(QString, file);
    ImageManager images;
    write_file(QStringLiteral("data/images/Mint.png"), QByteArrayLiteral("old picture"));
    QString old_name = QStringLiteral("Mint.png");
    QString source = QStringLiteral("new.png");
    if (kind == QStringLiteral("folder"))
        QVERIFY(QDir().mkdir(source));
    else if (kind != QStringLiteral("missing"))
        write_file(source, QByteArrayLiteral("new picture"));
    // Here the stored path leads to a folder, while Mint.png belongs to no replacement and is
    // simply taken. A copy made before the refusal would be called Mint_1.png, and the listing at
    // the end proves that it is gone.
    if (kind == QStringLiteral("old folder")) {
        old_name = QStringLiteral("Berry.png");
        QVERIFY(QDir().mkpath(QStringLiteral("data/images/Berry.png")));
    }
    const QStringList before = image_folder_entries();

    StdoutCapture capture;
    QString reason;
    const std::optional<ImageManager::StagedImage> staged =
        images.stage_image(stored_path(old_name), source, 1, QStringLiteral("Mint"), &reason);
    const QStringList lines = capture.lines();

    QVERIFY(!staged.has_value());
    // The failure goes out by two routes, one printed line and the reason handed back; neither
    // replaces the other.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(prefix), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(error_text(error)), qPrintable(lines[0]));
    // The reason handed back, for a box, names the file and gives the system's reason.
    QCOMPARE(reason, file + QStringLiteral(": ") + error_text(error));
    QCOMPARE(image_folder_entries(), before);
    QCOMPARE(read_file(QStringLiteral("data/images/Mint.png")), QByteArrayLiteral("old picture"));
}

void TestImageManager::claimed_name_is_never_taken_twice() {
    ImageManager images;
    write_file(QStringLiteral("data/images/Mint.png"), QByteArrayLiteral("old picture"));
    write_file(QStringLiteral("first.png"), QByteArrayLiteral("first picture"));
    write_file(QStringLiteral("second.png"), QByteArrayLiteral("second picture"));

    StdoutCapture capture;
    // Two saves staged before either is placed (two editors' saves racing, in effect): the first
    // holds its name, so the second gets the next one and neither copy replaces the other.
    const auto first = images.stage_image(stored_path(QStringLiteral("Mint.png")),
                                          QStringLiteral("first.png"), 1, QStringLiteral("Berry"));
    const auto second =
        images.stage_image(std::nullopt, QStringLiteral("second.png"), 2, QStringLiteral("Berry"));
    QVERIFY(first && second);
    QCOMPARE(first->stored_path, stored_path(QStringLiteral("Berry.png")));
    QCOMPARE(second->stored_path, stored_path(QStringLiteral("Berry_1.png")));
    // The second save is placed before the first is dropped, the reverse of the order in which
    // they were staged, so neither step may rely on that order.
    QVERIFY(images.place_staged_image(*second));
    // Berry.png disappears and Berry_1.png keeps its number: a stored path must stay valid, so the
    // gap is not closed by renaming.
    images.discard_staged_image(*first);
    const QStringList lines = capture.lines();

    QCOMPARE(lines, QStringList());
    // The discarded save takes only its own copy away: the old picture stays, the other stays.
    QCOMPARE(image_folder_entries(),
             (QStringList{QStringLiteral("Berry_1.png"), QStringLiteral("Mint.png")}));
    QCOMPARE(read_file(QStringLiteral("data/images/Berry_1.png")),
             QByteArrayLiteral("second picture"));
    QCOMPARE(read_file(QStringLiteral("data/images/Mint.png")), QByteArrayLiteral("old picture"));
}

// Once the caller's store points at the new picture, a leftover old one must not turn the save
// into a failure. Berry.png was in place from staging on, so only the removal of Mint.png can go
// wrong.
void TestImageManager::place_keeps_going_when_old_picture_resists() {
    ImageManager images;
    write_file(QStringLiteral("data/images/Mint.png"), QByteArrayLiteral("old picture"));
    write_file(QStringLiteral("new.png"), QByteArrayLiteral("new picture"));
    const std::optional<ImageManager::StagedImage> staged =
        images.stage_image(stored_path(QStringLiteral("Mint.png")), QStringLiteral("new.png"), 1,
                           QStringLiteral("Berry"));
    QVERIFY(staged.has_value());
    // The old picture became a folder after staging; it cannot be removed as a picture.
    QVERIFY(QFile::remove(QStringLiteral("data/images/Mint.png")));
    QVERIFY(QDir().mkdir(QStringLiteral("data/images/Mint.png")));

    StdoutCapture capture;
    QString reason;
    const bool placed = images.place_staged_image(*staged, &reason);
    const QStringList lines = capture.lines();

    QVERIFY(placed);
    // The reason stays empty because the call succeeded; the trouble with the old picture is told
    // only by the printed line.
    QCOMPARE(reason, QString());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("画像の更新に失敗: ")), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(error_text(EISDIR)), qPrintable(lines[0]));
    QCOMPARE(read_file(QStringLiteral("data/images/Berry.png")), QByteArrayLiteral("new picture"));
    QVERIFY(QFileInfo(QStringLiteral("data/images/Mint.png")).isDir());
}

void TestImageManager::staged_data_written_once_data() {
    QTest::addColumn<QString>("old");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("claimed");

    QTest::newRow("no picture yet") << QString() << QStringLiteral("Mint.png") << true;
    QTest::newRow("replacing Mint.png takes its name")
        << QStringLiteral("Mint.png") << QStringLiteral("Mint.png") << false;
    QTest::newRow("replacing Mint.jpg")
        << QStringLiteral("Mint.jpg") << QStringLiteral("Mint.png") << true;
    // The prefix "other:" is a mark for the test alone: Mint.png exists but is not passed as the
    // old picture. Its name is therefore taken, and the new picture becomes Mint_1.png.
    QTest::newRow("another cover's Mint.png")
        << QStringLiteral("other:Mint.png") << QStringLiteral("Mint_1.png") << true;
}

// Bytes (a pasted picture) go through the same two phases as a copied file: written once into
// the staging file, named like a copy, and the old picture goes only once the new one is placed.
void TestImageManager::staged_data_written_once() {
    QFETCH(QString, old);
    QFETCH(QString, expected);
    QFETCH(bool, claimed);
    ImageManager images;
    std::optional<QString> old_path;
    if (!old.isEmpty()) {
        // Takes the part after the last colon: "other:Mint.png" gives "Mint.png", and a value
        // without a colon comes back whole.
        const QString name = old.section(QLatin1Char(':'), -1);
        write_file(QStringLiteral("data/images/") + name, QByteArrayLiteral("old picture"));
        if (!old.startsWith(QStringLiteral("other:")))
            old_path = stored_path(name);
    }
    // The hex escape ends at P, which is no hex digit, so the first byte is 0x89. This is not a
    // complete picture; the bytes are expected back exactly as given, without being decoded.
    const QByteArray png = QByteArrayLiteral("\x89PNG pasted picture");

    StdoutCapture capture;
    QString error;
    // The bytes have no file name to take an extension from, so the caller supplies it, with its
    // dot.
    const auto staged = images.stage_image_data(old_path, png, QStringLiteral(".png"), 1,
                                                QStringLiteral("Mint"), &error);
    QVERIFY(staged.has_value());
    QCOMPARE(staged->stored_path, stored_path(expected));
    QCOMPARE(staged->placed, claimed);
    QCOMPARE(staged->replaced_path, old_path);
    if (old_path)
        QCOMPARE(read_file(*old_path), QByteArrayLiteral("old picture"));
    QVERIFY(images.place_staged_image(*staged, &error));

    QCOMPARE(capture.lines(), QStringList());
    QCOMPARE(error, QString());
    QCOMPARE(read_file(staged->stored_path), png);
    QStringList entries{expected};
    // Put in front because the listing is sorted and a dot comes before an underscore, so Mint.png
    // precedes Mint_1.png.
    if (old.startsWith(QStringLiteral("other:")))
        entries.prepend(QStringLiteral("Mint.png"));
    QCOMPARE(image_folder_entries(), entries);
}

void TestImageManager::staged_data_failure_names_the_folder() {
    ImageManager images;
    // Removed only after the constructor has made it, so the failure happens while staging and not
    // at the start.
    QVERIFY(QDir(QStringLiteral("data/images")).removeRecursively());

    StdoutCapture capture;
    QString error;
    const auto staged =
        images.stage_image_data(std::nullopt, QByteArrayLiteral("png"), QStringLiteral(".png"), 1,
                                QStringLiteral("Mint"), &error);
    const QStringList lines = capture.lines();

    QVERIFY(!staged.has_value());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("画像の保存に失敗: ")), qPrintable(lines[0]));
    // Pasted bytes have no source file to blame, so the reason names the folder that could not be
    // written to.
    QCOMPARE(error, QStringLiteral("data/images: ") + error_text(ENOENT));
}

void TestImageManager::long_names_cut_to_fit_data() {
    QTest::addColumn<QString>("cover_name");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    // One kana takes 3 bytes in UTF-8. 66 of them make 198 bytes and a 67th would make 201, over
    // the limit of 200, so the cut falls between characters and never inside one.
    const QString kana = QString(66, QChar(0x3042));
    QTest::newRow("300 kana") << QString(300, QChar(0x3042)) << kana + QStringLiteral(".png")
                              << kana + QStringLiteral("_1.png");
    // At one byte per letter the limit is met exactly, with 200 letters. The number and the
    // extension come on top: "_1.png" brings the name to 206 bytes.
    const QString ascii = QString(200, QLatin1Char('m'));
    QTest::newRow("300 ASCII letters")
        << QString(300, QLatin1Char('m')) << ascii + QStringLiteral(".png")
        << ascii + QStringLiteral("_1.png");
    // Below the limit the X survives, so the two names differ and no number is needed.
    QTest::newRow("short name untouched")
        << QStringLiteral("Mint") << QStringLiteral("Mint.png") << QStringLiteral("MintX.png");
}

// The name is cut before the numbering, so two long names that agree in their first 200 bytes
// are still kept apart.
void TestImageManager::long_names_cut_to_fit() {
    QFETCH(QString, cover_name);
    QFETCH(QString, first);
    QFETCH(QString, second);
    ImageManager images;
    write_file(QStringLiteral("a.png"), QByteArrayLiteral("first"));
    write_file(QStringLiteral("b.png"), QByteArrayLiteral("second"));

    StdoutCapture capture;
    const std::optional<QString> a = images.save_image(QStringLiteral("a.png"), 1, cover_name);
    // The added X lies beyond the cut for the long names. Both covers then have the same stem, and
    // the second gets _1 instead of replacing the first.
    const std::optional<QString> b =
        images.save_image(QStringLiteral("b.png"), 2, cover_name + QStringLiteral("X"));
    QCOMPARE(capture.lines(), QStringList());

    QCOMPARE(shown(a), stored_path(first));
    QCOMPARE(shown(b), stored_path(second));
    QCOMPARE(read_file(*a), QByteArrayLiteral("first"));
    QCOMPARE(read_file(*b), QByteArrayLiteral("second"));
    // The limit is in bytes of UTF-8, not characters, as file systems count it. It applies to the
    // part before the extension, and this first file has no number added to it.
    QVERIFY(QFileInfo(*a).completeBaseName().toUtf8().size() <= kMaxStemBytes);
}

void TestImageManager::outside_paths_left_alone_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("action");

    // Each action goes through the same six paths, 18 rows in all, because deleting, updating and
    // staging can each end in the removal of an old file.
    for (const QString& action :
         {QStringLiteral("delete"), QStringLiteral("update"), QStringLiteral("stage")}) {
        // A placeholder, because the table is filled before init sets up the folder of a row; the
        // test puts in the real path once it is known.
        QTest::newRow(qPrintable(action + QStringLiteral(": absolute path outside")))
            << QStringLiteral("<here>/thesis.docx") << action;
        QTest::newRow(qPrintable(action + QStringLiteral(": ../")))
            << QStringLiteral("../thesis.docx") << action;
        // The path begins with the image folder yet leads to data/thesis.docx, so comparing the
        // start of the text is not enough.
        QTest::newRow(qPrintable(action + QStringLiteral(": data/images/../")))
            << QStringLiteral("data/images/../thesis.docx") << action;
        QTest::newRow(qPrintable(action + QStringLiteral(": data/images/../../")))
            << QStringLiteral("data/images/../../thesis.docx") << action;
        // No "../" gives this one away: the text lies wholly inside the image folder, and only
        // resolving the link shows that the file is elsewhere.
        QTest::newRow(qPrintable(action + QStringLiteral(": through a linked folder")))
            << QStringLiteral("data/images/linked/thesis.docx") << action;
        // This file is inside data but not inside data/images, so the boundary has to be the image
        // folder itself.
        QTest::newRow(qPrintable(action + QStringLiteral(": the store")))
            << QStringLiteral("data/database.db") << action;
    }
}

// A stored path that leads out of the image folder is never removed or replaced; the new picture
// is copied in all the same, and a line on standard error names the path left alone.
void TestImageManager::outside_paths_left_alone() {
    QFETCH(QString, stored);
    QFETCH(QString, action);
    // The program runs in a subfolder, so that "../" stays inside the test's own folder.
    QVERIFY(QDir().mkpath(QStringLiteral("work/outside")));
    // A thesis.docx is put at every place the rows can lead to: here, in work, in work/data and in
    // work/outside. If one were missing, its row would pass as a missing file and prove nothing.
    write_file(QStringLiteral("thesis.docx"), QByteArrayLiteral("my thesis"));
    write_file(QStringLiteral("work/outside/thesis.docx"), QByteArrayLiteral("my thesis"));
    const QString outer = QDir::currentPath();
    QDir::setCurrent(QStringLiteral("work"));
    // Built after the change of folder, so that data/images appears inside work.
    ImageManager images;
    // The target is absolute because a relative "outside" would be looked up from data/images.
    QVERIFY(QFile::link(QDir(QStringLiteral("outside")).absolutePath(),
                        QStringLiteral("data/images/linked")));
    write_file(QStringLiteral("thesis.docx"), QByteArrayLiteral("my thesis"));
    write_file(QStringLiteral("data/thesis.docx"), QByteArrayLiteral("my thesis"));
    write_file(QStringLiteral("data/database.db"), QByteArrayLiteral("my store"));
    write_file(QStringLiteral("new.png"), QByteArrayLiteral("new picture"));
    // From here on stored is the exact text that the warning must repeat at the end.
    stored.replace(QStringLiteral("<here>"), QDir::currentPath());

    StderrCapture errors;
    std::optional<QString> path;
    if (action == QStringLiteral("delete")) {
        images.delete_image(stored);
    } else if (action == QStringLiteral("update")) {
        path = images.update_image(stored, QStringLiteral("new.png"), 1, QStringLiteral("Mint"));
    } else {
        StdoutCapture quiet;
        const auto staged =
            images.stage_image(stored, QStringLiteral("new.png"), 1, QStringLiteral("Mint"));
        if (staged) {
            // Staging drops the outside path from the result, so placing has nothing to remove. If
            // the path were kept, the second phase could still delete the file.
            QCOMPARE(staged->replaced_path, std::optional<QString>());
            QVERIFY(images.place_staged_image(*staged));
            path = staged->stored_path;
        }
    }
    // Taken before the return to the outer folder, so that only the action's own output is
    // compared.
    const QStringList lines = errors.lines();
    QDir::setCurrent(outer);

    // One line for each action; staging followed by placing must not warn twice. The path is shown
    // as it was stored, not resolved, so that it can be found again in the store.
    QCOMPARE(
        lines,
        QStringList{QStringLiteral("画像フォルダーの外を指すため、そのままにしました: ") + stored});
    QCOMPARE(read_file(QStringLiteral("thesis.docx")), QByteArrayLiteral("my thesis"));
    QCOMPARE(read_file(QStringLiteral("work/thesis.docx")), QByteArrayLiteral("my thesis"));
    QCOMPARE(read_file(QStringLiteral("work/outside/thesis.docx")), QByteArrayLiteral("my thesis"));
    QCOMPARE(read_file(QStringLiteral("work/data/thesis.docx")), QByteArrayLiteral("my thesis"));
    QCOMPARE(read_file(QStringLiteral("work/data/database.db")), QByteArrayLiteral("my store"));
    if (action != QStringLiteral("delete")) {
        QCOMPARE(shown(path), stored_path(QStringLiteral("Mint.png")));
        // The returned path is relative to work, where the manager ran, so it needs that prefix
        // now that the outer folder is current again.
        QCOMPARE(read_file(QStringLiteral("work/") + *path), QByteArrayLiteral("new picture"));
    }
}

// Provides a main with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestImageManager)
#include "test_image_manager.moc"
