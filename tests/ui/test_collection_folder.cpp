// The データ page's box for the collection's folder: the folder in one line and a button that
// asks the desktop to open it.

#include "test_support.h"
#include "window_support.h"

#include "ui/collection_folder_box.h"
#include "ui/data_page.h"
#include "ui/file_dialog.h"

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
        FileDialog::set_start_folder(QString());
        FileDialog::setAnsweringMode(false);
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

    // After --dir or --user-data the working directory is the collection's folder; the page's
    // file dialogs still open where the user started Corvane.
    void file_dialogs_open_where_corvane_was_started_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("backup") << "backup";
        QTest::newRow("restore") << "restore";
        QTest::newRow("export") << "export";
        QTest::newRow("import") << "import";
    }

    void file_dialogs_open_where_corvane_was_started() {
        QFETCH(QString, command);
        const QString started_in = QDir::currentPath();
        QDir().mkpath(QStringLiteral("collection"));
        QDir::setCurrent(QStringLiteral("collection"));
        FileDialog::set_start_folder(started_in);
        FileDialog::setAnsweringMode(true); // every dialog answered with a cancel
        auto window = quiet_window();
        DataPage page(window.get());
        QPushButton* button = command == QLatin1String("backup")    ? page.backup_button
                              : command == QLatin1String("restore") ? page.restore_button
                              : command == QLatin1String("export")  ? page.export_button
                                                                    : page.import_button;
        button->click();
        const auto asked = FileDialog::takeAsked();
        QCOMPARE(asked.size(), size_t(1));
        QVERIFY2(asked[0].directory == started_in ||
                     QFileInfo(asked[0].directory).absolutePath() == started_in,
                 qPrintable(asked[0].directory));
    }

private:
    PerCaseWorkingDir m_dir;
    OpenedUrls m_opened;
};

QTEST_MAIN(TestCollectionFolder)
#include "test_collection_folder.moc"
