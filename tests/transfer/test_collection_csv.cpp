// The collection as CSV: the exported file, its round trip into an empty collection, and
// imports from spreadsheet files with unknown columns, bad rows, Shift_JIS, full-width
// numbers, unreadable bytes, skipped columns and cancels.

#include "collection_support.h"
#include "test_support.h"

#include "transfer/collection_csv.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Covers in cover order, each as its picture path and its values by header name; then the
// stored pictures with their bytes.
QStringList covers_by_name(Collection& collection) {
    // Row for row comparable between two collections: cells carry header names instead of ids,
    // because the same header may have another id in another database.
    QStringList result;
    for (const Cover& cover : collection.db->get_all_covers()) {
        // "-" stands for a cover without a picture, so the first cell is a path or that mark and
        // the values start at the second.
        QStringList cells{cover.image_path.value_or(QStringLiteral("-"))};
        const FieldValues values = collection.headers->get_all_field_values(*cover.id);
        // Walks the headers, not the value map, so the cells come out in header order whatever
        // order the map keeps.
        for (const TableHeader& header : collection.headers->get_headers()) {
            const auto found = values.find(*header.id);
            // A header without an entry and an entry holding null are both left out, so an
            // expected row such as "-|カバー名=B" also says that nothing is stored under the other
            // headers. A stored empty string would still show, as "name=".
            if (found != values.end() && found->second)
                cells << header.name + QLatin1Char('=') + *found->second;
        }
        // The bytes are read from disk and written as hex, so a path that is right but leads to
        // the wrong content makes the comparison fail. The path is relative, which ties the result
        // to the current working directory.
        if (cover.image_path)
            cells << QString::fromLatin1(file_bytes(*cover.image_path).toHex());
        result << cells.join(QLatin1Char('|'));
    }
    return result;
}

// No byte order mark is put in front, so a test that passes std::nullopt as the encoding makes the
// reader work it out from the content alone.
QByteArray utf8_csv(const QString& content) {
    return content.toUtf8();
}

} // namespace

// QtTest runs init() before and cleanup() after each test slot and each data row, so a case starts
// with a new working directory and a new collection and may use relative names such as "out.csv"
// freely.
class TestCollectionCsv : public QObject {
    Q_OBJECT
private slots:
    // The directory comes first: Collection::open() takes no path and works in the current one,
    // which the round trip test relies on to get a second collection.
    void init() {
        m_dir.begin();
        m_collection = Collection::open();
    }

    // The reverse of init(): the collection is destroyed, and its files let go, before its
    // directory ends.
    void cleanup() {
        m_collection.reset();
        m_dir.end();
    }

    // Pins the exact bytes of an export. Six headers exist from the start, メモ is the seventh, and
    // the picture column comes last, so each row has eight cells.
    void export_writes_headers_values_and_pictures() {
        auto& c = *m_collection;
        c.headers->add_header(text("メモ"), HeaderType::TEXT);
        c.headers->update_header_visibility(c.header_id(text("生地")), false); // hidden, still out
        c.add_cover({{text("カバー名"), text("白い")},
                     {text("使用中"), QStringLiteral("-2")},
                     {text("メモ"), QStringLiteral("=SUM(A1)")}},
                    QByteArray("pic"));
        // Comma, quotes and a line break in one value: the cell is quoted, its inner quotes are
        // doubled, and the break stays a bare \n although rows end in \r\n.
        c.add_cover({{text("カバー名"), QStringLiteral("a,b \"c\"\nd")},
                     {text("保管中 新品"), QStringLiteral("=1")}});
        // A cover without values or picture still gets its row, seven commas and nothing else, and
        // counts towards the 3 returned. The header row is not counted.
        c.add_cover({});

        QCOMPARE(export_collection_csv(*c.db, *c.headers, QStringLiteral("out.csv")), int64_t(3));
        const QByteArray bytes = file_bytes(QStringLiteral("out.csv"));
        // The mark is checked on the raw bytes and then cut off with mid(3), so the text
        // comparison below starts at the first column name.
        QVERIFY(bytes.startsWith(QByteArray("\xEF\xBB\xBF")));
        const QString written = QString::fromUtf8(bytes.mid(3));
        // The number -2 goes out as it is, while =SUM(A1) and =1 get a leading apostrophe, which
        // keeps a spreadsheet from running them as formulas. The picture cell holds the stored
        // path, whose file name comes from the cover name.
        const QString expected =
            text("カバー名,作者名,生地,使用中,保管中 新品,保管中 開封済み,メモ,画像\r\n"
                 "白い,,,-2,,,'=SUM(A1),data/images/白い.png\r\n"
                 "\"a,b \"\"c\"\"\nd\",,,,'=1,,,\r\n"
                 ",,,,,,,\r\n");
        QCOMPARE(written, expected);
    }

