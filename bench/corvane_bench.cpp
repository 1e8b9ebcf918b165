// corvane_bench: every user-facing action of the main window timed against its floor, measured
// in the same run on the same catalogue, for several collection sizes.
//
//   ./build/bench/corvane_bench [sizes...]      (default 1000 10000 40000 100000)
//   ./build/bench/corvane_bench gallery [sizes...]   (the gallery's rows; default 1000 10000)
//
// Floors: (a) one SQLite query reading every cell; (b) the same cells held in plain arrays and
// shown in a table view; (c) a bare loop with the search's lower-cased substring test over every
// row; (d) a bare process showing an empty QMainWindow. Then the previews of a 12-megapixel
// phone photo with EXIF orientation 6, each against the same preview of the photo without
// orientation. Absolute times vary between machines, the ratios should not.

#include "bench/bench_support.h"
#include "bench/floors.h"
#include "bench/gallery_bench.h"
#include "bench/picture_bench.h"
#include "bench/store_writes.h"
#include "modules/database.h"
#include "modules/database_integrity.h"
#include "modules/diagnostics.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"
#include "ui/dynamic_cover_dialog.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/sortable_table.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace bench;

// ---- the catalogue ----

const char* const kNames[] = {"白いカバー",  "Summer Night", "桜の夢", "Blue Moon", "星空",
                              "Morning Dew", "月影",         "Cherry", "夏祭り",    "Snow White"};
const char* const kAuthors[] = {"山田花子", "Alice Smith", "佐藤", "Bob",
                                "鈴木一郎", "Carol",       "高橋", "Dave Jones"};
const char* const kFabrics[] = {"A&J ライクトロン", "フレス アクアヴェール", "しろもうふ 白桜",
                                "国内ノーブランド品"};
