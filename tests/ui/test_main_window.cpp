// The main window: columns, rows, widths, statistics row and integrity runs, and the real
// program's start and clean exit.

#include "sql_support.h"
#include "stdout_capture.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "modules/database.h"
#include "ui/image_preview.h"
#include "ui/main_window.h"
#include "ui/sortable_table.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QTableView>
#include <QtTest>

#include "modules/sqlite_connection.h"

namespace {

// Matches on the prefix alone, since the lines counted go on with figures that differ from run to
// run.
int count_lines_starting(const QStringList& lines, const QString& prefix) {
    int count = 0;
    for (const QString& line : lines)
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

// The fixed start of the line an integrity run prints first. Counting lines with this start tells
// how many runs took place, whatever numbers follow.
const QString kCountsLine = QStringLiteral("データベース情報: ");

} // namespace

// Checks the window from outside and inside: the in-process cases build a MainWindow and read its
// table, labels and store, while the last two start the built program as a child process. Cases
// share no window or data; the store sits at a relative path, so the working directory set for
// each case decides which database is opened.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each case. It has to come before a MainWindow is built, because the
    // constructor creates data/ and the database relative to the current directory.
    void init() { m_dir.begin(); }
    // Windows are locals of the cases, so they are already destroyed here, even when a failed
    // check returned early from the case.
    void cleanup() { m_dir.end(); }

