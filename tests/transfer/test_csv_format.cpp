// CSV fields, quoting, line ends, delimiters, the formula guard, and the encodings read with
// every undecodable byte listed.

#include "test_support.h"
#include "transfer/csv_format.h"
#include "transfer/transfer_support.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtTest>

namespace {

// Checks CSV reading and writing on literal inputs, with no files touched and no state kept
// between cases. Each stage of reading is tried by itself: telling text from binary bytes,
// detecting the encoding, decoding, detecting the delimiter, and cutting the text into records.
// Writing is tested together with its inverse, so written records are parsed again and guarded
// cells are unguarded again. Most cases are tables, where one slot fills the rows and its partner
// runs once for each row.
QString record_text(const QStringList& cells) {
    QString out;
    append_csv_record(out, cells);
    return out;
}

// The text with each "#" standing for U+FFFD, the mark of bytes that could not be read.
QString marked(const char* utf8) {
    // Every "#" is replaced, so an expected text built here can't contain a literal "#".
    return text(utf8).replace(QLatin1Char('#'), QChar(u'\uFFFD'));
}

} // namespace

// Qt Test finds the rows of a slot by name: the slot with the suffix "_data" runs first, and its
// partner then runs once per row. Rename both together, or the QFETCH calls find no data.
class TestCsvFormat : public QObject {
    Q_OBJECT
private slots:
    void writes_rfc_4180_records_data() {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << QStringList{QStringLiteral("a"), text("カバー")}
                               << text("a,カバー\r\n");
        QTest::newRow("comma") << QStringList{QStringLiteral("a,b")}
                               << QStringLiteral("\"a,b\"\r\n");
        // A quote inside a quoted cell is written twice, so the cell's own two quotes become four,
        // and the pair around the cell makes six.
        QTest::newRow("quote") << QStringList{QStringLiteral("say \"hi\"")}
                               << QStringLiteral("\"say \"\"hi\"\"\"\r\n");
        QTest::newRow("line feed")
            << QStringList{QStringLiteral("1\n2"), QString()} << QStringLiteral("\"1\n2\",\r\n");
        // A lone carriage return needs quotes as much as a line feed does, because parse_csv also
        // ends a record at a bare "\r".
        QTest::newRow("carriage return")
            << QStringList{QStringLiteral("1\r2")} << QStringLiteral("\"1\r2\"\r\n");
        QTest::newRow("empty cells")
            << QStringList{QString(), QString()} << QStringLiteral(",\r\n");
        // Blanks at the edges belong to the cell: they are neither trimmed nor a reason for
        // quotes.
        QTest::newRow("blanks kept")
            << QStringList{QStringLiteral(" a ")} << QStringLiteral(" a \r\n");
    }

    void writes_rfc_4180_records() {
        QFETCH(QStringList, cells);
        QFETCH(QString, written);
        QCOMPARE(record_text(cells), written);
        // Read back, every record gives its cells unchanged.
        const std::vector<CsvRecord> records = parse_csv(written);
        // The size is checked first because front() on an empty vector is undefined.
        QCOMPARE(records.size(), std::size_t(1));
        // A null QString equals an empty one here, so the rows with empty cells don't depend on
        // which of the two the parser returns.
        QCOMPARE(records.front().cells, cells);
    }

    void reads_records_with_their_line_numbers() {
        const QString csv = QStringLiteral("h1,h2\r\n\"a\r\nb\",c\n\nd,\"e\"\"f\"\rlast,x");
        const std::vector<CsvRecord> records = parse_csv(csv);
        QCOMPARE(records.size(), std::size_t(4));
        QCOMPARE(records[0].line, 1);
        QCOMPARE(records[1].line, 2);
        QCOMPARE(records[1].cells, (QStringList{QStringLiteral("a\r\nb"), QStringLiteral("c")}));
        QCOMPARE(records[2].line, 5); // the empty line 4 is skipped
        QCOMPARE(records[2].cells, (QStringList{QStringLiteral("d"), QStringLiteral("e\"f")}));
        QCOMPARE(records[3].line, 6);
        QCOMPARE(records[3].cells, (QStringList{QStringLiteral("last"), QStringLiteral("x")}));
    }