    void export_of_an_empty_collection_is_its_header_row() {
        // Zero counts covers, and the file is still written: a header row with the picture column
        // at its end.
        QCOMPARE(export_collection_csv(*m_collection->db, *m_collection->headers,
                                       QStringLiteral("out.csv")),
                 int64_t(0));
        QCOMPARE(
            file_bytes(QStringLiteral("out.csv")),
            QByteArray("\xEF\xBB\xBF") +
                text("カバー名,作者名,生地,使用中,保管中 新品,保管中 開封済み,画像\r\n").toUtf8());
    }

    void a_cancelled_export_keeps_an_earlier_file() {
        // 1200 covers leave plenty of rows to write after the callback starts to refuse at 500.
        // The transaction commits them together.
        write_transaction(m_collection->db->conn(), [&] {
            for (int i = 0; i < 1200; ++i)
                m_collection->add_cover({{text("カバー名"), QString::number(i)}});
        });
        write_file(QStringLiteral("out.csv"), "earlier");
        // The callback returns true to go on. Reports below 500 let the export run, and the first
        // one at 500 or more returns false, which must surface as TransferCancelled rather than as
        // a short file.
        QVERIFY_THROWS_EXCEPTION(
            TransferCancelled,
            export_collection_csv(*m_collection->db, *m_collection->headers,
                                  QStringLiteral("out.csv"),
                                  [](int64_t done, int64_t) { return done < 500; }));
        // The old content has to survive whole, so the export may not truncate or replace the
        // target before its last row is written.
        QCOMPARE(file_bytes(QStringLiteral("out.csv")), QByteArray("earlier"));
    }

