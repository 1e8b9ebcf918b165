// The message boxes the program shows: what they name is shown as typed.

#include "test_support.h"

#include "ui/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

class TestMessageBox : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    // A header or cover name with markup in a message is shown with its tags, not formatted.
    void names_are_shown_as_typed() {
        MessageBox::setAnsweringMode(false);
        const QString text = QStringLiteral("「<b>太字</b>」には数値を入力してください。");
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                format = box->textFormat();
                for (const QLabel* label : box->findChildren<QLabel*>())
                    if (label->text() == text && label->textFormat() == Qt::PlainText)
                        shown = label->text();
                box->reject();
            }
        });
        MessageBox::warning(nullptr, QStringLiteral("入力エラー"), text);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(shown, text);
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
