// The データ page's box for the collection's folder: the folder in one line and a button that
// asks the desktop to open it.

#include "test_support.h"

#include "ui/collection_folder_box.h"
#include "ui/data_page.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

// Takes the URLs the program asks the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class TestCollectionFolder : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_dir.begin();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
        m_opened.urls.clear();
    }
    void cleanup() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        m_dir.end();
    }

    void shows_the_data_folder_and_opens_it() {
        DataPage page(nullptr);
        auto* box = page.findChild<CollectionFolderBox*>();
        QVERIFY(box);
        const QString folder = QDir(m_dir.path()).absoluteFilePath(QStringLiteral("data"));
        QCOMPARE(box->folder_line->text(), folder);
        QVERIFY(box->folder_line->isReadOnly());
        QCOMPARE(box->folder_line->accessibleName(), text("コレクションの場所"));
        QCOMPARE(box->open_button->text(), text("フォルダーを開く"));

        QTest::mouseClick(box->open_button, Qt::LeftButton);
        QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    }

    // The page follows the folder the program was started on (--dir changes into it).
    void follows_the_working_directory() {
        QDir().mkpath(QStringLiteral("elsewhere"));
        QDir::setCurrent(QStringLiteral("elsewhere"));
        DataPage page(nullptr);
        QCOMPARE(page.findChild<CollectionFolderBox*>()->folder_line->text(),
                 QDir(m_dir.path()).absoluteFilePath(QStringLiteral("elsewhere/data")));
    }

private:
    PerCaseWorkingDir m_dir;
    OpenedUrls m_opened;
};

QTEST_MAIN(TestCollectionFolder)
#include "test_collection_folder.moc"
