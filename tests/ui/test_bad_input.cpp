// Unusual input through the windows: very long names and values, control characters and letters
// outside the Basic Multilingual Plane, SQL text, quotes and LIKE wildcards in header names and
// values, cover names that clean to nothing or to dots, and pictures that are huge, truncated,
// not pictures at all, or folders. Each is stored exactly or refused with a clear message,
// nothing crashes, and nothing stored before is lost.

#include "fault_support.h"
#include "sql_support.h"
#include "stdout_capture.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/file_dialog.h"
#include "ui/header_management_dialog.h"
#include "ui/image_preview.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include <sys/resource.h>

namespace {

// Drives the real main window, editor and header dialog with awkward input and then checks the
// result in several places: the table, the stored values, the files in data/images and a separate
// reading of the database. The helpers below make the test pictures and wrap the dialogs. A
// WhenOpened callback works a dialog while the call that opened it is running, and FileDialog and
// MessageBox run in an answering mode that supplies file names and records messages. That mode is
// shared by all cases, so init empties both records before each one.
const QString kName = QStringLiteral("カバー名");
const QString kAuthor = QStringLiteral("作者名");
const QString kMemo = QStringLiteral("メモ");

// Highest byte first, as PNG and JPEG store their numbers: 40,000 is 0x9C40 and becomes 00 00 9C
// 40.
QByteArray big_endian(quint32 value) {
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((value >> shift) & 0xff));
    return bytes;
}

// The CRC-32 that PNG chunks carry.
quint32 crc32_of(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // Without the cast a byte above 0x7f could be negative and would spread ones over the
        // upper 24 bits of the sum.
        crc ^= static_cast<quint8>(byte);
        // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is mixed in exactly when a one is shifted out, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

QByteArray png_chunk(const char* type, const QByteArray& data) {
    // The checksum covers the type and the data, while the length in front counts the data alone.
    // An IEND chunk without data thus has length 0 and 12 bytes in all. Decoders may reject a
    // chunk with a wrong checksum before they look at the size it declares.
    const QByteArray typed = QByteArray(type) + data;
    const quint32 crc = crc32_of(typed);
    return big_endian(static_cast<quint32>(data.size())) + typed +
           big_endian(static_cast<quint32>(crc));
}

// A small file that declares a picture of 40,000 × 40,000 pixels.
QByteArray huge_png() {
    // Width and then height, four bytes each; with the five bytes that follow, the header has the
    // 13 bytes IHDR must have.
    QByteArray header = big_endian(40000) + big_endian(40000);
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    header.append("\x08\x02\x00\x00\x00", 5);                                // 8-bit RGB
    // A row is one filter byte and 40,000 pixels of three bytes, 120,001 in all. Only 10 of the
    // 40,000 rows are there, which keeps the file small. qCompress puts a four-byte length before
    // the zlib stream, and PNG has no place for it, so it is cut off.
    const QByteArray rows = qCompress(QByteArray(10 * 120001, '\0')).mid(4); // zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", rows) + png_chunk("IEND", {});
}

// A real JPEG whose frame header claims 40,000 × 40,000 pixels.
QByteArray huge_jpeg(const QString& scratch) {
    // The image is encoded by Qt first and then patched, so everything but the size is genuine.
    // The scratch file stays behind for the caller to remove.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(scratch, "JPG");
    QByteArray bytes = file_bytes(scratch);
    // FF C0 starts the frame header of a baseline JPEG. When it is not found the result is empty.
    const qsizetype frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
    if (frame < 0)
        return {};
    // After the two marker bytes come two for the length and one for the precision, so height and
    // width stand at offsets 5 and 7. Each has two bytes, hence the lower half of big_endian: 9C
    // 40.
    bytes.replace(frame + 5, 4, big_endian(40000).mid(2) + big_endian(40000).mid(2));
    return bytes;
}

QByteArray real_png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The colours vary with the position: the pixel at x = 300, y = 2 gets (44, 2, 88).
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A check that fails in this helper marks the test as failed but returns only from the helper,
    // and the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

long peak_memory_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives the value in kilobytes. It is the highest use since the process started and
    // never falls, so a difference of two readings shows only growth beyond the earlier peak.
    return usage.ru_maxrss / 1024;
}

