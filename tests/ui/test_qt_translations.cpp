// Qt's own texts in Japanese whatever the locale: standard buttons and Qt's file dialog, and a
// program that still starts, with one line on standard error, where the translations are missing.

#include "stdout_capture.h"
#include "test_support.h"

#include "ui/qt_translations.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// A button's text as users read it: Japanese translations add the access key in brackets,
// はい(&Y), shown as はい(Y) with the Y underlined.
QString shown_text(const QAbstractButton* button) {
    return button->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
}

QStringList button_texts(const QWidget& parent) {
    QStringList texts;
    for (const QPushButton* button : parent.findChildren<QPushButton*>())
        texts << shown_text(button);
    return texts;
}

} // namespace

class TestQtTranslations : public QObject {
    Q_OBJECT
private slots:
    // An English system locale, as on a machine set up in English.
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(install_qt_translations(*QCoreApplication::instance()),
                 qPrintable(qt_translations_folder()));
    }

    void standard_buttons_read_japanese_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("label");
        QTest::newRow("Yes") << int(QDialogButtonBox::Yes) << text("はい");
        QTest::newRow("No") << int(QDialogButtonBox::No) << text("いいえ");
        QTest::newRow("OK") << int(QDialogButtonBox::Ok) << QStringLiteral("OK");
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << text("キャンセル");
        QTest::newRow("Open") << int(QDialogButtonBox::Open) << text("開く");
        QTest::newRow("Save") << int(QDialogButtonBox::Save) << text("保存");
    }

    void standard_buttons_read_japanese() {
        QFETCH(int, button);
        QFETCH(QString, label);
        const auto standard = static_cast<QDialogButtonBox::StandardButton>(button);
        QDialogButtonBox box(standard);
        QCOMPARE(shown_text(box.button(standard)), label);
    }

    void a_question_box_says_hai_and_iie() {
        QMessageBox box(QMessageBox::Question, text("確認"), text("よろしいですか？"),
                        QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(shown_text(box.button(QMessageBox::Yes)), text("はい"));
        QCOMPARE(shown_text(box.button(QMessageBox::No)), text("いいえ"));
    }

    // Qt's own file dialog, as users without a desktop file chooser see it.
    void file_dialog_reads_japanese_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("accept");
        QTest::newRow("open") << int(QFileDialog::AcceptOpen) << text("開く");
        QTest::newRow("save") << int(QFileDialog::AcceptSave) << text("保存");
    }

    void file_dialog_reads_japanese() {
        QFETCH(int, mode);
        QFETCH(QString, accept);
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(static_cast<QFileDialog::AcceptMode>(mode));
        const QStringList texts = button_texts(dialog);
        QVERIFY2(texts.contains(accept), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY2(texts.contains(text("キャンセル")), qPrintable(texts.join(QLatin1Char('|'))));
        for (const QString& english :
             {QStringLiteral("Open"), QStringLiteral("Save"), QStringLiteral("Cancel")})
            QVERIFY(!texts.contains(english));
        // Its other texts too: the label of the file name field.
        bool japanese_label = false;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            japanese_label |= label->text().contains(text("ファイル"));
        QVERIFY(japanese_label);
    }

    void missing_translations_leave_one_line_on_standard_error() {
        QTemporaryDir empty;
        StderrCapture err;
        QVERIFY(!install_qt_translations(*QCoreApplication::instance(), empty.path()));
        const QStringList lines = err.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("qtbase_ja.qm")), qPrintable(lines[0]));
        // The translations loaded before stay in use.
        QDialogButtonBox box(QDialogButtonBox::Yes);
        QCOMPARE(shown_text(box.button(QDialogButtonBox::Yes)), text("はい"));
    }
};

QTEST_MAIN(TestQtTranslations)
#include "test_qt_translations.moc"