    void round_trip_into_an_empty_collection_gives_the_same_covers() {
        auto& c = *m_collection;
        c.headers->add_header(text("メモ"), HeaderType::TEXT);
        c.headers->add_header(text("価格"), HeaderType::NUMBER);
        // Values that a careless writer or reader would change: separators, quotes, all three
        // kinds of line break, the characters that start a formula, a leading tab, an apostrophe
        // of the user's own, characters outside the basic plane, and blanks at both ends.
        const QStringList awkward = {
            QStringLiteral("comma, inside"),
            QStringLiteral("quote \" inside \"\""),
            QStringLiteral("line\nbreak\r\nand carriage\rreturn"),
            QStringLiteral("=HYPERLINK(\"x\")"),
            QStringLiteral("+1"),
            QStringLiteral("@cell"),
            QStringLiteral("-minus"),
            QStringLiteral("\tleading tab"),
            QStringLiteral("'already quoted"),
            text("絵文字 😀 と 𠮷野家 𩸽"),
            text("  空白で囲まれた  "),
        };
        // The author name takes the list backwards, so cover 0 pairs the first value with the last
        // and awkward cells sit in two columns of one row. The price is -1.5 for odd i and i
        // itself for even i, so that column holds numbers throughout. Pictures go to i = 0, 3, 6
        // and 9.
        for (int i = 0; i < awkward.size(); ++i)
            c.add_cover({{text("カバー名"), QStringLiteral("cover %1").arg(i)},
                         {text("メモ"), awkward[i]},
                         {text("作者名"), awkward[awkward.size() - 1 - i]},
                         {text("価格"), i % 2 ? QStringLiteral("-1.5") : QString::number(i)}},
                        i % 3 == 0 ? QByteArray("picture ") + QByteArray::number(i) : QByteArray());
        c.db->update_display_order(0, 5); // cover order differs from id order
        // Taken while the first directory is still current, since covers_by_name() opens the
        // pictures by relative path.
        const QStringList exported = covers_by_name(c);
        // Absolute, because the file is read after the working directory has changed, and because
        // the import looks for the pictures from the folder of this path.
        const QString csv = QDir::current().absoluteFilePath(QStringLiteral("out.csv"));
        export_collection_csv(*c.db, *c.headers, csv);

        // Another working directory, with an empty collection.
        QTemporaryDir other;
        // Must come before Collection::open(), which would otherwise open the first collection
        // again.
        QDir::setCurrent(other.path());
        auto empty = Collection::open();
        const QByteArray bytes = file_bytes(csv);
        // Given the headers of the empty collection, so the two added ones are unknown here and
        // have to be recognised from their names and cells.
        const CsvImport import =
            read_csv_import(bytes, std::nullopt, csv, empty->headers->get_headers());
        QCOMPARE(import.encoding, CsvEncoding::Utf8);
        QCOMPARE(import.cover_count(), int64_t(awkward.size()));
        // Columns 0 to 5 are the headers that a new collection has, so the added ones are at 6 and
        // 7 and the pictures at 8. The prices are all numbers, which makes column 7 a number
        // header, while the texts in column 6 make a text header.
        QCOMPARE(import.columns.at(6).name, text("メモ"));
        QCOMPARE(import.columns.at(6).use, ColumnUse::NewTextHeader);
        QCOMPARE(import.columns.at(7).use, ColumnUse::NewNumberHeader);
        QCOMPARE(import.columns.at(8).use, ColumnUse::Pictures);
        QVERIFY(check_import_rows(import, empty->headers->get_headers()).empty());

        const ImportResult result =
            import_csv_rows(*empty->db, *empty->headers, *empty->images, import);
        QCOMPARE(result.covers, int64_t(awkward.size()));
        // The covers with i = 0, 3, 6 and 9.
        QCOMPARE(result.pictures, int64_t(4));
        QVERIFY(result.missing_pictures.empty());
        QCOMPARE(result.new_headers, (QStringList{text("メモ"), text("価格")}));
        QCOMPARE(result.new_header_ids.size(), size_t(2));
        // Names and ids of the new headers are parallel lists: the id at i belongs to the name at
        // i.
        for (size_t i = 0; i < result.new_header_ids.size(); ++i)
            QCOMPARE(empty->headers->get_header(result.new_header_ids[i])->name,
                     result.new_headers[static_cast<qsizetype>(i)]);
        // Covers order, values, picture paths and picture bytes in one comparison.
        QCOMPARE(covers_by_name(*empty), exported);
        // The second collection is closed and its directory left before `other` goes out of scope
        // and removes it. cleanup() then finds the working directory that init() set.
        empty.reset();
        QDir::setCurrent(m_dir.path());
    }

    void import_appends_after_the_last_cover() {
        m_collection->add_cover({{text("カバー名"), QStringLiteral("old")}});
        m_collection->db->update_display_order(0, 0);
        const CsvImport import =
            read_csv_import(utf8_csv(text("カバー名\r\nnew 1\r\nnew 2\r\n")), std::nullopt,
                            QStringLiteral("in.csv"), m_collection->headers->get_headers());
        const ImportResult result = import_csv_rows(*m_collection->db, *m_collection->headers,
                                                    *m_collection->images, import);
        // Each cover has a single value, so the join gives one row per cover. The new ones take
        // positions 1 and 2, right behind the old one, in file order.
        QCOMPARE(
            rows(m_collection->db->conn(),
                 QStringLiteral("SELECT f.value, c.display_order FROM covers c JOIN cover_fields f "
                                "ON f.cover_id = c.id ORDER BY c.display_order")),
            (QStringList{QStringLiteral("old|0"), QStringLiteral("new 1|1"),
                         QStringLiteral("new 2|2")}));
        // The record of what changed names the new covers in order, without pictures.
        const std::vector<int64_t> order = m_collection->db->get_cover_order();
        // Skips the old cover at position 0. The ids must be in cover order, not just the right
        // set.
        QVERIFY(result.cover_ids == std::vector<int64_t>(order.begin() + 1, order.end()));
        // One entry per new cover, in step with cover_ids, and nullopt where a cover has no
        // picture.
        QCOMPARE(result.image_paths.size(), size_t(2));
        QVERIFY(!result.image_paths[0] && !result.image_paths[1]);
        QVERIFY(result.new_header_ids.empty());
    }

