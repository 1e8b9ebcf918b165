// The preview of a CSV import on its own: encodings detected, undecided or chosen, delimiters,
// columns matched and to be added, the first rows, and the count of covers that will be added.

#include "collection_support.h"
#include "test_support.h"

#include "ui/csv_import_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringEncoder>
#include <QTableWidget>
#include <QtTest>

class TestCsvImportDialog : public QObject {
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

    void the_preview_reads_shift_jis_and_lets_columns_be_skipped() {
        QStringEncoder shift_jis("Shift_JIS");
        const QByteArray bytes =
            shift_jis(text("カバー名,色,枚数\r\n白いカバー①,赤,2\r\n黒いカバー,,3\r\n"));
        CsvImportDialog preview(bytes, m_dir.filePath(QStringLiteral("sj.csv")),
                                m_collection->headers->get_headers());
        QCOMPARE(preview.encoding_combo->itemText(0), text("自動判定（Shift_JIS）"));
        QCOMPARE(preview.matched_list->count(), 1);
        QCOMPARE(preview.matched_list->item(0)->text(), text("カバー名"));
        QCOMPARE(preview.unknown_table->rowCount(), 2);
        QCOMPARE(preview.unknown_table->item(0, 0)->text(), text("色"));
        QCOMPARE(preview.unknown_table->item(0, 1)->text(), text("赤"));
        QCOMPARE(preview.use_box(1)->count(), 2); // text or skip: 赤 is no number
        QCOMPARE(preview.use_box(2)->currentText(), text("新しいヘッダー（数値）として追加"));
        QCOMPARE(preview.preview_table->item(0, 0)->text(), text("白いカバー①"));
        QCOMPARE(preview.preview_table->verticalHeaderItem(1)->text(), text("3行目"));
        QCOMPARE(preview.count_label->text(), text("追加するカバー: 2件"));

        // Read as UTF-8 the names no longer match; back to Shift_JIS they do.
        preview.encoding_combo->setCurrentIndex(1);
        QCOMPARE(preview.matched_list->count(), 0);
        preview.encoding_combo->setCurrentIndex(2);
        QCOMPARE(preview.matched_list->count(), 1);

        preview.use_box(1)->setCurrentText(text("取り込まない"));
        QCOMPARE(preview.import()->columns.at(1).use, ColumnUse::Skip);
        QCOMPARE(preview.import()->columns.at(2).use, ColumnUse::NewNumberHeader);
    }

    void a_file_that_is_no_csv_leaves_nothing_to_import() {
        CsvImportDialog preview(QByteArray("a,\"never closed\r\n"),
                                m_dir.filePath(QStringLiteral("x.csv")),
                                m_collection->headers->get_headers());
        QVERIFY(!preview.import());
        QVERIFY(!preview.import_button->isEnabled());
        QVERIFY2(preview.status_label->text().contains(text("1行目")),
                 qPrintable(preview.status_label->text()));
    }

    void the_preview_counts_the_covers_that_will_be_added() {
        CsvImportDialog preview(
            text("カバー名,使用中\r\nA,３\r\n ,1\r\nC,x\r\nD,－２\r\n").toUtf8(),
            m_dir.filePath(QStringLiteral("x.csv")), m_collection->headers->get_headers());
        QCOMPARE(preview.count_label->text(), text("追加するカバー: 2件（取り込めない行 2行）"));
        QVERIFY(preview.import_button->isEnabled());
        QVERIFY(preview.status_label->text().isEmpty());
        QVERIFY(!preview.candidate_table->isVisibleTo(&preview));
    }

    void an_undecided_encoding_shows_each_candidate_until_one_is_chosen() {
        const QByteArray bytes = text("カバー名,作者名\r\n白い,山").toUtf8() + "\xFF" +
                                 text("田\r\n黒い,佐藤\r\n").toUtf8();
        CsvImportDialog preview(bytes, m_dir.filePath(QStringLiteral("x.csv")),
                                m_collection->headers->get_headers());
        QCOMPARE(preview.encoding_combo->currentText(), text("自動判定（判定できません）"));
        QCOMPARE(preview.status_label->text(),
                 text("文字コードを判定できませんでした。選んでください。"));
        QVERIFY(!preview.import());
        QVERIFY(!preview.import_button->isEnabled());
        QVERIFY(preview.candidate_table->isVisibleTo(&preview));
        QCOMPARE(preview.candidate_table->rowCount(), 3);
        QCOMPARE(preview.candidate_table->item(0, 0)->text(),
                 text("UTF-8\n（読めない文字 1か所）"));
        QVERIFY(
            preview.candidate_table->item(0, 1)->text().startsWith(text("カバー名,作者名\n白い")));
        QVERIFY(preview.candidate_table->item(2, 0)->text().startsWith(text("Windows-1252")));

        preview.candidate_table->cellClicked(0, 1); // the user picks UTF-8
        QCOMPARE(preview.encoding_combo->currentText(), QStringLiteral("UTF-8"));
        QVERIFY(preview.import());
        QCOMPARE(preview.count_label->text(), text("追加するカバー: 1件（取り込めない行 1行）"));
        QVERIFY(preview.import_button->isEnabled());
        QCOMPARE(preview.preview_table->item(0, 1)->text(), text("山\uFFFD田"));
    }

    void the_delimiter_is_detected_and_can_be_changed() {
        CsvImportDialog preview(text("カバー名;作者名\r\nA;1,5\r\n").toUtf8(),
                                m_dir.filePath(QStringLiteral("x.csv")),
                                m_collection->headers->get_headers());
        QCOMPARE(preview.delimiter_combo->currentText(), text("セミコロン"));
        QCOMPARE(preview.matched_list->count(), 2);
        QCOMPARE(preview.preview_table->item(0, 1)->text(), QStringLiteral("1,5"));

        preview.delimiter_combo->setCurrentText(text("カンマ"));
        QCOMPARE(preview.import()->delimiter, CsvDelimiter::Comma);
        QCOMPARE(preview.matched_list->count(), 0);
        QVERIFY(!preview.import_button->isEnabled());
        QCOMPARE(preview.status_label->text(),
                 text("見出しの行の列名がどのヘッダーとも一致しません（文字コード: UTF-8、"
                      "区切り文字: カンマ）。文字コードか区切り文字を選び直してください。"));
        // The chosen delimiter stays when the encoding changes.
        preview.encoding_combo->setCurrentText(QStringLiteral("Shift_JIS"));
        QCOMPARE(preview.delimiter_combo->currentText(), text("カンマ"));
        QCOMPARE(preview.import()->delimiter, CsvDelimiter::Comma);
    }

private:
    PerCaseWorkingDir m_dir;
    std::unique_ptr<Collection> m_collection;
};

QTEST_MAIN(TestCsvImportDialog)
#include "test_csv_import_dialog.moc"
