// The statistics row lays its changed labels out within itself: the window around it is laid out
// again only when the room its figures need changes; a note gives way and never widens the
// window, and no figure is squeezed.

#include "test_support.h"

#include "ui/one_line_label.h"
#include "ui/statistics_row.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// Counts the requests for a new layout that reach a widget.
class LayoutRequests : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// A window laid out as the main window is: a large area above, the row at its foot with a figure,
// the stretch and the note at its end.
struct RowInWindow {
    QMainWindow window;
    QWidget* column = new QWidget;
    StatisticsRow* row = new StatisticsRow(column);
    QLabel* figure = new OneLineLabel(row->label_holder());
    QLabel* sum = new OneLineLabel(row->label_holder());
    OneLineLabel* note = new OneLineLabel(row->label_holder());
    LayoutRequests requests;

    RowInWindow() {
        auto* rows = new QVBoxLayout(column);
        auto* area = new QWidget(column);
        area->setMinimumSize(200, 200);
        rows->addWidget(area, 1);
        rows->addWidget(row);
        figure->setText(text("総数: 9999件"));
        row->row()->addWidget(figure);
        sum->setText(text("購入数: 3"));
        row->row()->addWidget(sum);
        row->row()->addStretch();
        note->hide();
        note->set_gives_way(true);
        row->row()->addWidget(note);
        window.setCentralWidget(column);
        window.resize(420, 300);
    }

    bool shown() {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        settle();
        column->installEventFilter(&requests);
        return true;
    }

    // Delivers the posted layout requests, and those that they post in turn.
    static void settle() {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents();
    }
};

} // namespace

Q_DECLARE_METATYPE(std::function<void(RowInWindow&)>)

class TestStatisticsRow : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void changed_labels_are_laid_out_within_the_row_data() {
        QTest::addColumn<std::function<void(RowInWindow&)>>("change");
        QTest::addColumn<bool>("note_shown");
        QTest::addColumn<bool>("figures_need_other_room");
        QTest::newRow("a figure grows") << std::function<void(RowInWindow&)>([](RowInWindow& r) {
            r.figure->setText(text("総数: 10000件"));
        }) << false << true;
        QTest::newRow("a note shown") << std::function<void(RowInWindow&)>([](RowInWindow& r) {
            r.note->setText(text("元に戻しました: カバー「A」の削除"));
            r.note->show();
        }) << true << false;
        QTest::newRow("a note longer than the window")
            << std::function<void(RowInWindow&)>([](RowInWindow& r) {
                   r.note->setText(QString(300, QChar(u'長')));
                   r.note->show();
               })
            << true << false;
        QTest::newRow("a figure hidden")
            << std::function<void(RowInWindow&)>([](RowInWindow& r) { r.sum->hide(); }) << false
            << true;
    }

    void changed_labels_are_laid_out_within_the_row() {
        QFETCH(std::function<void(RowInWindow&)>, change);
        QFETCH(bool, note_shown);
        QFETCH(bool, figures_need_other_room);
        RowInWindow r;
        QVERIFY(r.shown());
        const QSize window_size = r.window.size();
        const int height = r.row->height();

        change(r);
        RowInWindow::settle();

        // The window above the row is laid out again only for the figures.
        QCOMPARE(r.requests.count > 0, figures_need_other_room);
        QCOMPARE(r.window.size(), window_size);
        QCOMPARE(r.row->height(), height);
        QCOMPARE(r.row->label_holder()->geometry(), r.row->rect());
        // The figures stand whole where the row's layout puts them; the note takes what is left.
        QCOMPARE(r.figure->x(), 0);
        QCOMPARE(r.figure->width(), r.figure->sizeHint().width());
        if (r.sum->isVisible()) {
            QVERIFY(r.sum->x() > r.figure->geometry().right());
            QCOMPARE(r.sum->width(), r.sum->sizeHint().width());
        }
        QCOMPARE(r.note->isVisible(), note_shown);
        if (note_shown) {
            QVERIFY(r.note->x() > r.sum->geometry().right());
            QCOMPARE(r.note->geometry().right(), r.row->rect().right());
            QCOMPARE(r.note->width(),
                     std::min(r.note->sizeHint().width(), r.row->width() - r.note->x()));
        }
    }

    // A window whose minimum follows its layout cannot be made narrower than the figures.
    void a_narrow_window_keeps_the_figures_whole() {
        RowInWindow r;
        r.sum->setText(text("とても長い名前の統計の見出し（保管中 開封済み）: 1234567890"));
        r.note->setText(QString(300, QChar(u'長')));
        r.note->show();
        QVERIFY(r.shown());
        r.window.resize(120, 300);
        RowInWindow::settle();
        QVERIFY(r.sum->sizeHint().width() > 300); // wider than the area above needs
        QVERIFY(r.row->width() >= r.figure->sizeHint().width() + r.sum->sizeHint().width());
        QCOMPARE(r.figure->width(), r.figure->sizeHint().width());
        QCOMPARE(r.sum->width(), r.sum->sizeHint().width());
        QVERIFY(r.note->geometry().right() <= r.row->rect().right());
    }

    // A window that cannot widen (kept at its size) gives a grown figure what room there is:
    // the widest label gives way first and shows its text elided; the others stay whole, and
    // nothing runs past the window's edge.
    void a_window_that_cannot_widen_elides_the_widest_figure() {
        RowInWindow r;
        r.window.setFixedSize(420, 300);
        QVERIFY(r.shown());
        r.sum->setText(text("とても長い名前の統計の見出し（保管中 開封済み）: 1234567890"));
        RowInWindow::settle();
        QCOMPARE(r.window.size(), QSize(420, 300));
        QCOMPARE(r.row->label_holder()->geometry(), r.row->rect());
        QCOMPARE(r.figure->width(), r.figure->sizeHint().width());
        QVERIFY(r.sum->width() < r.sum->sizeHint().width());
        QVERIFY(r.sum->geometry().right() <= r.row->rect().right());
    }

    // A taller label (a larger font) makes the row taller: the window gives it the room.
    void a_taller_label_makes_room() {
        RowInWindow r;
        QVERIFY(r.shown());
        const int height = r.row->height();
        QFont larger = r.figure->font();
        larger.setPointSizeF(larger.pointSizeF() * 3);
        r.figure->setFont(larger);
        RowInWindow::settle();

        QVERIFY(r.requests.count > 0);
        QVERIFY(r.row->height() > height);
        QCOMPARE(r.row->height(), r.figure->sizeHint().height());
        QCOMPARE(r.figure->height(), r.row->height());
        QCOMPARE(r.window.size(), QSize(420, 300));
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestStatisticsRow)
#include "test_statistics_row.moc"