    void reads_a_shift_jis_file() {
        QStringEncoder shift_jis("Shift_JIS");
        // ①, 髙 and ～ are in the Windows variant of Shift_JIS but not all in the plain standard, so
        // they show which table is used for reading.
        const QByteArray bytes = shift_jis(
            text("カバー名,作者名,生地,枚数\r\n白いカバー①,山田　太郎,しろもうふ 白桜,2\r\n"
                 "～波ダッシュ～,髙橋,,10\r\n"));
        // Checked after `bytes` is made, because the encoder's call only encodes when its result
        // is converted. An error here would mean the test data itself was damaged, not the reader.
        QVERIFY(!shift_jis.hasError());
        const CsvImport import = read_csv_import(bytes, std::nullopt, QStringLiteral("sj.csv"),
                                                 m_collection->headers->get_headers());
        QCOMPARE(import.encoding, CsvEncoding::ShiftJis);
        QCOMPARE(import.columns.at(3).use, ColumnUse::NewNumberHeader);
        import_csv_rows(*m_collection->db, *m_collection->headers, *m_collection->images, import);
        // The empty 生地 cell in the second row leaves no value behind, so the header is absent from
        // that cover's cells.
        QCOMPARE(covers_by_name(*m_collection),
                 (QStringList{
                     text("-|カバー名=白いカバー①|作者名=山田　太郎|生地=しろもうふ 白桜|枚数=2"),
                     text("-|カバー名=～波ダッシュ～|作者名=髙橋|枚数=10")}));
        // 枚数 holds 2 and 10, so it became a number header, and it was added behind the existing
        // ones.
        QCOMPARE(m_collection->headers->get_headers().back().field_type, HeaderType::NUMBER);
    }

    void the_chosen_encoding_overrides_detection() {
        const QByteArray bytes = utf8_csv(text("カバー名\r\n白い\r\n"));
        // These bytes are valid UTF-8 and would be detected as such. The given encoding has to win
        // even so.
        const CsvImport import =
            read_csv_import(bytes, CsvEncoding::ShiftJis, QStringLiteral("x.csv"),
                            m_collection->headers->get_headers());
        QCOMPARE(import.encoding, CsvEncoding::ShiftJis);
        // The garbled name proves that the bytes were really decoded as Shift_JIS and the encoding
        // was not merely reported.
        QVERIFY(import.columns.at(0).name != text("カバー名"));
    }

    void matches_columns_by_name_data() {
        QTest::addColumn<QString>("first_row");
        QTest::addColumn<QList<int>>("uses");
        // The uses travel as int, a type that QtTest can already store in a data column and print.
        const auto use = [](ColumnUse u) { return static_cast<int>(u); };
        QTest::newRow("known, unknown text, unknown numbers, pictures")
            << text("作者名,色,数,画像")
            << QList<int>{use(ColumnUse::Header), use(ColumnUse::NewTextHeader),
                          use(ColumnUse::NewNumberHeader), use(ColumnUse::Pictures)};
        QTest::newRow("guarded and padded names")
            << text(" カバー名 ,'=式")
            << QList<int>{use(ColumnUse::Header), use(ColumnUse::NewTextHeader)};
        // The first column of a repeated name is used and later ones are skipped, as is a column
        // without a name. Pictures are the exception: the last 画像 is the picture column, where the
        // export puts it, and an earlier one counts as an ordinary header of that name.
        QTest::newRow("repeated and empty names")
            << text("作者名,作者名,,画像,画像")
            << QList<int>{use(ColumnUse::Header), use(ColumnUse::Skip), use(ColumnUse::Skip),
                          use(ColumnUse::NewTextHeader), use(ColumnUse::Pictures)};
    }

