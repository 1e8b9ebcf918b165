// Files as they come from outside: the csv-spectrum conformance corpus, and the files that
// spreadsheets write (UTF-16 with tabs, semicolons with decimal commas, Windows-1252, bad bytes
// in UTF-8 and Shift_JIS, half-width kana, unusual column names), each read as the import reads
// it, with the records, problem rows and message the user gets.

#include "collection_support.h"
#include "test_support.h"

#include "transfer/collection_csv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>
#include <QtTest>

namespace {

// Both marks are -1 but belong to different data columns: this one to `chosen`, where it turns
// into std::nullopt, the next one to `encoding`, where it means that the read must fail.
const int kDetect = -1;
const int kUndecided = -1;

QString spectrum_dir() {
    // The macro has to be a string literal, as it is joined to the next literal at compile time.
    return QStringLiteral(CORVANE_TEST_DATA "/csv-spectrum");
}

// The expected records of a corpus file: a list of objects, or (in one file) a single object.
QJsonArray expected_records(const QString& name) {
    const QJsonDocument json = QJsonDocument::fromJson(
        file_bytes(spectrum_dir() + QStringLiteral("/json/%1.json").arg(name)));
    // JSON that cannot be parsed also ends up as one empty object, which then fails on the record
    // or column count instead of passing unnoticed.
    return json.isArray() ? json.array() : QJsonArray{json.object()};
}

// Each record as its cells joined by "|".
QStringList joined(const std::vector<CsvRecord>& rows) {
    // Empty cells stay visible: five cells with an empty last one give "A|赤|青|x|", so a lost or
    // added cell changes the string.
    QStringList records;
    for (const CsvRecord& row : rows)
        records << row.cells.join(QLatin1Char('|'));
    return records;
}

// Each problem as "line:reason", with the line counted from the header row as 1.
QStringList listed(const std::vector<RowProblem>& problems) {
    QStringList lines;
    for (const RowProblem& problem : problems)
        lines << QStringLiteral("%1:%2").arg(problem.line).arg(problem.reason);
    return lines;
}

QByteArray utf16(const QString& text, QStringEncoder::Encoding encoding, const char* bom) {
    // QStringEncoder writes no byte order mark unless asked to, so the caller's two bytes are put
    // in front, and they must fit the byte order of `encoding`.
    QStringEncoder encoder(encoding);
    return QByteArray(bom, 2) + QByteArray(encoder(text));
}

QByteArray shift_jis(const QString& text) {
    QStringEncoder encoder("Shift_JIS");
    return encoder(text);
}

// The text with each "#" standing for U+FFFD, the mark of bytes that could not be read.
QString marked(const char* utf8) {
    // Works only for texts that contain no "#" of their own.
    return text(utf8).replace(QLatin1Char('#'), QChar(u'\uFFFD'));
}

} // namespace