void settle() {
    // Handling one event can post others, so a single pass might leave some waiting.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Adds a cover through the editor with the given inputs and picture; true when it was accepted.
bool add_through_editor(MainWindow& window, const std::map<QString, QString>& values,
                        const QString& picture = QString()) {
    // The answer has to be waiting before select_image asks for a file.
    if (!picture.isEmpty())
        FileDialog::setNextFileName(picture);
    bool accepted = false;
    // Must be set up before show_add_dialog is called, because the callback fills and saves the
    // editor while that call is running.
    WhenOpened<DynamicCoverDialog> act([&](DynamicCoverDialog& dialog) {
        if (!picture.isEmpty())
            dialog.select_image();
        for (const auto& [name, value] : values)
            set_named(dialog, name, value);
        dialog.save();
        // Read before the reject below, which would overwrite the result.
        accepted = dialog.result() == QDialog::Accepted;
        // A refused save leaves the editor open; it has to be closed or show_add_dialog would not
        // come to an end.
        if (dialog.isVisible())
            dialog.reject();
    });
    StdoutCapture quiet;
    window.show_add_dialog();
    settle();
    return accepted;
}

// The text each input of a freshly opened editor shows for the cover in `row`.
std::map<QString, QString> shown_in_editor(MainWindow& window, int row, const QStringList& names) {
    std::map<QString, QString> shown;
    // edit_selected works on the selection, so the row is chosen first.
    cover_table(window)->selectRow(row);
    WhenOpened<DynamicCoverDialog> act([&](DynamicCoverDialog& dialog) {
        for (const QString& name : names)
            shown[name] = DynamicCoverDialog::get_widget_value(input_named(dialog, name));
        // Closed without saving, so looking at a cover cannot change it.
        dialog.reject();
    });
    StdoutCapture quiet;
    window.edit_selected();
    return shown;
}

QString stored_value(MainWindow& window, int64_t cover_id, const QString& header) {
    const auto value = window.header_manager->get_field_value(cover_id, header_id(window, header));
    // The marker keeps a header without a stored value apart from one that holds an empty text.
    return value.value_or(QStringLiteral("<none>"));
}

QList<int> shown_rows(const MainWindow& window) {
    QList<int> rows;
    // Search and filter hide rows and do not remove them, so the numbers returned are those of the
    // whole table, in ascending order.
    for (int row = 0; row < cover_table(window)->model()->rowCount(); ++row)
        if (!cover_table(window)->isRowHidden(row))
            rows << row;
    return rows;
}

void create_header_through_dialog(MainWindow& window, const QString& name) {
    WhenOpened<HeaderManagementDialog> act([&](HeaderManagementDialog& dialog) {
        dialog.start_new_header();
        dialog.name_input->setText(name);
        // Leaves the message about the outcome in the MessageBox record, where the caller has to
        // take it before counting other messages.
        dialog.create_header();
        dialog.reject();
    });
    StdoutCapture quiet;
    window.show_header_management();
}

} // namespace

class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        MessageBox::setAnsweringMode(true);
        FileDialog::setAnsweringMode(true);
    }
    void init() {
        m_dir.begin();
        // Messages left by an earlier case would otherwise be counted in this one, where several
        // checks expect an exact number.
        MessageBox::takeShown();
        FileDialog::takeAsked();
    }
    void cleanup() { m_dir.end(); }

    void hundredThousandCharacters();
    void controlCharactersAndAstralLetters_data();
    void controlCharactersAndAstralLetters();
    void sqlQuotesAndWildcardsInHeadersAndValues();
    void namesThatCleanToNothingOrDots_data();
    void namesThatCleanToNothingOrDots();
    void badPictures_data();
    void badPictures();