    void matches_columns_by_name() {
        QFETCH(QString, first_row);
        QFETCH(QList<int>, uses);
        // One body row serves all cases. Its third cell is the only number, so 数 in the first case
        // becomes a number header while 色, over "b", becomes text. Cells beyond the named columns
        // do not stop the reading.
        const CsvImport import =
            read_csv_import(utf8_csv(first_row + text("\r\na,b,3,d,e\r\n")), std::nullopt,
                            QStringLiteral("x.csv"), m_collection->headers->get_headers());
        QList<int> found;
        for (const ImportColumn& column : import.columns)
            found << static_cast<int>(column.use);
        QCOMPARE(found, uses);
    }

    void lists_rows_that_break_the_editor_rules() {
        m_collection->headers->add_header(text("価格"), HeaderType::NUMBER);
        const CsvImport import = read_csv_import(
            utf8_csv(text("カバー名,使用中,価格\r\n"
                          "good,1,2.5\r\n"
                          "\u3000 ,1,\r\n" // blank name, ideographic space included
                          "no number,x,\r\n"
                          "price,,abc\r\n"
                          "too many,1,2,extra\r\n"
                          ",,\r\n" // a blank row is no cover at all
                          "trailing empty,1,2,,\r\n")),
            std::nullopt, QStringLiteral("x.csv"), m_collection->headers->get_headers());
        // Seven body lines less the blank one.
        QCOMPARE(import.cover_count(), int64_t(6));
        const std::vector<RowProblem> problems =
            check_import_rows(import, m_collection->headers->get_headers());
        QStringList listed;
        for (const RowProblem& problem : problems)
            listed << QStringLiteral("%1:%2").arg(problem.line).arg(problem.reason);
        QCOMPARE(listed, (QStringList{text("3:カバー名は必須項目です。"),
                                      text("4:使用中には数値を入力してください。"),
                                      text("5:価格には数値を入力してください。"),
                                      text("6:値が見出しの列より多くあります")}));
    }

    void a_row_with_a_problem_stops_the_import_unless_skipped() {
        const CsvImport import = read_csv_import(
            utf8_csv(text("カバー名,色\r\nfirst,赤\r\n,青\r\nthird,緑\r\n")), std::nullopt,
            QStringLiteral("x.csv"), m_collection->headers->get_headers());
        const QStringList before = collection_snapshot();
        QVERIFY_THROWS_EXCEPTION(TransferError,
                                 import_csv_rows(*m_collection->db, *m_collection->headers,
                                                 *m_collection->images, import));
        // The good first row must not stay behind, nor the new header 色: a refused import changes
        // nothing.
        QCOMPARE(collection_snapshot(), before);

        const ImportResult result = import_csv_rows(*m_collection->db, *m_collection->headers,
                                                    *m_collection->images, import, {3});
        QCOMPARE(result.covers, int64_t(2));
        QCOMPARE(covers_by_name(*m_collection),
                 (QStringList{text("-|カバー名=first|色=赤"), text("-|カバー名=third|色=緑")}));
    }

    void a_cancelled_import_adds_nothing_not_even_pictures() {
        write_file(QStringLiteral("pics/a.png"), "a");
        write_file(QStringLiteral("pics/b.png"), "b");
        // 色 would be a new header, so the cancel has a header, covers and copied files to take
        // back.
        const CsvImport import = read_csv_import(
            utf8_csv(text("カバー名,色,画像\r\nA,赤,pics/a.png\r\nB,青,pics/b.png\r\n")),
            std::nullopt, QDir::current().absoluteFilePath(QStringLiteral("x.csv")),
            m_collection->headers->get_headers());
        const QStringList before = collection_snapshot();
        // Counts the calls, since the numbers passed to the callback do not matter here. Calls 1
        // to 3 return true and the fourth returns false.
        int reports = 0;
        QVERIFY_THROWS_EXCEPTION(TransferCancelled,
                                 import_csv_rows(*m_collection->db, *m_collection->headers,
                                                 *m_collection->images, import, {},
                                                 [&](int64_t, int64_t) { return ++reports < 4; }));
        QVERIFY(reports >= 4); // cancelled once the pictures were copied
        QCOMPARE(collection_snapshot(), before);
    }

