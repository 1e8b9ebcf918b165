// Reading and writing decimal numbers as text.

#include "modules/numbers.h"

#include <QTest>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

// Checks, table by table, how text becomes a double, how a double becomes text again, and how
// typed input is folded into the form the parser accepts. Qt Test runs each private slot as a
// test, and a slot with a matching `_data` slot runs once per row that slot adds. The locale test
// has no table, because it changes process-wide state and has to restore it itself. The input test
// joins two parts: its normalized text is passed on to `parse_decimal`.
class TestNumbers : public QObject {
    Q_OBJECT

private slots:
    void parse_decimal_reads_plain_decimals_only_data();
    void parse_decimal_reads_plain_decimals_only();
    void parse_decimal_ignores_the_process_locale();
    void format_number_data();
    void format_number();
    void format_number_plain_data();
    void format_number_plain();
    void normalize_number_input_data();
    void normalize_number_input();
};

void TestNumbers::parse_decimal_reads_plain_decimals_only_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<double>("value");

    // Both helpers stream values in the order the columns were added, with matching types: text,
    // parses, value. The 0.0 in a refused row is filler that the test does not compare.
    const auto accepted = [](const char* tag, const QString& text, double value) {
        QTest::newRow(tag) << text << true << value;
    };
    const auto refused = [](const char* tag, const QString& text) {
        QTest::newRow(tag) << text << false << 0.0;
    };
    accepted("whole", QStringLiteral("3"), 3.0);
    accepted("ascii blanks around", QStringLiteral(" 4 "), 4.0);
    accepted("ideographic spaces around", QStringLiteral("\u30003\u3000"), 3.0);
    accepted("plus sign and fraction", QStringLiteral("+1.5"), 1.5);
    accepted("minus and fraction only", QStringLiteral("-.5"), -0.5);
    accepted("trailing point", QStringLiteral("5."), 5.0);
    accepted("exponent", QStringLiteral("1e3"), 1000.0);
    accepted("upper-case negative exponent", QStringLiteral("1E-2"), 0.01);
    // Too small and too large are treated differently: 1.5e-400 lies below the smallest double and
    // reads as 0.0, while 1e999 further down would be infinite and is refused.
    accepted("underflow reads as zero", QStringLiteral("1.5e-400"), 0.0);
    // A point may lack digits on one side, as in `-.5` and `5.`, but not on both.
    refused("point without digits", QStringLiteral(".e1"));
    refused("empty", QString());
    refused("blank", QStringLiteral(" "));
    refused("ideographic spaces only", QStringLiteral("\u3000\u3000"));
    refused("tab and line break", QStringLiteral("\t\n"));
    refused("letters", QStringLiteral("abc"));
    refused("thousands comma", QStringLiteral("1,000"));
    refused("digit separator", QStringLiteral("1_000"));
    refused("inf", QStringLiteral("inf"));
    refused("nan", QStringLiteral("nan"));
    refused("infinity", QStringLiteral("infinity"));
    refused("overflow is not finite", QStringLiteral("1e999"));
    refused("hexadecimal", QStringLiteral("0x10"));
    refused("full-width digit", QStringLiteral("\uFF13"));
    refused("exponent without digits", QStringLiteral("1e"));
    refused("double sign", QStringLiteral("--1"));
}

void TestNumbers::parse_decimal_reads_plain_decimals_only() {
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(double, value);

    // The same rules whether the text comes as a string or as the store's UTF-8 bytes.
    const QByteArray utf8 = text.toUtf8();
    // The views point into `utf8`, so that array has to outlive the loop. A failed QCOMPARE
    // returns from the slot, so a mismatch in the QString overload hides the result of the byte
    // overload for that row.
    for (const std::optional<double>& result :
         {parse_decimal(text), parse_decimal(std::string_view(utf8.constData(), utf8.size()))}) {
        QCOMPARE(result.has_value(), parses);
        // A refused text yields an empty optional, which must not be dereferenced.
        if (parses)
            QCOMPARE(*result, value);
    }
    // The byte-based blank check has to agree with `QString::trimmed`, so two ideographic spaces
    // count as blank just as a tab and line break do.
    QCOMPARE(is_blank_utf8(std::string_view(utf8.constData(), utf8.size())),
             text.trimmed().isEmpty());
}