const char* const kShops[] = {"アニメイト", "ゲーマーズ", "Melonbooks", "とらのあな", "Booth"};

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// N covers through the store's own operations: the six default headers and four more (two text,
// two number), realistic values, and a small picture for every fifth cover.
void generate(int covers) {
    Database db;
    HeaderManager headers(db.conn());
    ImageManager images;
    const int64_t series = headers.add_header(QStringLiteral("シリーズ"), HeaderType::TEXT);
    const int64_t shop = headers.add_header(QStringLiteral("購入店"), HeaderType::TEXT);
    const int64_t price = headers.add_header(QStringLiteral("価格"), HeaderType::NUMBER);
    const int64_t bought = headers.add_header(QStringLiteral("購入数"), HeaderType::NUMBER);
    headers.update_stats_display(price, true);
    headers.update_filter_usage(bought, true);
    std::map<QString, int64_t> id;
    for (const TableHeader& header : headers.get_headers())
        id[header.name] = *header.id;

    QImage picture(40, 60, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.save(QStringLiteral("picture.png"));

    write_transaction(db.conn(), [&] {
        for (int i = 0; i < covers; ++i) {
            const int64_t cover = db.add_cover(Cover{}, {});
            const QString name = QStringLiteral("%1 %2").arg(utf8(kNames[i % 10])).arg(i);
            std::map<int64_t, QString> values{
                {id[QStringLiteral("カバー名")], name},
                {id[QStringLiteral("作者名")], utf8(kAuthors[i % 8])},
                {id[QStringLiteral("生地")], utf8(kFabrics[i % 4])},
                {id[QStringLiteral("使用中")], QString::number(i % 3)},
                {id[QStringLiteral("保管中 新品")], QString::number(i % 5 == 0 ? 1 : 0)},
                {id[QStringLiteral("保管中 開封済み")], QString::number(i % 2)},
                {series, QStringLiteral("Vol. %1").arg(i % 50)},
                {shop, utf8(kShops[i % 5])},
                {price, QString::number(3000 + (i * 37) % 17000)},
                {bought, QString::number(i % 4)}};
            headers.set_multiple_field_values(cover, values);
            if (i % 5 == 0) {
                if (const auto stored =
                        images.save_image(QStringLiteral("picture.png"), cover, name))
                    db.update_cover(Cover{cover, stored});
            }
        }
    });
}

// ---- the window's actions ----

struct Row {
    QString action;
    int covers;
    double ms;
    double floor_ms;
};

int repeats_for(int covers) {
    return covers >= 40000 ? 3 : 5;
}

// The edits and their store writes are compared by their medians, and one commit's wait for the
// disk varies by a millisecond from one write to the next: five writes left a ratio to wander
// by half. Each edit takes milliseconds, so more of them cost little.
constexpr int kEditRepeats = 15;
// The search's keys and the filter at 100,000 covers stand near their 100 ms bound: three runs
// moved them by a third between runs. Each takes a tenth of a second.
constexpr int kNarrowingRepeats = 9;

void type_in(MainWindow& window, const QString& text) {
    search_box(window)->setText(text);
    cover_table(window)->viewport()->repaint();
}

// Saves the selected cover through the editor, from inside its exec(); returns the time from
// the press of 保存 until the window has followed the save, as the other edits are timed: its
// repaint and the editor's closing wait for the event loop (the repaint comes first).
double save_through_editor(MainWindow& window) {
    double ms = 0.0;
    QTimer::singleShot(0, [&ms] {
        if (auto* editor = qobject_cast<DynamicCoverDialog*>(QApplication::activeModalWidget())) {
            QElapsedTimer pressed;
            pressed.start();
            editor->save();
            ms = static_cast<double>(pressed.nsecsElapsed()) / 1e6;
        }
    });
    window.edit_selected();
    return ms;
}

uint64_t prepared(MainWindow& window) {
    return window.db->conn().prepared_statements();
}

// The bounds of the edits, the search and the filter: each edit within one frame at 60 Hz and
// within 1.5 times its store write at 10,000 covers, and within 100 ms at 100,000, as the
// search's keys and the filter are.
void add_bounds(const std::vector<Row>& rows, const std::map<QString, double>& store,
                std::vector<Bounded>& bounded) {
    for (const Row& row : rows) {
        const auto write = store.find(row.action);
        const bool edit = write != store.end();
        const bool narrowing = row.action.startsWith(QLatin1String("search")) ||
                               row.action.startsWith(QLatin1String("filter"));
        if (!edit && !narrowing)
            continue;
        Bounded line{row.action, row.covers, row.ms, edit ? write->second : 0.0, 0, 0};
        if (edit && row.covers == 10000) {
            line.bound_ms = 16;
            line.bound_ratio = 1.5;
        } else if (row.covers == 100000) {
            line.bound_ms = 100;
        }
        bounded.push_back(line);
    }
}

// A window action whose own time is the time of its work.
TimedAction timed_work(const std::function<void()>& prepare, const std::function<void()>& work) {
    return {prepare, [work] { return time_ms(work); }};
}

// The edits of the window with their bounds, each timed in turn with its store write alone on
// a copy of the catalogue: a save, a delete, drops, the undo and redo of a delete and a drop.
// Returns the store writes' medians by action.
std::map<QString, double> add_edits(MainWindow& w, int covers, double floor,
                                    std::vector<Row>& rows) {
    StoreCopy copy;
    const std::map<QString, TimedAction> writes = store_writes(copy, covers / 2);
    std::map<QString, double> store;
    const auto add = [&](const QString& action, const TimedAction& window) {
        const InTurn times = time_in_turn(kEditRepeats, window, writes.at(action), copy);
        rows.push_back({action, covers, times.window_ms, floor});
        store[action] = times.store_ms;
    };
    MessageBox::setAnsweringMode(true);
    const auto select = [&](int row) { cover_table(w)->selectRow(row); };
    const auto delete_one = [&] {
        select(cover_table(w)->rowCount() / 3);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        w.delete_selected();
    };
    const auto move_one = [&] { w.on_order_updated(0, cover_table(w)->rowCount() / 2); };

    add(QStringLiteral("save an edited cover"),
        {[&] { select(covers / 2); }, [&] { return save_through_editor(w); }});
    add(QStringLiteral("delete a cover"),
        timed_work([&] { select(cover_table(w)->rowCount() / 3); },
                   [&] {
                       MessageBox::setNextAnswer(QMessageBox::Yes);
                       w.delete_selected();
                   }));
    add(QStringLiteral("reorder drop"), timed_work([] {}, move_one));
    // The first drop after a delete gives every cover past the delete's gap its place again.
    add(QStringLiteral("reorder drop after a delete"), timed_work(delete_one, move_one));
    // Undo and redo of a delete and of a move: each takes back or makes again one step and
    // follows it as its command does, so their floor is the command's.
    add(QStringLiteral("undo a delete"), timed_work(delete_one, [&] { w.history->undo(); }));
    add(QStringLiteral("redo a delete"), timed_work(
                                             [&] {
                                                 delete_one();
                                                 w.history->undo();
                                             },
                                             [&] { w.history->redo(); }));
    add(QStringLiteral("undo a reorder"), timed_work(move_one, [&] { w.history->undo(); }));
    add(QStringLiteral("redo a reorder"), timed_work(
                                              [&] {
                                                  move_one();
                                                  w.history->undo();
                                              },
                                              [&] { w.history->redo(); }));
    return store;
}

std::vector<Row> measure_size(int covers, const QString& folder, std::map<QString, long>& rss,
                              std::map<QString, uint64_t>& statements,
                              std::vector<Bounded>& bounded) {
    const int repeats = repeats_for(covers);
    std::vector<Row> rows;
    const auto add = [&](const QString& action, double ms, double floor) {
        rows.push_back({action, covers, ms, floor});
    };

    // Floors.
    double a = 0;
    RawCells raw;
    {
        Database db;
        a = median_ms(repeats, [&] { scan_every_value(db.conn()); });
        raw = read_every_cell(db.conn());
    }
    std::vector<double> b_times;
    for (int i = 0; i < repeats; ++i)
        b_times.push_back(floor_b_ms(raw));
    const double b = median(b_times);
    const std::vector<QString> texts = to_texts(raw);
    const double c = median_ms(kNarrowingRepeats,
                               [&] { bare_search(texts, raw.columns, QStringLiteral("cov")); });
    const double d = median_child_run("bare", folder, repeats).ms;

    // Start-up, as a whole process, and its peak memory.
    const ChildRun startup = median_child_run("startup", folder, repeats);
    add(QStringLiteral("start-up"), startup.ms, d + a + b);
    // The same floors as one cold process: start, read every cell, show them in a view. Unlike
    // (b) measured in this warm process, it pays for loading the fonts the cells need.
    const ChildRun cold_floor = median_child_run("floor-b", folder, repeats);
    add(QStringLiteral("start-up (vs cold floor process)"), startup.ms, cold_floor.ms);
    rss[QStringLiteral("corvane %1").arg(covers)] = startup.max_rss_kib;
    rss[QStringLiteral("floor (b) %1").arg(covers)] = cold_floor.max_rss_kib;

    // The window's own actions, in this process.
    std::unique_ptr<MainWindow> window;
    {
        Silence quiet;
        window = std::make_unique<MainWindow>();
        show_painted(*window);
    }
    MainWindow& w = *window;
    Silence quiet;
    const uint64_t before_load = prepared(w);
    add(QStringLiteral("load_data"), median_ms(repeats, [&] { w.load_data(); }), a + b);
    statements[QStringLiteral("load_data %1").arg(covers)] =
        (prepared(w) - before_load) / static_cast<uint64_t>(repeats);

    add(QStringLiteral("search: 1st key after load"),
        median_ms(
            kNarrowingRepeats, [&] { type_in(w, QStringLiteral("c")); },
            [&] {
                type_in(w, QString());
                w.load_data();
            }),
        c);
    add(QStringLiteral("search: 3rd key"),
        median_ms(
            kNarrowingRepeats, [&] { type_in(w, QStringLiteral("cov")); },
            [&] { type_in(w, QStringLiteral("co")); }),
        c);
    const uint64_t before_key = prepared(w);
    add(QStringLiteral("search: clear (widen)"),
        median_ms(
            kNarrowingRepeats, [&] { type_in(w, QString()); },
            [&] { type_in(w, QStringLiteral("cov")); }),
        c);
    statements[QStringLiteral("keystroke %1").arg(covers)] =
        (prepared(w) - before_key) / static_cast<uint64_t>(kNarrowingRepeats);

    add(QStringLiteral("filter: choose 購入数"),
        median_ms(
            kNarrowingRepeats,
            [&] {
                filter_box(w)->setCurrentText(QStringLiteral("購入数"));
                cover_table(w)->viewport()->repaint();
            },
            [&] { filter_box(w)->setCurrentIndex(0); }),
        a + c);
    add(QStringLiteral("filter: back to すべて"),
        median_ms(
            kNarrowingRepeats,
            [&] {
                filter_box(w)->setCurrentIndex(0);
                cover_table(w)->viewport()->repaint();
            },
            [&] { filter_box(w)->setCurrentText(QStringLiteral("購入数")); }),
        a + c);
    filter_box(w)->setCurrentIndex(0);

    // The editor opened, saved and closed; then the save alone, from the press of 保存.
    add(QStringLiteral("edit a cover: open, save"),
        median_ms(
            kEditRepeats, [&] { save_through_editor(w); },
            [&] { cover_table(w)->selectRow(covers / 2); }),
        a + b);
    const std::map<QString, double> store = add_edits(w, covers, a + b, rows);
    // A pass after every value changed: nothing read earlier is reused.
    add(QStringLiteral("integrity pass"),
        median_ms(
            repeats, [&] { check_database_integrity(w.db->conn()); },
            [&] { w.db->conn().exec("UPDATE cover_fields SET value = value"); }),
        a);
    add_bounds(rows, store, bounded);
    return rows;
}

// ---- child modes ----

int child_main(const QString& mode, const QStringList& args) {
    if (mode.startsWith(QLatin1String("gallery-")))
        return gallery_child_main(mode, args);
    if (mode == QLatin1String("generate") && args.size() >= 4) {
        // Leaves a catalogue in the working folder, for measuring by hand.
        generate(args[3].toInt());
        return 0;
    }
    if (mode == QLatin1String("repeat") && args.size() >= 5) {
        // Repeats one of the window's actions on the catalogue in the working folder, so that a
        // profiler sees it alone: save, delete, reorder, undo-delete or undo-reorder (the
        // command and its undo), redo-delete (an undone delete made again). Prints each action's
        // median time on standard error.
        std::vector<double> first;
        std::vector<double> second;
        {
            Silence quiet;
            MainWindow window;
            show_painted(window);
            MessageBox::setAnsweringMode(true);
            const auto timed = [](std::vector<double>& times, const std::function<void()>& act) {
                QElapsedTimer timer;
                timer.start();
                act();
                times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            };
            const auto drop = [&] {
                window.on_order_updated(0, cover_table(window)->rowCount() / 2);
            };
            for (int i = 0; i < args[4].toInt(); ++i) {
                cover_table(window)->selectRow(cover_table(window)->rowCount() / 2);
                if (args[3] == QLatin1String("save"))
                    first.push_back(save_through_editor(window));
                else if (args[3] == QLatin1String("delete")) {
                    MessageBox::setNextAnswer(QMessageBox::Yes);
                    timed(first, [&] { window.delete_selected(); });
                } else if (args[3] == QLatin1String("reorder"))
                    timed(first, drop);
                else if (args[3] == QLatin1String("undo-delete")) {
                    MessageBox::setNextAnswer(QMessageBox::Yes);
                    timed(first, [&] { window.delete_selected(); });
                    timed(second, [&] { window.history->undo(); });
                } else if (args[3] == QLatin1String("redo-delete")) {
                    MessageBox::setNextAnswer(QMessageBox::Yes);
                    window.delete_selected();
                    timed(first, [&] { window.history->undo(); });
                    timed(second, [&] { window.history->redo(); });
                    window.history->undo();
                } else if (args[3] == QLatin1String("undo-reorder")) {
                    timed(first, drop);
                    timed(second, [&] { window.history->undo(); });
                } else
                    return 2;
            }
        }
        std::fprintf(stderr, "median ms: %.1f", median(first));
        if (!second.empty())
            std::fprintf(stderr, ", then %.1f", median(second));
        std::fprintf(stderr, "\n");
        return 0;
    }
    if (mode == QLatin1String("bare")) {
        QMainWindow window;
        show_painted(window);
        write_own_peak();
        return 0;
    }
    if (mode == QLatin1String("startup")) {
        MainWindow window;
        show_painted(window);
        write_own_peak();
        return 0;
    }
    if (mode == QLatin1String("floor-b")) {
        std::vector<QString> texts;
        int columns = 0;
        {
            Database db;
            const RawCells raw = read_every_cell(db.conn());
            texts = to_texts(raw);
            columns = raw.columns;
        }
        ArrayModel model(std::move(texts), columns);
        QTableView view;
        view.setModel(&model);
        show_painted(view);
        write_own_peak();
        return 0;
    }
    return 2;
}

void print_table(const std::vector<Row>& rows) {
    std::printf("| action | covers | median ms | floor ms | ratio | growth 10k→40k |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
        QString growth = QStringLiteral("");
        if (row.covers == 40000) {
            for (const Row& small : rows)
                if (small.covers == 10000 && small.action == row.action && small.ms > 0)
                    growth = QStringLiteral("%1×").arg(row.ms / small.ms, 0, 'f', 2);
        }
        std::printf("| %s | %d | %.1f | %.1f | %.2f | %s |\n", qPrintable(row.action), row.covers,
                    row.ms, row.floor_ms, row.floor_ms > 0 ? row.ms / row.floor_ms : 0.0,
                    qPrintable(growth));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window's lines go through the program's own handler, as they do in the program.
    install_log_handler();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--child"))
        return child_main(args[2], args);

    // "gallery [sizes...]": the gallery's rows alone (default 1000 10000).
    const bool gallery = args.size() >= 2 && args[1] == QLatin1String("gallery");
    std::vector<int> sizes;
    for (int i = gallery ? 2 : 1; i < args.size(); ++i)
        sizes.push_back(args[i].toInt());
    if (gallery)
        return run_gallery_bench(sizes.empty() ? std::vector<int>{1000, 10000} : sizes);
    if (sizes.empty())
        sizes = {1000, 10000, 40000, 100000};

    std::vector<Row> rows;
    std::map<QString, long> rss;
    std::map<QString, uint64_t> statements;
    std::vector<Bounded> bounded;
    in_each_catalogue(sizes, generate, [&](int covers, const QString& folder) {
        for (const Row& row : measure_size(covers, folder, rss, statements, bounded))
            rows.push_back(row);
    });
    print_table(rows);
    print_bounds(bounded);
    std::printf("\n| picture | median ms | floor ms | ratio |\n|---|---:|---:|---:|\n");
    for (const PictureRow& row : measure_pictures())
        std::printf("| %s | %.1f | %.1f | %.2f |\n", qPrintable(row.action), row.ms, row.floor_ms,
                    row.floor_ms > 0 ? row.ms / row.floor_ms : 0.0);
    std::printf("\n| peak resident memory | KiB |\n|---|---:|\n");
    for (const auto& [what, kib] : rss)
        std::printf("| %s | %ld |\n", qPrintable(what), kib);
    std::printf("\n| statements prepared | count |\n|---|---:|\n");
    for (const auto& [what, count] : statements)
        std::printf("| %s | %llu |\n", qPrintable(what), static_cast<unsigned long long>(count));
    return 0;
}
