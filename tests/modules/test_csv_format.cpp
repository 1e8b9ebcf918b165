// CSV fields, quoting, line ends, the formula guard and the encodings read.

#include "modules/csv_format.h"
#include "modules/transfer_support.h"
#include "test_support.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtTest>

namespace {

// append_csv_record adds to the end of the string it is given, so starting from an empty one
// leaves a single record with its line end.
QString record_text(const QStringList& cells) {
    QString out;
    append_csv_record(out, cells);
    return out;
}

} // namespace

// Qt Test calls each slot once for every row that the slot of the same name ending in _data has
// added. The slots share no members and work on strings and bytes in memory.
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
        QTest::newRow("quote") << QStringList{QStringLiteral("say \"hi\"")}
                               << QStringLiteral("\"say \"\"hi\"\"\"\r\n");
        // The second cell is empty and is written as nothing after the comma, without quotes.
        QTest::newRow("line feed")
            << QStringList{QStringLiteral("1\n2"), QString()} << QStringLiteral("\"1\n2\",\r\n");
        QTest::newRow("carriage return")
            << QStringList{QStringLiteral("1\r2")} << QStringLiteral("\"1\r2\"\r\n");
        QTest::newRow("empty cells")
            << QStringList{QString(), QString()} << QStringLiteral(",\r\n");
        // Blanks neither cause quoting nor get trimmed, in writing or in reading back.
        QTest::newRow("blanks kept")
            << QStringList{QStringLiteral(" a ")} << QStringLiteral(" a \r\n");
    }

    void writes_rfc_4180_records() {
        QFETCH(QStringList, cells);
        QFETCH(QString, written);
        QCOMPARE(record_text(cells), written);
        // Read back, every record gives its cells unchanged.
        const std::vector<CsvRecord> records = parse_csv(written);
        // A failed QCOMPARE leaves the function, so front() below is not reached with no records.
        QCOMPARE(records.size(), std::size_t(1));
        // A null QString equals an empty one, so the rows with QString() cells pass whichever of
        // the two the parser gives.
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

    // A quote opens a quoted cell only at the cell's start: in 5" it is plain text. Text after a
    // closing quote joins the cell, so "a"b reads as ab.
    void reads_stray_quotes_as_they_stand() {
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
        QTest::newRow("apostrophe") << QStringLiteral("'quoted") << QStringLiteral("''quoted");
        // A leading apostrophe is guarded too. Written unchanged, '=x would lose its own
        // apostrophe on reading and come back as =x.
        QTest::newRow("apostrophe and =") << QStringLiteral("'=x") << QStringLiteral("''=x");
        // Only the first character decides, so a later = needs no guard.
        QTest::newRow("plain") << text("カバー=1") << text("カバー=1");
        QTest::newRow("empty") << QString() << QString();
    }

    void guards_formulas_and_takes_the_guard_off() {
        QFETCH(QString, value);
        QFETCH(QString, cell);
        QCOMPARE(guard_cell(value), cell);
        QCOMPARE(unguard_cell(cell), value);
    }

    // guard_cell leaves abc as it is, so the apostrophe in 'abc belongs to the value. It comes off
    // only before a character that guard_cell guards.
    void leaves_an_apostrophe_before_ordinary_text() {
        QCOMPARE(unguard_cell(QStringLiteral("'abc")), QStringLiteral("'abc"));
        QCOMPARE(unguard_cell(QStringLiteral("'")), QStringLiteral("'"));
    }

    void detects_and_decodes_the_encodings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        const QString sample = text("カバー名,作者名\r\n白い①,～\r\n");
        // The expected text has no byte order mark, so decoding must drop it.
        QTest::newRow("UTF-8 with BOM")
            << utf8_bom() + sample.toUtf8() << static_cast<int>(CsvEncoding::Utf8);
        QTest::newRow("UTF-8") << sample.toUtf8() << static_cast<int>(CsvEncoding::Utf8);
        // Whether Qt offers this codec depends on how it was built; without it the test fails here
        // instead of comparing wrong bytes.
        QVERIFY(QStringDecoder("Shift_JIS").isValid());
        QStringEncoder shift_jis("Shift_JIS");
        QVERIFY(shift_jis.isValid());
        // The encoder converts only when its result becomes a QByteArray. With auto here,
        // hasError() would be asked before anything was encoded.
        const QByteArray encoded = shift_jis(sample);
        QVERIFY(!shift_jis.hasError());
        QTest::newRow("Shift_JIS") << encoded << static_cast<int>(CsvEncoding::ShiftJis);
    }

    void detects_and_decodes_the_encodings() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QCOMPARE(static_cast<int>(detect_csv_encoding(bytes)), encoding);
        QCOMPARE(decode_csv(bytes, static_cast<CsvEncoding>(encoding)),
                 text("カバー名,作者名\r\n白い①,～\r\n"));
    }

    void plain_ascii_reads_as_utf8() {
        // These bytes are the same in both encodings, so UTF-8 has to win the tie.
        QCOMPARE(detect_csv_encoding(QByteArrayLiteral("a,b\r\n")), CsvEncoding::Utf8);
        QCOMPARE(csv_encoding_name(CsvEncoding::ShiftJis), QStringLiteral("Shift_JIS"));
    }
};

QTEST_GUILESS_MAIN(TestCsvFormat)
#include "test_csv_format.moc"