// A Qt application takes the user's locale for the C library; a locale whose decimal mark is
// a comma must not change how stored numbers read.
void TestNumbers::parse_decimal_ignores_the_process_locale() {
    // A null locale argument only queries. The name is copied because a later `setlocale` call may
    // overwrite the returned buffer.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // A failed `setlocale` leaves the locale unchanged, so skipping here needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        QSKIP("the de_DE.UTF-8 locale is not installed");
    const std::optional<double> tiny = parse_decimal(QStringLiteral("1.5e-400"));
    const std::optional<double> plain = parse_decimal(QStringLiteral("2.5"));
    const std::optional<double> comma = parse_decimal(QStringLiteral("2,5"));
    // Restore before the first check: a failing QVERIFY or QCOMPARE returns at once and would
    // leave the German locale set for the tests that follow.
    std::setlocale(LC_NUMERIC, previous.c_str());

    QVERIFY(tiny.has_value());
    QCOMPARE(*tiny, 0.0);
    QVERIFY(plain.has_value());
    QCOMPARE(*plain, 2.5);
    // Under de_DE a locale-aware reader such as `strtod` would take "2,5" as 2.5, so a refusal
    // shows the locale was not consulted.
    QVERIFY(!comma.has_value());
}

void TestNumbers::format_number_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("whole") << 3.0 << QStringLiteral("3.0");
    QTest::newRow("fraction") << 12.5 << QStringLiteral("12.5");
    QTest::newRow("tenth") << 0.1 << QStringLiteral("0.1");
    // The rows from here to 1e-4 pin both switches of notation: 1e15 is still positional and 1e16
    // is not, 0.0001 is positional and 1e-5 is not. Exponents carry a sign and at least two
    // digits.
    QTest::newRow("1e16") << 1e16 << QStringLiteral("1e+16");
    QTest::newRow("1.5e16") << 1.5e16 << QStringLiteral("1.5e+16");
    QTest::newRow("1e15 positional") << 1e15 << QStringLiteral("1000000000000000.0");
    QTest::newRow("1e-5") << 1e-5 << QStringLiteral("1e-05");
    QTest::newRow("1e-4 positional") << 0.0001 << QStringLiteral("0.0001");
    QTest::newRow("negative whole") << -2.0 << QStringLiteral("-2.0");
    // The sum is a different double from 0.3, so all 17 digits are needed to read the same value
    // back.
    QTest::newRow("shortest round trip") << 0.1 + 0.2 << QStringLiteral("0.30000000000000004");
    QTest::newRow("three exponent digits") << 1e100 << QStringLiteral("1e+100");
}

void TestNumbers::format_number() {
    QFETCH(double, value);
    QFETCH(QString, text);
    // The `::` is required, since the slot of the same name would otherwise hide the free
    // function.
    QCOMPARE(::format_number(value), text);
}

void TestNumbers::format_number_plain_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("whole") << 12.0 << QStringLiteral("12");
    QTest::newRow("fraction") << 2.5 << QStringLiteral("2.5");
    QTest::newRow("small") << 1e-5 << QStringLiteral("1e-05");
    QTest::newRow("negative whole") << -3.0 << QStringLiteral("-3");
    // Whole values stay positional here even where `format_number` would use an exponent. 1e20
    // also exceeds the range of a 64-bit integer.
    QTest::newRow("large whole") << 1e20 << QStringLiteral("100000000000000000000");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0");
}

void TestNumbers::format_number_plain() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(::format_number_plain(value), text);
}

void TestNumbers::normalize_number_input_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("parses");

    QTest::newRow("ascii kept") << QStringLiteral("15800") << QStringLiteral("15800") << true;
    // `parse_decimal` refuses full-width digits itself, so typed text has to be normalized before
    // it is parsed.
    QTest::newRow("full-width digits") << QStringLiteral("１２０００") << QStringLiteral("12000")
                                       << true;
    QTest::newRow("full-width sign and point")
        << QStringLiteral("－１．５") << QStringLiteral("-1.5") << true;
    QTest::newRow("ideographic spaces trimmed")
        << QStringLiteral("\u3000３\u3000") << QStringLiteral("3") << true;
    // Letters are folded to ASCII too, and normalizing does not reject them; the refusal comes
    // from the parser.
    QTest::newRow("text stays text") << QStringLiteral("ａｂｃ") << QStringLiteral("abc") << false;
    QTest::newRow("empty") << QString() << QString() << false;
}

void TestNumbers::normalize_number_input() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(bool, parses);
    const QString normalized = ::normalize_number_input(typed);
    QCOMPARE(normalized, stored);
    QCOMPARE(parse_decimal(normalized).has_value(), parses);
}

// Runs the slots under a QCoreApplication, without a GUI. The moc output is included after the
// class because Q_OBJECT is used in a .cpp file and the generated code needs the full definition.
QTEST_GUILESS_MAIN(TestNumbers)
#include "test_numbers.moc"