    void reads_stray_quotes_as_they_stand() {
        // A quote has meaning only at the start of a cell. In 5" pillow it comes later and stays
        // as text, while in "a"b it opens the cell, the next one closes it, and the b that follows
        // is joined on to give ab.
        const std::vector<CsvRecord> records = parse_csv(QStringLiteral("5\" pillow,\"a\"b\r\n"));
        QCOMPARE(records.front().cells,
                 (QStringList{QStringLiteral("5\" pillow"), QStringLiteral("ab")}));
    }

    void refuses_a_quote_that_never_closes() {
        try {
            parse_csv(QStringLiteral("a,b\r\nc,\"open\r\nmore"));
            QFAIL("no error");
        } catch (const TransferError& error) {
            QVERIFY2(error.reason().contains(text("2行目")), qPrintable(error.reason()));
        }
    }

    void guards_formulas_and_takes_the_guard_off_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("cell");
        QTest::newRow("=") << QStringLiteral("=1+1") << QStringLiteral("'=1+1");
        QTest::newRow("+") << QStringLiteral("+81") << QStringLiteral("'+81");
        QTest::newRow("-") << QStringLiteral("-3") << QStringLiteral("'-3");
        QTest::newRow("@") << QStringLiteral("@sum") << QStringLiteral("'@sum");
        QTest::newRow("tab") << QStringLiteral("\tx") << QStringLiteral("'\tx");
        QTest::newRow("carriage return") << QStringLiteral("\rx") << QStringLiteral("'\rx");
        // A leading apostrophe is guarded as well, or the round trip would lose it: the value '=x
        // written unchanged would be read back as =x. With the guard it is written as ''=x, and
        // taking one apostrophe off restores it.
        QTest::newRow("apostrophe") << QStringLiteral("'quoted") << QStringLiteral("''quoted");
        QTest::newRow("apostrophe and =") << QStringLiteral("'=x") << QStringLiteral("''=x");
        // Only the first character decides, so the "=" further on calls for no guard.
        QTest::newRow("plain") << text("カバー=1") << text("カバー=1");
        QTest::newRow("empty") << QString() << QString();
    }

    void guards_formulas_and_takes_the_guard_off() {
        QFETCH(QString, value);
        QFETCH(QString, cell);
        QCOMPARE(guard_cell(value), cell);
        QCOMPARE(unguard_cell(cell), value);
    }

    void leaves_an_apostrophe_before_ordinary_text() {
        // An apostrophe is taken off only when the character after it is one that gets guarded.
        // Here it is followed by a letter or by nothing, so it counts as data, as in a file that
        // was written without the guard.
        QCOMPARE(unguard_cell(QStringLiteral("'abc")), QStringLiteral("'abc"));
        QCOMPARE(unguard_cell(QStringLiteral("'")), QStringLiteral("'"));
    }

    void detects_and_decodes_the_encodings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        // The last two symbols make the Shift_JIS row strict: ① is a vendor extension, and tables
        // for Shift_JIS disagree on which character ～ is. The row passes only if decode_csv reads
        // both as the encoder wrote them.
        const QString sample = text("カバー名,作者名\r\n白い①,～\r\n");
        QTest::newRow("UTF-8 with BOM")
            << utf8_bom() + sample.toUtf8() << static_cast<int>(CsvEncoding::Utf8);
        QTest::newRow("UTF-8") << sample.toUtf8() << static_cast<int>(CsvEncoding::Utf8);
        // Shift_JIS is not one of the encodings built into QStringConverter, so a Qt build can
        // lack it. The check then fails here with a clear cause, before any row depends on it.
        QVERIFY(QStringDecoder("Shift_JIS").isValid());
        QStringEncoder shift_jis("Shift_JIS");
        QVERIFY(shift_jis.isValid());
        // The encoder's call returns a proxy that does the work only when it is converted to a
        // QByteArray. The named type forces that here; with auto, hasError() below would be asked
        // before anything was encoded.
        const QByteArray encoded = shift_jis(sample);
        QVERIFY(!shift_jis.hasError());
        QTest::newRow("Shift_JIS") << encoded << static_cast<int>(CsvEncoding::ShiftJis);
        QStringEncoder utf16le(QStringEncoder::Utf16LE);
        // QStringEncoder writes no byte order mark unless told to, so the mark is put in front by
        // hand.
        QTest::newRow("UTF-16LE with BOM") << QByteArray("\xFF\xFE") + QByteArray(utf16le(sample))
                                           << static_cast<int>(CsvEncoding::Utf16Le);
        QStringEncoder utf16be(QStringEncoder::Utf16BE);
        QTest::newRow("UTF-16BE with BOM") << QByteArray("\xFE\xFF") + QByteArray(utf16be(sample))
                                           << static_cast<int>(CsvEncoding::Utf16Be);
    }

    void detects_and_decodes_the_encodings() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QCOMPARE(detect_csv_encoding(bytes), std::optional(static_cast<CsvEncoding>(encoding)));
        const DecodedCsv decoded = decode_csv(bytes, static_cast<CsvEncoding>(encoding));
        // The same text is expected for all rows, so a byte order mark must be dropped and not
        // show up as a first character.
        QCOMPARE(decoded.text, text("カバー名,作者名\r\n白い①,～\r\n"));
        QVERIFY(decoded.undecodable.empty());
    }

    void plain_ascii_reads_as_utf8() {
        // These bytes mean the same in UTF-8 and in Shift_JIS; such a tie goes to UTF-8.
        QCOMPARE(detect_csv_encoding(QByteArrayLiteral("a,b\r\n")), CsvEncoding::Utf8);
        QCOMPARE(csv_encoding_name(CsvEncoding::ShiftJis), QStringLiteral("Shift_JIS"));
    }

    void undecodable_bytes_are_replaced_and_listed_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("decoded");
        // Positions in the decoded text, not byte offsets: in the row with the unpaired UTF-16
        // surrogate the bad unit starts at byte 4, but the list holds 1.
        QTest::addColumn<QList<qsizetype>>("undecodable");
        const int utf8 = static_cast<int>(CsvEncoding::Utf8);
        const int sjis = static_cast<int>(CsvEncoding::ShiftJis);
        // The literal is split because a hex escape takes in every hex digit that follows, and "b"
        // is one. Other literals below are split for the same reason.
        QTest::newRow("UTF-8 stray byte") << QByteArray("a\xFF"
                                                        "b")
                                          << utf8 << marked("a#b") << QList<qsizetype>{1};
        // The two bytes are a proper start of a three-byte character, so together they give one
        // mark, not two.
        QTest::newRow("UTF-8 cut off at the end")
            << QByteArray("ab\xE3\x81") << utf8 << marked("ab#") << QList<qsizetype>{2};
        QTest::newRow("UTF-8 cut off before a letter")
            << QByteArray("\xE3\x81"
                          "A")
            << utf8 << marked("#A") << QList<qsizetype>{0};
        // No UTF-8 character can begin with C0, and AF only continues one, so each byte is marked
        // by itself. In the next row ED can't be followed by A0, which gives three marks.
        QTest::newRow("UTF-8 overlong")
            << QByteArray("\xC0\xAF") << utf8 << marked("##") << QList<qsizetype>{0, 1};
        QTest::newRow("UTF-8 surrogate")
            << QByteArray("\xED\xA0\x80") << utf8 << marked("###") << QList<qsizetype>{0, 1, 2};
        // The file's own U+FFFD looks like a mark in the text but is not listed. Only the list
        // tells damage from content, so don't search the text for U+FFFD instead.
        QTest::newRow("UTF-8 U+FFFD in the file is text")
            << QByteArray("x\xEF\xBF\xBD") << utf8 << marked("x#") << QList<qsizetype>{};
        QTest::newRow("UTF-8 astral")
            << QByteArray("\xF0\x9F\x98\x80!") << utf8 << text("😀!") << QList<qsizetype>{};
        // FC can lead a pair and "n" lies in the range of second bytes, but the pair is
        // unassigned. Only FC is replaced, so the letter survives; in the next row the second byte
        // is not ASCII and the whole pair becomes one mark.
        QTest::newRow("Shift_JIS bad lead byte keeps the letter after it")
            << QByteArray("M\xFCnchen") << sjis << marked("M#nchen") << QList<qsizetype>{1};
        QTest::newRow("Shift_JIS unassigned pair")
            << QByteArray("\x85\x80x") << sjis << marked("#x") << QList<qsizetype>{0};
        QTest::newRow("Shift_JIS bytes that begin nothing")
            << QByteArray("\x80\xA0\xFD"
                          "a")
            << sjis << marked("###a") << QList<qsizetype>{0, 1, 2};
        QTest::newRow("Shift_JIS lead byte at the end")
            << QByteArray("a\x82") << sjis << marked("a#") << QList<qsizetype>{1};
        QTest::newRow("Shift_JIS half-width kana")
            << QByteArray("\xB6\xCA\xDE\xB0") << sjis << text("ｶﾊﾞｰ") << QList<qsizetype>{};
        // ED40 and FA5C are two codes for the same character. Both must be read, though encoding
        // the text again can't give back both codes.
        QTest::newRow("Shift_JIS NEC and IBM extensions")
            << QByteArray("\xED\x40\xFA\x5C\x87\x40") << sjis << text("纊纊①")
            << QList<qsizetype>{};
        // User-defined codes are mapped to the Private Use Area, starting at U+E000, and don't
        // count as undecodable.
        QTest::newRow("Shift_JIS user-defined character")
            << QByteArray("\xF0\x40") << sjis << QString(QChar(u'\uE000')) << QList<qsizetype>{};
        // The length is passed because the bytes contain zeros, at which the constructor would
        // otherwise stop. After the mark come the units 0061, D800 and 0062; D800 has no second
        // half, so it alone is replaced.
        QTest::newRow("UTF-16LE unpaired surrogate")
            << QByteArray("\xFF\xFE"
                          "a\0\x00\xD8"
                          "b\0",
                          8)
            << static_cast<int>(CsvEncoding::Utf16Le) << marked("a#b") << QList<qsizetype>{1};
        QTest::newRow("UTF-16LE odd last byte")
            << QByteArray("\xFF\xFE"
                          "a\0"
                          "b",
                          5)
            << static_cast<int>(CsvEncoding::Utf16Le) << marked("a#") << QList<qsizetype>{1};
        // D83D and DE00 combine to one character, U+1F600, so neither half is reported.
        QTest::newRow("UTF-16BE surrogate pair")
            << QByteArray("\xFE\xFF\xD8\x3D\xDE\x00", 6) << static_cast<int>(CsvEncoding::Utf16Be)
            << text("😀") << QList<qsizetype>{};
        // 80 is the euro sign, while 81 has no character in this code page and becomes the mark at
        // position 7.
        QTest::newRow("Windows-1252")
            << QByteArray("Caf\xE9 \x80 \x81") << static_cast<int>(CsvEncoding::Windows1252)
            << marked("Café € #") << QList<qsizetype>{7};
    }

    void undecodable_bytes_are_replaced_and_listed() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QFETCH(QString, decoded);
        QFETCH(QList<qsizetype>, undecodable);
        const DecodedCsv result = decode_csv(bytes, static_cast<CsvEncoding>(encoding));
        QCOMPARE(result.text, decoded);
        QCOMPARE(QList<qsizetype>(result.undecodable.begin(), result.undecodable.end()),
                 undecodable);
    }

    void detection_reads_the_whole_file_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding"); // -1: undecided
        QStringEncoder shift_jis("Shift_JIS");
        const QByteArray name = text("カバー名\r\n").toUtf8();
        // The bad byte comes after more than 5000 good ones, so a detection that looked only at
        // the start would wrongly answer UTF-8.
        QTest::newRow("UTF-8 with a bad byte late") << name + QByteArray(5000, 'a') + "\xFF" << -1;
        // A byte order mark settles the encoding even if a later byte is bad; decode_csv then
        // lists that byte.
        QTest::newRow("UTF-8 with BOM and a bad byte")
            << utf8_bom() + name + "\xFF" << static_cast<int>(CsvEncoding::Utf8);
        // Windows-1252 is not guessed: the bytes fit neither UTF-8 nor Shift_JIS, so the answer
        // stays open.
        QTest::newRow("Windows-1252") << QByteArray("Name,Ort\r\nCaf\xE9,Stra\xDF"
                                                    "e\r\n")
                                      << -1;
        QTest::newRow("Shift_JIS with a bad lead byte")
            << QByteArray(shift_jis(text("カバー名\r\n"))) + "M\xFCnchen\r\n"
            << -1;
        // The header is plain ASCII and decides nothing. C3 BD alone would also be valid UTF-8,
        // but B6 in the line before can't begin a UTF-8 character, which leaves Shift_JIS.
        QTest::newRow("half-width kana under an ASCII header")
            << QByteArray("name,kana\r\nA,\xB6\xCA\xDE\xB0\r\nB,\xC3\xBD\r\n")
            << static_cast<int>(CsvEncoding::ShiftJis);
    }

    void detection_reads_the_whole_file() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        const std::optional<CsvEncoding> expected =
            encoding < 0 ? std::nullopt : std::optional(static_cast<CsvEncoding>(encoding));
        QCOMPARE(detect_csv_encoding(bytes), expected);
    }

    void files_that_are_no_text_are_named_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason"); // empty: text
        QStringEncoder utf16le(QStringEncoder::Utf16LE);
        const QByteArray header = utf16le(text("カバー名\t作者名\r\n"));
        QTest::newRow("text") << text("カバー名\r\n白い\r\n").toUtf8() << QString();
        QTest::newRow("UTF-16LE with BOM") << QByteArray("\xFF\xFE") + header << QString();
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << text("NUL");
        // The tab and the line end hold zero bytes here too, yet the reason must name the absent
        // byte order mark, which tells the user more than NUL would.
        QTest::newRow("UTF-16LE without BOM") << header << text("BOM");
        // After a byte order mark, zero bytes are normal as halves of units, as in the second row.
        // Here a whole unit is zero, and that is a NUL character.
        QTest::newRow("UTF-16 with NUL characters") << QByteArray("\xFF\xFE"
                                                                  "a\0\0\0",
                                                                  6)
                                                    << text("NUL");
    }

    void files_that_are_no_text_are_named() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const std::optional<QString> why = why_not_text(bytes);
        QCOMPARE(why.has_value(), !reason.isEmpty());
        if (why)
            QVERIFY2(why->contains(reason), qPrintable(*why));
    }

    void detects_the_delimiter_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<int>("delimiter");
        const int comma = static_cast<int>(CsvDelimiter::Comma);
        const int semicolon = static_cast<int>(CsvDelimiter::Semicolon);
        QTest::newRow("comma") << QStringLiteral("a,b\r\n1,2\r\n") << comma;
        QTest::newRow("tab") << QStringLiteral("a\tb\r\n\"1\t5\"\t2\r\n")
                             << static_cast<int>(CsvDelimiter::Tab);
        // Commas would cut the lines into 1, 2 and 2 cells, semicolons into 2 each.
        QTest::newRow("semicolon with decimal commas")
            << text("名前;価格\r\nA;1,5\r\nB;2,5\r\n") << semicolon;
        // The header has both delimiters. Commas give 2, 2, 1 and 1 cells, semicolons 3 in each
        // line, so the even split wins.
        QTest::newRow("the split that keeps rows even")
            << text("名前,メモ;価格;数\r\nA,x;1;2\r\nB;2;3\r\nC;3;4\r\n") << semicolon;
        // The header has no delimiter at all, so the semicolon in the row below is taken as text
        // and the comma is the default.
        QTest::newRow("one column") << text("カバー名\r\nA;B\r\n") << comma;
        QTest::newRow("a tie goes to the comma") << QStringLiteral("a,b;c\r\n1,2;3\r\n") << comma;
        QTest::newRow("quoted delimiters do not count")
            << QStringLiteral("\"a;b\",c\r\n\"1;2\",3\r\n") << comma;
    }

    void detects_the_delimiter() {
        QFETCH(QString, csv);
        QFETCH(int, delimiter);
        QCOMPARE(detect_csv_delimiter(csv), static_cast<CsvDelimiter>(delimiter));
    }

    void reads_records_at_other_delimiters_with_their_place() {
        const QString csv = QStringLiteral("a\tb\r\n\"x\ty\"\tz,1;2\r\n");
        const std::vector<CsvRecord> records = parse_csv(csv, CsvDelimiter::Tab);
        QCOMPARE(records.size(), std::size_t(2));
        QCOMPARE(records[1].cells, (QStringList{QStringLiteral("x\ty"), QStringLiteral("z,1;2")}));
        // begin is the offset of the opening quote and end lies just before the line end: 5 and 16
        // here. The slice is the record as it stands in the file, quotes included.
        QCOMPARE(csv.mid(records[1].begin, records[1].end - records[1].begin),
                 QStringLiteral("\"x\ty\"\tz,1;2"));
        // The third argument limits how many records are read: the text holds two, and reading
        // stops after one.
        QCOMPARE(parse_csv(csv, CsvDelimiter::Semicolon, 1).size(), std::size_t(1));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCsvFormat)
#include "test_csv_format.moc"