    void firstStartShowsDefaultColumnsAndStatistics() {
        // Declared before the window because the lines checked below are printed while the
        // constructor runs.
        StdoutCapture capture;
        MainWindow window;
        const QStringList out = capture.lines();

        QCOMPARE(column_labels(*cover_table(window)),
                 QStringList({QStringLiteral("カバー名"), QStringLiteral("作者名"),
                              QStringLiteral("生地"), QStringLiteral("使用中"),
                              QStringLiteral("保管中 新品"), QStringLiteral("保管中 開封済み")}));
        QCOMPARE(cover_table(window)->rowCount(), 0);
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window.windowTitle(), QStringLiteral("Corvane"));
        QCOMPARE(window.minimumSize(), QSize(1280, 760));
        // The total comes first, then one label for each numeric header; the three text headers
        // (カバー名, 作者名, 生地) get none.
        QCOMPARE(
            visible_stats_texts(window),
            QStringList({QStringLiteral("総カバー情報数: 0"), QStringLiteral("使用中: 0"),
                         QStringLiteral("保管中 新品: 0"), QStringLiteral("保管中 開封済み: 0")}));
        // Two integrity runs at start-up: module set-up and the first load's refresh.
        QCOMPARE(count_lines_starting(out, kCountsLine), 2);
        // Six headers, three of them numeric: 使用中, 保管中 新品 and 保管中 開封済み. The run reports before any
        // cover exists, so the first figure is 0.
        QCOMPARE(out.first(),
                 QStringLiteral("データベース情報: カバー数=0, ヘッダー数=6, 数値フィールド数=3"));
        QCOMPARE(out.count(QStringLiteral("データベースの整合性チェックが完了しました")), 2);
        QVERIFY(QFile::exists(QStringLiteral("data/database.db")));
        QVERIFY(QFileInfo(QStringLiteral("data/images")).isDir());
    }

    void rowsCarryValuesIdsAndReadOnlyFlags() {
        // The optional lets the window be built inside the capturing block and still live after
        // it.
        std::optional<MainWindow> window;
        {
            StdoutCapture quiet;
            window.emplace();
        }
        const int64_t first =
            add_cover_with(*window, {{QStringLiteral("カバー名"), QStringLiteral("Mint")},
                                     {QStringLiteral("使用中"), QStringLiteral("3")}});
        // Rose gets a name only, so no value is stored for her 使用中, while 作者名 receives an explicit
        // NULL below. That gives two different kinds of empty cell in one row.
        const int64_t second =
            add_cover_with(*window, {{QStringLiteral("カバー名"), QStringLiteral("Rose")}});
        // A stored null shows as an empty cell too.
        sql::Statement null_value(window->db->conn(),
                                  "INSERT INTO cover_fields (cover_id, header_id, value) "
                                  "VALUES (?, ?, NULL)");
        // SQLite parameters count from 1, so 1 is cover_id and 2 is header_id.
        null_value.bind(1, second);
        null_value.bind(2, header_id(*window, QStringLiteral("作者名")));
        null_value.exec();
        {
            StdoutCapture quiet;
            // The NULL was written by SQL behind the table's back; the cells show it only after a
            // reload.
            window->load_data();
        }
        SortableTableWidget& table = *cover_table(*window);
        QCOMPARE(table.rowCount(), 2);
        QCOMPARE(cell(table, 0, 0), QStringLiteral("Mint"));
        QCOMPARE(cell(table, 0, 3), QStringLiteral("3"));
        // Column 1 is the stored NULL, column 3 the field with no stored row. Both must read as
        // empty text.
        QCOMPARE(cell(table, 1, 1), QString());
        QCOMPARE(cell(table, 1, 3), QString());
        // Every cell carries the cover's id, so the cover can be found from whichever cell of the
        // row is at hand.
        for (int c = 0; c < table.columnCount(); ++c) {
            QCOMPARE(cell_id(table, 0, c), first);
            QCOMPARE(cell_id(table, 1, c), second);
            // An exact comparison: an extra flag such as ItemIsEditable would fail it, which is
            // what keeps the cells read-only.
            QCOMPARE(cell_index(table, 0, c).flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            QCOMPARE(cell_index(table, 1, c).flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
        QVERIFY(table.verticalHeader()->isHidden());
        QVERIFY(table.horizontalHeader()->stretchLastSection());
        QCOMPARE(table.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table.selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!table.isSortingEnabled());
    }

    void hiddenHeadersHaveNoColumnAndNoVisibleHeaderMeansNoCells() {
        std::optional<MainWindow> window;
        StdoutCapture quiet;
        window.emplace();
        add_cover_with(*window, {{QStringLiteral("カバー名"), QStringLiteral("Mint")}});
        for (const TableHeader& header : window->header_manager->get_headers())
            window->header_manager->update_header_visibility(*header.id, false);
        // Columns are rebuilt from the visible headers first, then the rows are filled to match
        // them.
        window->update_table_headers();
        window->load_data();
        // Hiding the last column does not lose the cover: the table has nothing to draw but still
        // counts one row.
        QCOMPARE(cover_table(*window)->columnCount(), 0);
        QCOMPARE(cover_table(*window)->rowCount(), 1);
    }

    void loadDataKeepsOrMovesSelection() {
        std::optional<MainWindow> window;
        StdoutCapture quiet;
        window.emplace();
        const int64_t a =
            add_cover_with(*window, {{QStringLiteral("カバー名"), QStringLiteral("A")}});
        add_cover_with(*window, {{QStringLiteral("カバー名"), QStringLiteral("B")}});
        add_cover_with(*window, {{QStringLiteral("カバー名"), QStringLiteral("C")}});
        window->load_data();
        cover_table(*window)->selectRow(0);

        // A moves to the end; with preserve_selection its new row is selected.
        window->db->update_display_order(0, 2);
        // The order A, B, C has become B, C, A. The selection follows the cover's id, from row 0
        // to row 2.
        window->load_data(true);
        QCOMPARE(cover_table(*window)->currentRow(), 2);
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{2});
        QCOMPARE(cell_id(*cover_table(*window), 2, 0), a);

        // Without it the row position stays selected, whoever stands there now.
        window->db->update_display_order(2, 0);
        // The order is A, B, C again, so row 2 now holds C. The selection stays on the position
        // and thereby changes cover.
        window->load_data(false);
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{2});
        QVERIFY(cell_id(*cover_table(*window), 2, 0) != a);

        // A deleted cover: the selection is left as it was.
        cover_table(*window)->selectRow(0);
        window->header_manager->delete_field_values(a);
        window->db->delete_cover(a);
        window->load_data(true);
        // B has moved up into row 0. With A's id no longer found, the reload falls back on the row
        // instead of clearing the selection.
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{0});
    }

    // Four starts on one store. Each block ends its window before the next opens, so a width can
    // only come back through the settings saved on disk.
    void widthsPersistUnderTheHeaderName() {
        {
            StdoutCapture quiet;
            MainWindow window;
            // Column 1 is 作者名, so 150 is stored under that name.
            cover_table(window)->setColumnWidth(1, 150);
        }
        {
            StdoutCapture quiet;
            MainWindow window;
            QCOMPARE(cover_table(window)->columnWidth(1), 150);
            // Renaming the header leaves the saved width behind under the old name; the next start
            // finds nothing for 著者.
            window.header_manager->update_header(header_id(window, QStringLiteral("作者名")),
                                                 QStringLiteral("著者"), HeaderType::TEXT);
        }
        // Asked of a bare table view, since the default section size depends on the style and
        // screen and cannot be written as a fixed number.
        const int default_width = [] {
            QTableView probe;
            return probe.horizontalHeader()->defaultSectionSize();
        }();
        {
            StdoutCapture quiet;
            MainWindow window;
            QCOMPARE(cover_table(window)->columnWidth(1), default_width);
            window.header_manager->update_header(header_id(window, QStringLiteral("著者")),
                                                 QStringLiteral("作者名"), HeaderType::TEXT);
        }
        StdoutCapture quiet;
        MainWindow window;
        // The entry for 作者名 outlived a whole session in which no header had that name, and applies
        // again once the name is back.
        QCOMPARE(cover_table(window)->columnWidth(1), 150);
    }

    void restoringWidthsAtStartWritesNothing() {
        {
            StdoutCapture quiet;
            MainWindow window;
            cover_table(window)->setColumnWidth(0, 170);
        }
        {
            // Record every write to the settings table from here on.
            sql::Connection conn(Database::kDatabasePath, sql::OPEN_READWRITE);
            // The table and the trigger are part of the database file, so they outlast this
            // connection and catch what the window writes through its own.
            conn.exec("CREATE TABLE writes (key TEXT)");
            conn.exec("CREATE TRIGGER settings_written AFTER INSERT ON settings "
                      "BEGIN INSERT INTO writes VALUES (NEW.key); END");
        }
        StdoutCapture quiet;
        MainWindow window;
        QCOMPARE(cover_table(window)->columnWidth(0), 170);
        // Setting the restored 170 is itself a resize. Zero recorded writes shows that it was not
        // saved back during the start.
        QCOMPARE(window.db->conn().execAndGet("SELECT COUNT(*) FROM writes").getInt(), 0);
        // Once connected, a resize is saved under the header's name.
        cover_table(window)->setColumnWidth(2, 133);
        QCOMPARE(window.state_manager->get_header_width(QStringLiteral("生地")),
                 std::optional<int>(133));
        // One resize gives one write, so the count goes from 0 to 1.
        QCOMPARE(window.db->conn().execAndGet("SELECT COUNT(*) FROM writes").getInt(), 1);
    }

    void statisticsRowFollowsTheStatisticsHeaders() {
        std::optional<MainWindow> window;
        StdoutCapture quiet;
        window.emplace();
        add_cover_with(*window, {{QStringLiteral("カバー名"), QStringLiteral("A")},
                                 {QStringLiteral("使用中"), QStringLiteral("10")},
                                 {QStringLiteral("保管中 新品"), QStringLiteral("2.5")}});
        add_cover_with(*window, {{QStringLiteral("カバー名"), QStringLiteral("B")},
                                 {QStringLiteral("使用中"), QStringLiteral("2")}});
        // 使用中 adds up to 10 + 2 = 12 and is shown without decimals; 2.5 keeps its fraction; a
        // header with no values at all shows 0.
        window->update_statistics();
        QCOMPARE(visible_stats_texts(*window),
                 QStringList({QStringLiteral("総カバー情報数: 2"), QStringLiteral("使用中: 12"),
                              QStringLiteral("保管中 新品: 2.5"),
                              QStringLiteral("保管中 開封済み: 0")}));

        const int64_t in_use = header_id(*window, QStringLiteral("使用中"));
        window->header_manager->update_stats_display(in_use, false);
        window->update_statistics();
        QCOMPARE(visible_stats_texts(*window), QStringList({QStringLiteral("総カバー情報数: 2"),
                                                            QStringLiteral("保管中 新品: 2.5"),
                                                            QStringLiteral("保管中 開封済み: 0")}));
        // Labels belong to positions, not headers. With two statistics headers left, dynamic_0 and
        // dynamic_1 take their texts and the third label is hidden, not destroyed, ready for
        // reuse.
        QVERIFY(window->stats_labels.find(QStringLiteral("dynamic_2"))->isHidden());

        window->header_manager->update_stats_display(in_use, true);
        window->update_statistics();
        // Index 0 is the total, so the first numeric header is at 1. It is back in its old place,
        // before the two 保管中 entries.
        QCOMPARE(visible_stats_texts(*window).at(1), QStringLiteral("使用中: 12"));
        // The label of position i stands at index i + 1 of the row.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(window->stats_layout->itemAt(i + 1)->widget(),
                     window->stats_labels.find(QStringLiteral("dynamic_%1").arg(i)));
    }

    void statisticsFailureKeepsLabelsAndSaysWhy() {
        std::optional<MainWindow> window;
        {
            StdoutCapture quiet;
            window.emplace();
        }
        // Without this table the cover count cannot be queried, which forces the error path.
        window->db->conn().exec("DROP TABLE covers");
        StdoutCapture capture;
        window->update_statistics();
        const QStringList out = capture.lines();
        QVERIFY(std::any_of(out.begin(), out.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("統計情報の更新中にエラーが発生: "));
        }));
        // The total still shows the text from start-up, and the error did not escape from
        // update_statistics().
        QCOMPARE(visible_stats_texts(*window).first(), QStringLiteral("総カバー情報数: 0"));
    }

    void everyLoadRunsOneIntegrityRun() {
        std::optional<MainWindow> window;
        {
            StdoutCapture quiet;
            window.emplace();
        }
        // A fresh capture, so the two runs of the start are left out of the count.
        StdoutCapture capture;
        window->load_data();
        QCOMPARE(count_lines_starting(capture.lines(), kCountsLine), 1);
    }

    void photoHeaderIsCountedThenRemoved() {
        {
            StdoutCapture quiet;
            MainWindow window;
            // Stored by a first session, so that the next start finds a seventh header in the
            // file.
            window.header_manager->add_header(QStringLiteral("Photo"), HeaderType::TEXT);
        }
        StdoutCapture capture;
        MainWindow window;
        const QStringList counts = [&] {
            QStringList lines;
            for (const QString& line : capture.lines())
                if (line.startsWith(kCountsLine))
                    lines << line;
            return lines;
        }();
        // The first run still sees 6 + 1 = 7 headers and the second sees 6, which places the
        // removal between the two runs of one start.
        QCOMPARE(counts.size(), 2);
        QVERIFY(counts[0].contains(QStringLiteral("ヘッダー数=7")));
        QVERIFY(counts[1].contains(QStringLiteral("ヘッダー数=6")));
    }

    // Opening a store that needs no conversion changes nothing in it, not even the header
    // numbering written again with the same values.
    void startingAgainLeavesTheFileAsItWas() {
        {
            auto window = quiet_window();
            add_cover_with(*window, {{QStringLiteral("カバー名"), QStringLiteral("A")}});
        }
        // Read after the block has destroyed the window, so its connection no longer holds the
        // file.
        const QByteArray before = file_bytes(QStringLiteral("data/database.db"));
        {
            auto window = quiet_window();
            QCOMPARE(cover_table(*window)->rowCount(), 1);
        }
        QCOMPARE(file_bytes(QStringLiteral("data/database.db")), before);
    }

    void closingClosesTheConnection() {
        StdoutCapture quiet;
        MainWindow window;
        window.show();
        QVERIFY(window.close());
        // Checked while the window object still exists: closing the window is enough, without
        // waiting for its destructor.
        QVERIFY(!window.db->is_open());
    }

    void realProgramStartsAndEndsCleanlyOnSigterm() {
        QProcess program;
        program.setProgram(QStringLiteral(CORVANE_EXECUTABLE));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform plugin lets the program open its window on a machine without a
        // display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(m_dir.path());
        program.start();
        QVERIFY(program.waitForStarted());

        QByteArray out;
        const QByteArray done =
            QStringLiteral("データベースの整合性チェックが完了しました").toUtf8();
        // Reading drains the pipe, so the output is gathered in out and the whole of it is counted
        // again each time; a line split between two reads is still found. The second completion
        // line marks the end of the first load, and only then is the signal sent.
        QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).count(done) >= 2, 30000);
        QVERIFY(out.startsWith(
            QStringLiteral("データベース情報: カバー数=0, ヘッダー数=6, 数値フィールド数=3\n")
                .toUtf8()));

        program.terminate(); // SIGTERM
        QVERIFY(program.waitForFinished(30000));
        // A process killed by an unhandled SIGTERM would be reported as CrashExit. NormalExit with
        // code 0 means the program caught the signal and left by itself.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // A journal left behind would point to a transaction that was never finished.
        QVERIFY(!QFile::exists(QStringLiteral("data/database.db-journal")));

        // Opened read-only after the program has ended, so the check looks at what it left on disk
        // and cannot alter it.
        sql::Connection conn(Database::kDatabasePath, sql::OPEN_READONLY);
        QCOMPARE(QString::fromStdString(conn.execAndGet("PRAGMA integrity_check").getString()),
                 QStringLiteral("ok"));
        QCOMPARE(conn.execAndGet("SELECT COUNT(*) FROM table_headers").getInt(), 6);
    }

    void realProgramRefusesABrokenStoreBeforeShowingAWindow() {
        // QFile creates the file but not its folder.
        QDir().mkpath(QStringLiteral("data"));
        const QByteArray junk("this is not a database, just some text\n");
        {
            // The inner block closes the file, and so flushes the text to disk, before the program
            // starts.
            QFile file(QStringLiteral("data/database.db"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(junk);
        }
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(m_dir.path());
        program.start(QStringLiteral(CORVANE_EXECUTABLE), {});
        QVERIFY(program.waitForFinished(30000));
        QVERIFY(program.exitCode() != 0);
        // SQLite's own message for a file without a valid database header; it has to reach the
        // user through stderr.
        QVERIFY(QString::fromUtf8(program.readAllStandardError())
                    .contains(QStringLiteral("file is not a database")));
        // No counts line means the start stopped before the first integrity run.
        QVERIFY(!program.readAllStandardOutput().contains("データベース情報"));
        // The refused file must stay byte for byte as it was, neither replaced by a new store nor
        // repaired.
        QCOMPARE(file_bytes(QStringLiteral("data/database.db")), junk);
    }

private:
    PerCaseWorkingDir m_dir;
};

// Supplies main() with the application object that widgets need before they can be created.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
