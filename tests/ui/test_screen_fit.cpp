// Windows on small screens: the main window's and the settings window's minimum sizes are capped
// by the available area of the screen they open on, and stay as they are on larger screens.
// Runs on two fake screens: a small laptop screen (primary) and a large desktop beside it.

#include "test_support.h"
#include "window_support.h"

#include "ui/screen_fit.h"
#include "ui/settings_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QtTest>

namespace {

// Both sizes repeat the widths and heights in the JSON that main() writes. screen_sized matches
// them exactly, so a change in one place only makes the lookup return null.
const QSize kLaptop(1024, 576);
const QSize kDesktop(1920, 1080);

// Compares the available area, so it finds a screen only while nothing, such as a taskbar, is
// taken off its configured size. The two screens must differ in size, since the first match wins.
QScreen* screen_sized(QSize size) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().size() == size)
            return screen;
    return nullptr;
}

// Opens the window on the screen of that size, as a window manager would place it there.
void show_on(QWidget& window, QSize screen_size) {
    QScreen* screen = screen_sized(screen_size);
    // A failed check here returns from show_on only; the calling test still runs on, with the
    // failure already recorded.
    QVERIFY(screen);
    window.setScreen(screen);
    // The desktop starts at x = 1024, so its top left corner moves the window to (1024, 0). Screen
    // and position are set before show(), so that the window first appears on the wanted screen.
    window.move(screen->availableGeometry().topLeft());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.screen(), screen);
}

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void capped_minimum_size_data() {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("expected");
        // Width and height are capped separately: 1280 fits into 1366 and stays, 760 exceeds 728
        // and becomes 728.
        QTest::newRow("1366x768 laptop, 40 px taskbar")
            << QSize(1280, 760) << QRect(0, 0, 1366, 728) << QSize(1280, 728);
        QTest::newRow("full HD") << QSize(1280, 760) << QRect(0, 0, 1920, 1040) << QSize(1280, 760);
        QTest::newRow("small in both directions")
            << QSize(1280, 760) << QRect(0, 0, 1024, 576) << QSize(1024, 576);
        // The area starts at y = 32, but only its size counts: 600 fits into 704.
        QTest::newRow("settings window on the laptop")
            << QSize(800, 600) << QRect(0, 32, 1366, 704) << QSize(800, 600);
        QTest::newRow("settings window on 800x480")
            << QSize(800, 600) << QRect(0, 0, 800, 448) << QSize(800, 448);
        // A default QRect has width and height 0. Capping by it would give an empty minimum, so
        // the wanted size has to come back unchanged.
        QTest::newRow("no screen area known") << QSize(800, 600) << QRect() << QSize(800, 600);
    }

    void capped_minimum_size() {
        QFETCH(QSize, wanted);
        QFETCH(QRect, available);
        QFETCH(QSize, expected);
        // The leading :: is needed because this slot has the same name and hides the free function
        // inside the class.
        QCOMPARE(::capped_minimum_size(wanted, available), expected);
    }

    // On the laptop the whole window, statistics row included, lies on the screen.
    void main_window_fits_a_small_screen() {
        auto window = quiet_window();
        // The cap is already in place before show(): 1280x760 becomes 1024x576 on the primary
        // screen.
        QCOMPARE(window->minimumSize(), kLaptop);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QRect screen = window->screen()->availableGeometry();
        QCOMPARE(screen.size(), kLaptop);
        QVERIFY(screen.contains(window->frameGeometry()));
        QLabel* total = window->stats_labels.find(QStringLiteral("total_info"));
        // The label's own coordinates start at (0, 0); mapToGlobal turns them into screen
        // coordinates, which can be compared with the screen's area.
        const QRect total_on_screen(total->mapToGlobal(QPoint(0, 0)), total->size());
        QVERIFY2(screen.contains(total_on_screen), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                  .arg(total_on_screen.x())
                                                                  .arg(total_on_screen.y())
                                                                  .arg(total_on_screen.width())
                                                                  .arg(total_on_screen.height())));
    }

    void main_window_keeps_its_minimum_on_a_large_screen() {
        auto window = quiet_window();
        show_on(*window, kDesktop);
        // The window is created with the laptop as primary screen, so the full minimum here shows
        // that the cap follows the screen it is shown on.
        QCOMPARE(window->minimumSize(), QSize(1280, 760));
    }

    void settings_window_takes_its_parents_screen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("expected");
        // 800 fits into 1024 and 600 is cut to 576.
        QTest::newRow("laptop") << kLaptop << QSize(800, 576);
        QTest::newRow("desktop") << kDesktop << QSize(800, 600);
    }

    void settings_window_takes_its_parents_screen() {
        QFETCH(QSize, screen);
        QFETCH(QSize, expected);
        auto window = quiet_window();
        show_on(*window, screen);
        // The dialog is not shown, so its constructor must already have set the minimum. In the
        // desktop row the primary screen's cap would give 800x576 and fail.
        SettingsDialog settings(window.get(), window.get());
        QCOMPARE(settings.minimumSize(), expected);
    }

private:
    PerCaseWorkingDir m_dir;
};

// Two screens side by side: the laptop (primary) and the desktop.
int main(int argc, char* argv[]) {
    QTemporaryDir config_dir;
    const QString config = config_dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": true,
        "screens": [
          {"name": "laptop", "x": 0, "y": 0, "width": 1024, "height": 576,
           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.0},
          {"name": "desktop", "x": 1024, "y": 0, "width": 1920, "height": 1080,
           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.0}]})");
    // Closing writes out buffered data, so the file is complete when the platform plugin reads it.
    file.close();
    // Must come before QApplication is constructed, because the platform plugin is loaded there.
    qputenv("QT_QPA_PLATFORM", QFile::encodeName(QStringLiteral("offscreen:configfile=") + config));
    QApplication app(argc, argv);
    TestScreenFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_screen_fit.moc"