    void a_missing_picture_leaves_its_cover_without_one() {
        // The picture is below sub/, where the CSV file is said to be, and not below the working
        // directory, so it is found only if pics/here.png is resolved against the folder of the
        // CSV file.
        write_file(QStringLiteral("sub/pics/here.png"), "here");
        const CsvImport import = read_csv_import(
            utf8_csv(text("カバー名,画像\r\nA,pics/here.png\r\nB,pics/gone.png\r\nC,\r\n")),
            std::nullopt, QDir::current().absoluteFilePath(QStringLiteral("sub/x.csv")),
            m_collection->headers->get_headers());
        const ImportResult result = import_csv_rows(*m_collection->db, *m_collection->headers,
                                                    *m_collection->images, import);
        QCOMPARE(result.covers, int64_t(3));
        QCOMPARE(result.pictures, int64_t(1));
        // B names a file that does not exist and is reported with its line, 3. C has an empty
        // picture cell, which asks for no picture and so is not reported.
        QCOMPARE(result.missing_pictures.size(), std::size_t(1));
        QCOMPARE(result.missing_pictures.front().line, 3);
        // The stored file is named after the cover, A.png, and not after its source here.png.
        QCOMPARE(covers_by_name(*m_collection),
                 (QStringList{QStringLiteral("data/images/A.png|") + text("カバー名=A|") +
                                  QString::fromLatin1(QByteArray("here").toHex()),
                              text("-|カバー名=B"), text("-|カバー名=C")}));
        // Covers without a picture keep their place as nullopt, so index i still means the same
        // cover as in cover_ids.
        QCOMPARE(result.image_paths.size(), size_t(3));
        QCOMPARE(result.image_paths[0], std::optional(QStringLiteral("data/images/A.png")));
        QVERIFY(!result.image_paths[1] && !result.image_paths[2]);
    }

    void full_width_numbers_are_stored_in_ascii() {
        // Full-width digits, minus sign and decimal point, and an ideographic space before ４, all
        // in number columns. 色 holds Ｌ and ３号, which are not numbers even when folded.
        const CsvImport import = read_csv_import(
            utf8_csv(text("カバー名,使用中,保管中 新品,数,色\r\n"
                          "A,３,－１,１２０００,Ｌ\r\n"
                          "B,\u3000４ ,１２．５,7,３号\r\n")),
            std::nullopt, QStringLiteral("x.csv"), m_collection->headers->get_headers());
        QCOMPARE(import.columns.at(3).use, ColumnUse::NewNumberHeader); // folded, all numbers
        QCOMPARE(import.columns.at(4).use, ColumnUse::NewTextHeader);
        QVERIFY(check_import_rows(import, m_collection->headers->get_headers()).empty());
        import_csv_rows(*m_collection->db, *m_collection->headers, *m_collection->images, import);
        // Number headers get ASCII; text keeps what the file holds.
        QCOMPARE(covers_by_name(*m_collection),
                 (QStringList{text("-|カバー名=A|使用中=3|保管中 新品=-1|数=12000|色=Ｌ"),
                              text("-|カバー名=B|使用中=4|保管中 新品=12.5|数=7|色=３号")}));
    }

    void skipped_columns_are_reported_with_their_values() {
        const CsvImport read = read_csv_import(
            utf8_csv(text("カバー名,色,色,,作者名,サイズ,空\r\nA,赤,青,x,,L,\r\nB,,緑,,,,\r\n")),
            std::nullopt, QStringLiteral("x.csv"), m_collection->headers->get_headers());
        // A copy whose column uses can be changed, as a user does who decides not to take a column
        // in.
        CsvImport import = read;
        import.columns.at(5).use = ColumnUse::Skip; // 取り込まない
        import.columns.at(6).use = ColumnUse::Skip; // no values: nothing dropped
        const ImportResult result = import_csv_rows(*m_collection->db, *m_collection->headers,
                                                    *m_collection->images, import);
        QStringList skipped;
        for (const SkippedColumn& column : result.skipped_columns)
            skipped << QStringLiteral("%1=%2").arg(column.name).arg(column.values);
        // Counts the values lost, not the rows: the second 色 loses 青 and 緑, the nameless column x,
        // and サイズ L. 空 has no values and is therefore not reported.
        QCOMPARE(skipped, (QStringList{text("色=2"), QStringLiteral("=1"), text("サイズ=1")}));
        // The first 色 is created. サイズ would have been new as well, but a skipped column makes no
        // header.
        QCOMPARE(result.new_headers, QStringList{text("色")});
    }