private:
    PerCaseWorkingDir m_dir;
};

void TestBadInput::hundredThousandCharacters() {
    auto window = quiet_window();
    window->show();
    add_cover_with(*window, {{kName, QStringLiteral("kept")}});
    quiet_reload(*window);
    // 99,999 letters and a final Z make 100,000. The Z occurs nowhere else in this table, so
    // finding it shows that the search reaches the very end of the value.
    const QString long_name = QString(99999, QChar(0x3042)) + QStringLiteral("Z");
    const QString long_author = QString(100000, QLatin1Char('w'));
    write_bytes(QStringLiteral("picture.png"), real_png(20, 20));

    QVERIFY(add_through_editor(*window, {{kName, long_name}, {kAuthor, long_author}},
                               QStringLiteral("picture.png")));

    // The values are stored whole; the picture's name from 100,000 letters is cut to fit the
    // file system (200 bytes of UTF-8, 66 letters of three bytes each).
    QCOMPARE(MessageBox::takeShown().size(), size_t(0));
    QCOMPARE(cover_table(*window)->rowCount(), 2);
    const int64_t id = cover_table(*window)->cover_model()->cover_id(1);
    QCOMPARE(stored_value(*window, id, kName), long_name);
    QCOMPARE(stored_value(*window, id, kAuthor), long_author);
    // 66 letters take 198 bytes; a 67th would make 201 and pass the limit.
    const QString picture_name = QString(66, QChar(0x3042)) + QStringLiteral(".png");
    QCOMPARE(folder_entries(QStringLiteral("data/images")), QStringList{picture_name});
    QCOMPARE(window->db->get_cover(id)->image_path,
             std::optional<QString>(QStringLiteral("data/images/") + picture_name));
    QCOMPARE(file_bytes(QStringLiteral("data/images/") + picture_name),
             file_bytes(QStringLiteral("picture.png")));
    QCOMPARE(cell(*cover_table(*window), 1, 0), long_name);
    QCOMPARE(stored_value(*window, cover_table(*window)->cover_model()->cover_id(0), kName),
             QStringLiteral("kept"));

    // Found by its last letter, shown whole in the editor again.
    search_box(*window)->setText(QStringLiteral("z"));
    // The search was for a small z and the name ends in a capital one, so case must not matter
    // either.
    QCOMPARE(shown_rows(*window), QList<int>{1});
    search_box(*window)->clear();
    const auto shown = shown_in_editor(*window, 1, {kName, kAuthor});
    QCOMPARE(shown.at(kName), long_name);
    QCOMPARE(shown.at(kAuthor), long_author);

    // A header name of 100,000 letters: the name box holds what a line edit holds (32,767
    // letters), and the header is made under exactly that name, its width saved under it.
    QString held;
    WhenOpened<HeaderManagementDialog> act([&](HeaderManagementDialog& dialog) {
        dialog.start_new_header();
        dialog.name_input->setText(QString(100000, QLatin1Char('h')));
        // Read back from the box, because setText cuts the text and the header can only get what
        // the box kept.
        held = dialog.name_input->text();
        dialog.create_header();
        dialog.reject();
    });
    {
        StdoutCapture quiet;
        window->show_header_management();
    }
    QCOMPARE(held.size(), 32767);
    QCOMPARE(MessageBox::takeShown().back().text, QStringLiteral("ヘッダーを作成しました。"));
    QVERIFY(column_labels(*cover_table(*window)).contains(held));
    // The column is looked up by its label, which also shows that the label was not shortened.
    // Setting the width is enough to have it saved.
    cover_table(*window)->setColumnWidth(column_labels(*cover_table(*window)).indexOf(held), 99);
    QCOMPARE(window->state_manager->get_header_width(held), std::optional<int>(99));
    QCOMPARE(read_store(m_dir.path()).integrity, QStringLiteral("ok"));
}