// Like any QtTest class with init() and cleanup(), it gets a new directory and collection for each
// data row too, so no file read here can affect the next.
class TestCsvFiles : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_dir.begin();
        m_collection = Collection::open();
    }

    void cleanup() {
        m_collection.reset();
        m_dir.end();
    }

    void reads_the_csv_spectrum_corpus_data() {
        QTest::addColumn<QString>("name");
        const QStringList files = QDir(spectrum_dir() + QStringLiteral("/csvs"))
                                      .entryList({QStringLiteral("*.csv")}, QDir::Files);
        // A corpus that is absent or incomplete fails here. Without the count, no rows would be
        // made and nothing would be tested.
        QCOMPARE(files.size(), 12);
        for (const QString& file : files) {
            // Cuts off ".csv"; the rest also names the JSON file with the expected records.
            const QString name = file.chopped(4);
            QTest::newRow(qPrintable(name)) << name;
        }
    }

    void reads_the_csv_spectrum_corpus() {
        QFETCH(QString, name);
        const QString path = spectrum_dir() + QStringLiteral("/csvs/%1.csv").arg(name);
        // No headers are given, so this is about splitting cells and records and not about
        // matching columns to a collection.
        const CsvImport import = read_csv_import(file_bytes(path), std::nullopt, path, {});
        QCOMPARE(import.encoding, CsvEncoding::Utf8);
        QCOMPARE(import.delimiter, CsvDelimiter::Comma);
        QVERIFY(import.undecodable_lines.isEmpty());

        const QJsonArray expected = expected_records(name);
        QCOMPARE(import.rows.size(), std::size_t(expected.size()));
        for (qsizetype r = 0; r < expected.size(); ++r) {
            QJsonObject record = expected[r].toObject();
            // The corpus's JSON gives another number than its own CSV holds.
            if (name == QLatin1String("location_coordinates"))
                record[QStringLiteral("Contact Phone Number")] = QStringLiteral("2095257564");
            // Compares the number of columns, so a JSON key without a column is noticed as well as
            // the reverse.
            QCOMPARE(import.columns.size(), std::size_t(record.size()));
            const CsvRecord& row = import.rows[static_cast<size_t>(r)];
            for (size_t c = 0; c < import.columns.size(); ++c) {
                const QString& column = import.columns[c].name;
                // Columns are looked up by name because a JSON object keeps no column order. The
                // check must come first: a key that is absent reads as an empty string and would
                // match an empty cell.
                QVERIFY2(record.contains(column), qPrintable(column));
                // value() gives an empty string for a row shorter than the header row, where plain
                // indexing would be out of range.
                QCOMPARE(row.cells.value(static_cast<qsizetype>(c)),
                         record.value(column).toString());
            }
        }
    }

    void reads_the_files_spreadsheets_write_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("chosen");   // the encoding the user chose, or kDetect
        QTest::addColumn<int>("encoding"); // the one read with, or kUndecided
        QTest::addColumn<int>("delimiter");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("problems");
        // Has two roles: the error's reason in rows marked kUndecided, otherwise the text of
        // unmatched_columns_message(), empty when it has nothing to say.
        QTest::addColumn<QString>("message");
        const auto e = [](CsvEncoding encoding) { return static_cast<int>(encoding); };
        const int comma = static_cast<int>(CsvDelimiter::Comma);
        const int tab = static_cast<int>(CsvDelimiter::Tab);

        // What a spreadsheet saves as "Unicode text": UTF-16 with a mark, tab-separated.
        const QString unicode_text =
            text("カバー名\t作者名\t使用中\r\n白い\t山田\t３\r\n\"黒,\tい\"\t\t-1\r\n");
        // The quoted cell keeps both its comma and its tab. ３ is still full-width in the records
        // and yet is no problem, because the check accepts full-width digits.
        const QStringList unicode_records{text("白い|山田|３"), text("黒,\tい||-1")};
        QTest::newRow("UTF-16LE with tabs")
            << utf16(unicode_text, QStringEncoder::Utf16LE, "\xFF\xFE") << kDetect
            << e(CsvEncoding::Utf16Le) << tab << unicode_records << QStringList() << QString();
        QTest::newRow("UTF-16BE with tabs")
            << utf16(unicode_text, QStringEncoder::Utf16BE, "\xFE\xFF") << kDetect
            << e(CsvEncoding::Utf16Be) << tab << unicode_records << QStringList() << QString();

        // 1,5 stays one cell since the commas do not split here. It then breaks the number rule
        // and is listed, instead of being taken as 1.5 or 15.
        QTest::newRow("semicolons with decimal commas")
            << text("カバー名;使用中;メモ\r\nA;1,5;a,b\r\nB;2;c\r\n").toUtf8() << kDetect
            << e(CsvEncoding::Utf8) << static_cast<int>(CsvDelimiter::Semicolon)
            << QStringList{text("A|1,5|a,b"), text("B|2|c")}
            << QStringList{text("2:使用中には数値を入力してください。")} << QString();

        // The literal is split before "e", which would otherwise be read as a further digit of the
        // \xDF escape.
        const QByteArray windows_1252("Name,Ort\r\nCaf\xE9,Stra\xDF"
                                      "e\r\n");
        // The delimiter and the empty lists are not compared in undecided rows, as the test
        // returns once it has seen the error.
        QTest::newRow("Windows-1252, detected")
            << windows_1252 << kDetect << kUndecided << comma << QStringList() << QStringList()
            << text("文字コードを判定できませんでした。選んでください。");
        // The same bytes with the encoding given: they read cleanly, but neither Name nor Ort is a
        // header. So the row lacks its cover name, and the message names the encoding and
        // delimiter used.
        QTest::newRow("Windows-1252, chosen")
            << windows_1252 << e(CsvEncoding::Windows1252) << e(CsvEncoding::Windows1252) << comma
            << QStringList{text("Café|Straße")} << QStringList{text("2:カバー名は必須項目です。")}
            << text("見出しの行の列名がどのヘッダーとも一致しません（文字コード: Windows-1252、"
                    "区切り文字: カンマ）。文字コードか区切り文字を選び直してください。");

        const QByteArray bad_utf8 = text("カバー名,作者名\r\n白い,山").toUtf8() + "\xFF" +
                                    text("田\r\n黒い,佐藤\r\n").toUtf8();
        const QStringList bad_utf8_records{marked("白い|山#田"), text("黒い|佐藤")};
        const QStringList bad_utf8_problem{text("2:文字コード（UTF-8）で読めない文字があります")};
        QTest::newRow("bad byte in UTF-8 with BOM")
            << utf8_bom() + bad_utf8 << kDetect << e(CsvEncoding::Utf8) << comma << bad_utf8_records
            << bad_utf8_problem << QString();
        QTest::newRow("bad byte in UTF-8 without BOM, detected")
            << bad_utf8 << kDetect << kUndecided << comma << QStringList() << QStringList()
            << text("文字コードを判定できませんでした。選んでください。");
        QTest::newRow("bad byte in UTF-8 without BOM, chosen")
            << bad_utf8 << e(CsvEncoding::Utf8) << e(CsvEncoding::Utf8) << comma << bad_utf8_records
            << bad_utf8_problem << QString();

        // \xFC does not form a character with the "n" after it. Only that byte becomes a mark and
        // "n" is kept, giving M#nchen.
        const QByteArray bad_lead = shift_jis(text("カバー名,作者名\r\n")) + "M\xFCnchen,x\r\n" +
                                    shift_jis(text("白い,y\r\n"));
        QTest::newRow("bad Shift_JIS lead byte, detected")
            << bad_lead << kDetect << kUndecided << comma << QStringList() << QStringList()
            << text("文字コードを判定できませんでした。選んでください。");
        QTest::newRow("bad Shift_JIS lead byte, chosen")
            << bad_lead << e(CsvEncoding::ShiftJis) << e(CsvEncoding::ShiftJis) << comma
            << QStringList{marked("M#nchen|x"), text("白い|y")}
            << QStringList{text("2:文字コード（Shift_JIS）で読めない文字があります")} << QString();

        // Half-width kana are single bytes in Shift_JIS, and \xB6 cannot start a UTF-8 character,
        // so detection settles on Shift_JIS. ﾊﾞ is two characters, \xCA and \xDE, and stays two.
        QTest::newRow("half-width kana under an ASCII header")
            << QByteArray("name,kana\r\nA,\xB6\xCA\xDE\xB0\r\nB,\xC3\xBD\r\n") << kDetect
            << e(CsvEncoding::ShiftJis) << comma << QStringList{text("A|ｶﾊﾞｰ"), text("B|ﾃｽ")}
            << QStringList{text("2:カバー名は必須項目です。"), text("3:カバー名は必須項目です。")}
            << text("見出しの行の列名がどのヘッダーとも一致しません（文字コード: Shift_JIS、"
                    "区切り文字: カンマ）。文字コードか区切り文字を選び直してください。");

        // The records keep all five cells, also those of the repeated and the nameless column, and
        // neither makes a row a problem.
        QTest::newRow("duplicate and empty column names")
            << text("カバー名,色,色,,作者名\r\nA,赤,青,x,\r\nB,,緑,,\r\n").toUtf8() << kDetect
            << e(CsvEncoding::Utf8) << comma << QStringList{text("A|赤|青|x|"), text("B||緑||")}
            << QStringList() << QString();

        // Here both columns match, so the encoding and delimiter are evidently right. The message
        // therefore asks for the required column instead of another choice.
        QTest::newRow("no column for the cover name")
            << text("作者名,使用中\r\n山田,1\r\n").toUtf8() << kDetect << e(CsvEncoding::Utf8)
            << comma << QStringList{text("山田|1")}
            << QStringList{text("2:カバー名は必須項目です。")}
            << text("必須のヘッダー「カバー名」の列がないため、どの行も取り込めません。"
                    "見出しの行に「カバー名」の列を入れてください。");
    }

    void reads_the_files_spreadsheets_write() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, chosen);
        QFETCH(int, encoding);
        QFETCH(int, delimiter);
        QFETCH(QStringList, records);
        QFETCH(QStringList, problems);
        QFETCH(QString, message);
        const std::vector<TableHeader> headers = m_collection->headers->get_headers();
        // Turns the int back into what the reader takes: nothing for detection, otherwise the
        // chosen encoding.
        const std::optional<CsvEncoding> given =
            chosen == kDetect ? std::nullopt : std::optional(static_cast<CsvEncoding>(chosen));
        if (encoding == kUndecided) {
            try {
                read_csv_import(bytes, given, QStringLiteral("in.csv"), headers);
                QFAIL("read without an encoding");
            } catch (const TransferError& error) {
                QCOMPARE(error.reason(), message);
            }
            // Without an import there is nothing to compare with the remaining columns.
            return;
        }
        const CsvImport import = read_csv_import(bytes, given, QStringLiteral("in.csv"), headers);
        QCOMPARE(static_cast<int>(import.encoding), encoding);
        QCOMPARE(static_cast<int>(import.delimiter), delimiter);
        QCOMPARE(joined(import.rows), records);
        // The same headers as for the reading, so columns and rules belong together.
        QCOMPARE(listed(check_import_rows(import, headers)), problems);
        // No message counts as an empty one, which is what the data rows give as QString().
        QCOMPARE(unmatched_columns_message(import, headers).value_or(QString()), message);
    }

private:
    // Stands before the collection so that it outlives it when the members are destroyed.
    PerCaseWorkingDir m_dir;
    std::unique_ptr<Collection> m_collection;
};

// Needs no display, as nothing here opens a window.
QTEST_GUILESS_MAIN(TestCsvFiles)
#include "test_csv_files.moc"