    void undecodable_text_is_never_stored_unlisted() {
        const CsvImport import = read_csv_import(
            utf8_bom() + text("カバー名,色").toUtf8() + "\xFF\r\n" + text("A,赤\r\nB").toUtf8() +
                "\xFF" + text(",青\r\n").toUtf8(),
            std::nullopt, QStringLiteral("x.csv"), m_collection->headers->get_headers());
        // A name holding unreadable bytes cannot become a header.
        QCOMPARE(import.columns.at(1).use, ColumnUse::Skip);
        QCOMPARE(import.columns.at(1).why_not_creatable,
                 text("文字コード（UTF-8）で読めない文字があります"));
        const QStringList before = collection_snapshot();
        // Caught by hand because the reason is compared too, and it has to name the line.
        try {
            import_csv_rows(*m_collection->db, *m_collection->headers, *m_collection->images,
                            import);
            QFAIL("imported a row with undecodable text");
        } catch (const TransferError& error) {
            QCOMPARE(error.reason(), text("3行目: 文字コード（UTF-8）で読めない文字があります"));
        }
        QCOMPARE(collection_snapshot(), before);

        const ImportResult result = import_csv_rows(*m_collection->db, *m_collection->headers,
                                                    *m_collection->images, import, {3});
        QCOMPARE(result.covers, int64_t(1));
        // 赤 is gone with its column, whose name could not be read.
        QCOMPARE(covers_by_name(*m_collection), QStringList{text("-|カバー名=A")});
        // Character 65533 is U+FFFD, which decoding puts in place of unreadable bytes. Looking
        // through the stored values of all covers shows that none slipped in under another header.
        QCOMPARE(rows(m_collection->db->conn(),
                      QStringLiteral("SELECT count(*) FROM cover_fields WHERE value LIKE '%' || "
                                     "char(65533) || '%'")),
                 QStringList{QStringLiteral("0")});
    }

    void the_apostrophe_comes_off_only_before_what_the_export_guards() {
        // Taken off before =, +, -, @, a tab and another apostrophe: ''q becomes 'q, so a value
        // that starts with its own apostrophe survives the round trip. 'x and a lone ' keep
        // theirs, since nothing that needs a guard follows.
        const CsvImport import = read_csv_import(
            utf8_csv(QStringLiteral("%1\r\n'x\r\n'=1+1\r\n'+81\r\n'-3\r\n'@a\r\n\"'\tb\"\r\n''q\r\n"
                                    "'\r\n")
                         .arg(text("カバー名"))),
            std::nullopt, QStringLiteral("x.csv"), m_collection->headers->get_headers());
        QStringList names;
        // The cells are looked at before any import, so the apostrophe is already removed when the
        // file is read.
        for (const CsvRecord& row : import.rows)
            names << row.cells.front();
        QCOMPARE(names,
                 (QStringList{QStringLiteral("'x"), QStringLiteral("=1+1"), QStringLiteral("+81"),
                              QStringLiteral("-3"), QStringLiteral("@a"), QStringLiteral("\tb"),
                              QStringLiteral("'q"), QStringLiteral("'")}));
    }

    void a_file_without_rows_or_with_an_open_quote_is_refused() {
        // No bytes at all, so there is not even a header row.
        QVERIFY_THROWS_EXCEPTION(
            TransferError, read_csv_import(QByteArray(), std::nullopt, QStringLiteral("x.csv"),
                                           m_collection->headers->get_headers()));
        // The quote before b is still open at the end of the file, so where the cell ends is
        // unknown. It is an error rather than a cell that runs to the end.
        QVERIFY_THROWS_EXCEPTION(TransferError,
                                 read_csv_import(utf8_csv(QStringLiteral("a\r\n\"b")), std::nullopt,
                                                 QStringLiteral("x.csv"),
                                                 m_collection->headers->get_headers()));
    }

private:
    // Declared before the collection and so destroyed after it, the same order that cleanup()
    // keeps.
    PerCaseWorkingDir m_dir;
    std::unique_ptr<Collection> m_collection;
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCollectionCsv)
#include "test_collection_csv.moc"