void TestBadInput::controlCharactersAndAstralLetters_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("tab and line breaks") << QStringLiteral("a\tb\nc\r\nd");
    // A hex escape takes in every hex digit after it, so each one here is followed by a character
    // that is none. A letter from a to f put there would silently change the test text.
    QTest::newRow("control characters") << QString::fromUtf8("x\x01\x02\x1b[31m\x7fy\x1fz");
    QTest::newRow("emoji") << QString::fromUtf8("😀🎉👩‍👩‍👧 カバー");
    // Such letters take two QChars each, so code that cuts or filters by single QChars would break
    // them in half.
    QTest::newRow("outside the BMP") << QString::fromUtf8("𠮷野家 𝔘𝔫𝔦𝔠𝔬𝔡𝔢");
    QTest::newRow("direction marks") << QString::fromUtf8("abc\u202edef\u200f\u2066x\u2069");
}

void TestBadInput::controlCharactersAndAstralLetters() {
    QFETCH(QString, text);
    auto window = quiet_window();
    window->show();
    window->header_manager->add_header(kMemo, HeaderType::TEXT);
    // The header was added directly through the manager, so the window has to reload before its
    // table and editor are used with it.
    quiet_reload(*window);
    write_bytes(QStringLiteral("picture.png"), real_png(20, 20));

    std::map<QString, QString> entered;
    // What each input yields for the text is what must be stored.
    WhenOpened<DynamicCoverDialog> probe([&](DynamicCoverDialog& dialog) {
        for (const QString& name : {kName, kAuthor, kMemo}) {
            // An input may change what it is given, for instance line breaks in a one-line field.
            // The test therefore takes the input's own answer as its expectation, so that only the
            // way from the input to the store and back is judged.
            set_named(dialog, name, text);
            entered[name] = DynamicCoverDialog::get_widget_value(input_named(dialog, name));
        }
        // Nothing is saved by this first editor, so the cover added next is the only one and
        // stands in row 0.
        dialog.reject();
    });
    {
        StdoutCapture quiet;
        window->show_add_dialog();
    }
    QVERIFY(add_through_editor(*window, {{kName, text}, {kAuthor, text}, {kMemo, text}},
                               QStringLiteral("picture.png")));
    QVERIFY(MessageBox::takeShown().empty());

    const int64_t id = cover_table(*window)->cover_model()->cover_id(0);
    for (const QString& name : {kName, kAuthor, kMemo})
        QCOMPARE(stored_value(*window, id, name), entered.at(name));
    QCOMPARE(cell(*cover_table(*window), 0, 0), entered.at(kName));
    const auto shown = shown_in_editor(*window, 0, {kName, kAuthor, kMemo});
    for (const QString& name : {kName, kAuthor, kMemo})
        QCOMPARE(shown.at(name), entered.at(name));
    // The picture's name keeps only letters, numbers, "_", "-" and ".".
    const QString path = *window->db->get_cover(id)->image_path;
    // The expected name comes from the program's own cleaning function, so this shows that the
    // function was applied to the stored name. What it makes of a name is checked with fixed
    // results in namesThatCleanToNothingOrDots.
    QCOMPARE(QFileInfo(path).fileName(),
             ImageManager::_sanitize_filename(entered.at(kName)) + QStringLiteral(".png"));
    QCOMPARE(file_bytes(path), file_bytes(QStringLiteral("picture.png")));
    QCOMPARE(read_store(m_dir.path()).integrity, QStringLiteral("ok"));
}

void TestBadInput::sqlQuotesAndWildcardsInHeadersAndValues() {
    auto window = quiet_window();
    window->show();
    // The position in this list matters below: names[i] becomes column 6 + i of the table, and the
    // values are entered under names[0], names[2] and names[4].
    const QStringList names = {QStringLiteral("'; DROP TABLE covers; --"),
                               QStringLiteral("\"quoted\" name"), QStringLiteral("100%"),
                               QStringLiteral("a_b"), QStringLiteral("O'Reilly\\")};
    for (const QString& name : names) {
        create_header_through_dialog(*window, name);
        const auto boxes = MessageBox::takeShown();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("ヘッダーを作成しました。"));
    }
    // Six columns stand before the new ones, which follow in the order they were made. names[4] is
    // therefore column 10.
    QCOMPARE(column_labels(*cover_table(*window)).mid(6), names);

    // Values with the same texts, and plain ones that LIKE wildcards would match.
    QVERIFY(add_through_editor(*window, {{kName, QStringLiteral("plain")},
                                         {names[0], QStringLiteral("xyz")},
                                         {names[2], QStringLiteral("50 percent")}}));
    // Only this cover contains a "%", a "_" and a value for names[4], so each search and the
    // filter below must leave row 1 alone.
    QVERIFY(add_through_editor(*window, {{kName, QStringLiteral("it's 100% \"real\"")},
                                         {names[0], QStringLiteral("'); DELETE FROM covers; --")},
                                         {names[2], QStringLiteral("a_b")},
                                         {names[4], QStringLiteral("x\\y")}}));
    QVERIFY(MessageBox::takeShown().empty());
    QCOMPARE(cover_table(*window)->rowCount(), 2);
    QCOMPARE(cell(*cover_table(*window), 1, 0), QStringLiteral("it's 100% \"real\""));
    QCOMPARE(cell(*cover_table(*window), 1, 6), QStringLiteral("'); DELETE FROM covers; --"));
    QCOMPARE(cell(*cover_table(*window), 1, 10), QStringLiteral("x\\y"));

    // The search takes "%" and "_" as the letters they are.
    search_box(*window)->setText(QStringLiteral("%"));
    // Taken as a wildcard, "%" would match any value and row 0 would be shown too.
    QCOMPARE(shown_rows(*window), QList<int>{1});
    search_box(*window)->setText(QStringLiteral("_"));
    QCOMPARE(shown_rows(*window), QList<int>{1});
    search_box(*window)->clear();

    // A filter over a header whose name is a wildcard shows the covers with a value for it.
    window->header_manager->update_filter_usage(header_id(*window, names[4]), true);
    window->update_filter_combo();
    filter_box(*window)->setCurrentText(names[4]);
    QCOMPARE(shown_rows(*window), QList<int>{1});
    filter_box(*window)->setCurrentIndex(0);

    // A width saved under a quoted name comes back under it.
    cover_table(*window)->setColumnWidth(6, 111);
    QCOMPARE(window->state_manager->get_header_width(names[0]), std::optional<int>(111));
    const StoreView view = read_store(m_dir.path());
    QCOMPARE(view.integrity, QStringLiteral("ok"));
    // Both covers are still there, so none of the SQL texts was run as a statement.
    QCOMPARE(view.covers.size(), 2);
}

void TestBadInput::namesThatCleanToNothingOrDots_data() {
    QTest::addColumn<QString>("cover_name");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("stored"); // the file name in data/images
    // Cleaning removes every character here, and an empty result is replaced by a fixed name.
    QTest::newRow("only forbidden") << QStringLiteral(":?*<>|") << QStringLiteral("pic.png")
                                    << QStringLiteral("unnamed_cover.png");
    QTest::newRow("only symbols") << QStringLiteral("★♪（）") << QStringLiteral("pic.png")
                                  << QStringLiteral("unnamed_cover.png");
    // Without an extension the cleaned name "." would mean the image folder itself, and ".." in
    // the next row its parent. Both exist already, and the expected names carry the suffix _1.
    QTest::newRow("one dot, no extension")
        << QStringLiteral(".") << QStringLiteral("pic") << QStringLiteral("._1");
    QTest::newRow("two dots, no extension")
        << QStringLiteral("..") << QStringLiteral("pic") << QStringLiteral(".._1");
    // With the extension added, ".." and ".png" make "...png", an ordinary file name that needs no
    // suffix.
    QTest::newRow("two dots") << QStringLiteral("..") << QStringLiteral("pic.png")
                              << QStringLiteral("...png");
    // Only the slashes go: "..", "..", "etc" and "passwd" join to "....etcpasswd", which cannot
    // lead out of the folder.
    QTest::newRow("dots and slashes") << QStringLiteral("../../etc/passwd") << QStringLiteral("pic")
                                      << QStringLiteral("....etcpasswd");
    // This name is refused, so the test returns before it looks at the stored column.
    QTest::newRow("blanks") << QStringLiteral(" \t ") << QStringLiteral("pic.png")
                            << QStringLiteral("unnamed_cover.png");
}

void TestBadInput::namesThatCleanToNothingOrDots() {
    QFETCH(QString, cover_name);
    QFETCH(QString, source);
    QFETCH(QString, stored);
    auto window = quiet_window();
    window->show();
    const QByteArray picture = real_png(30, 10);
    write_bytes(source, picture);
    // Taken after the source is written, so the source is in the list and any further entry at the
    // end would be a stray copy.
    const QStringList outside_before = folder_entries(m_dir.path());

    const bool accepted = add_through_editor(*window, {{kName, cover_name}}, source);

    const auto boxes = MessageBox::takeShown();
    // The expectation follows from the row itself: " \t " trims to nothing and must be refused,
    // while "." must be accepted.
    QCOMPARE(accepted, !cover_name.trimmed().isEmpty());
    if (cover_name.trimmed().isEmpty()) {
        // A name of blanks is no name: the required field is refused, nothing is stored.
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QStringLiteral("カバー名は必須項目です。"));
        QVERIFY(folder_entries(QStringLiteral("data/images")).isEmpty());
        return;
    }
    QVERIFY(boxes.empty());
    const QString path =
        *window->db->get_cover(cover_table(*window)->cover_model()->cover_id(0))->image_path;
    // The copy stands inside the image folder under its cleaned name, and nowhere else.
    QCOMPARE(path, QDir::toNativeSeparators(QStringLiteral("data/images/") + stored));
    // The canonical path has its dots and links resolved, so a path that only looks as if it were
    // under data/images would be found out here.
    QCOMPARE(QFileInfo(path).canonicalPath(),
             QFileInfo(QStringLiteral("data/images")).canonicalFilePath());
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(file_bytes(path), picture);
    QCOMPARE(folder_entries(QStringLiteral("data/images")), QStringList{stored});
    QCOMPARE(folder_entries(m_dir.path()), outside_before);
    // The picture is copied, not moved, and the user's own file stays as it was.
    QCOMPARE(file_bytes(source), picture);
}

void TestBadInput::badPictures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("copied");
    // A file Qt recognises as a picture is taken as it is, even when it cannot be decoded
    // whole; anything else is refused when chosen.
    QTest::newRow("huge PNG") << QStringLiteral("huge png") << true;
    QTest::newRow("huge JPEG") << QStringLiteral("huge jpeg") << true;
    QTest::newRow("truncated PNG") << QStringLiteral("truncated") << true;
    QTest::newRow("not a picture") << QStringLiteral("text") << false;
    QTest::newRow("empty file") << QStringLiteral("empty") << false;
    QTest::newRow("a folder") << QStringLiteral("folder") << false;
}

void TestBadInput::badPictures() {
    QFETCH(QString, kind);
    QFETCH(bool, copied);
    auto window = quiet_window();
    window->resize(1400, 800);
    window->show();
    settle();
    // This cover stays in row 0 and the odd one becomes row 1. It is there to show that a bad
    // picture does no harm to what was stored before.
    add_cover_with(*window, {{kName, QStringLiteral("kept")}});
    quiet_reload(*window);
    QString source = QStringLiteral("picture.png");
    if (kind == QStringLiteral("huge png")) {
        write_bytes(source, huge_png());
    } else if (kind == QStringLiteral("huge jpeg")) {
        source = QStringLiteral("picture.jpg");
        write_bytes(source, huge_jpeg(QStringLiteral("small.jpg")));
        QVERIFY(QFile::remove(QStringLiteral("small.jpg")));
    } else if (kind == QStringLiteral("truncated")) {
        const QByteArray whole = real_png(800, 600);
        // The first half still has the signature and the header, so the file is recognised, but
        // part of its pixel data is missing.
        write_bytes(source, whole.left(whole.size() / 2));
    } else if (kind == QStringLiteral("text")) {
        write_bytes(source, QByteArray("this is not a picture\n").repeated(100));
    } else if (kind == QStringLiteral("empty")) {
        write_bytes(source, QByteArray());
    } else {
        QVERIFY(QDir().mkdir(source));
    }
    const QByteArray bytes = file_bytes(source);
    // Read before the picture is chosen, so that the cost of checking, copying and showing it all
    // falls into the growth.
    const long memory_before = peak_memory_mb();

    // The cover is accepted for every kind of file. A refused picture costs the user only the
    // picture, not the values entered.
    QVERIFY(add_through_editor(*window, {{kName, QStringLiteral("odd")}}, source));
    const auto boxes = MessageBox::takeShown();
    const int64_t id = cover_table(*window)->cover_model()->cover_id(1);
    const std::optional<QString> path = window->db->get_cover(id)->image_path;
    if (copied) {
        // Whatever the file holds, it is copied as it is.
        QVERIFY(boxes.empty());
        QVERIFY(path.has_value());
        QCOMPARE(file_bytes(*path), bytes);
    } else {
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].title, QStringLiteral("入力エラー"));
        QVERIFY2(
            boxes[0].text.startsWith(QStringLiteral("「picture.png」は画像として読み込めません")),
            qPrintable(boxes[0].text));
        QCOMPARE(path, std::nullopt);
        QVERIFY(folder_entries(QStringLiteral("data/images")).isEmpty());
        // Such a file or folder stored as a picture path by other means still shows no picture.
        window->db->update_cover(Cover{id, source});
    }
    // The odd cover is shown once when selected and again at another window size. Each settle lets
    // the waiting events run before the label and the memory are read.
    cover_table(*window)->selectRow(1);
    settle();
    window->resize(1500, 800);
    settle();
    // isHidden looks at the label's own state, so the answer does not depend on whether the window
    // around it is visible.
    const bool no_image = !preview_of(*window)->no_image_label->isHidden();
    // 40,000 × 40,000 pixels at four bytes are 6.4 GB, far above the limit of 400 MB below, so
    // decoding a huge picture whole could not go unnoticed.
    const long memory_growth = peak_memory_mb() - memory_before;

    // A truncated picture is tested neither way here, since what can be shown of it is left to the
    // decoder. The huge JPEG has its own check below.
    if (kind != QStringLiteral("huge jpeg") && kind != QStringLiteral("truncated"))
        QVERIFY2(no_image, qPrintable(kind));
    if (kind == QStringLiteral("huge jpeg")) // decoded straight at the size shown
        QVERIFY(!no_image);
    // Decoding 40,000 × 40,000 pixels whole would take over 6 GB.
    QVERIFY2(memory_growth < 400, qPrintable(QStringLiteral("%1 MB more").arg(memory_growth)));
    QCOMPARE(stored_value(*window, cover_table(*window)->cover_model()->cover_id(0), kName),
             QStringLiteral("kept"));
    QCOMPARE(read_store(m_dir.path()).integrity, QStringLiteral("ok"));
}

QTEST_MAIN(TestBadInput)
#include "test_bad_input.moc"
