// The gallery's rows of corvane_bench. Each catalogue gives every cover a picture of its own
// path: hard links to a few photos of varied sizes up to 12 megapixels, so that every cover's
// thumbnail is made on its own, as for distinct photos, without thousands of copies on disk.

#include "bench/gallery_bench.h"

#include "bench/bench_support.h"
#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"
#include "modules/sqlite_connection.h"
#include "ui/gallery_view.h"
#include "ui/main_window.h"
#include "ui/main_window_gallery.h"
#include "ui/picture_reading.h"
#include "ui/thumbnail_service.h"

#include <QAbstractListModel>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace {

using namespace bench;

// The covers take these sizes in turn through the modulo in generate, so a screen of covers mixes
// small and large decodes.
const QSize kPhotoSizes[] = {{640, 480},   {1280, 960},  {1600, 1200},
                             {2048, 1536}, {3000, 2000}, {4000, 3000}};
// Odd, so that a median is one of the measured values.
constexpr int kRepeats = 3;
// Stands in the floor column of the stall and scroll rows, which have no measured floor: a step of
// 24 ms prints the ratio 1.50.
constexpr double kFrameMs = 16.0;

// A photo's texture, so that decoding costs what it costs for a photo.
void write_photo(const QString& path, QSize size, int seed) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        // Format_RGB32 stores a pixel as one 32-bit QRgb, which the cast relies on. The pointer is
        // fetched anew for each row.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // A fixed pattern from 0 to 60 in place of random noise, so that a run writes the same
            // pixels as the last one. With seed 0 the first pixels of row 0 get 0, 50 and 39. At
            // 4000 × 3000 the sum stays near 346 million, well inside an int; much larger sizes
            // would need a wider type.
            const int grain = (x * 7919 + y * 104729 + seed) % 61;
            // The seed moves the red channel by 40 a photo, so the six photos differ in colour as
            // well as in size.
            line[x] = qRgb((x / 16 + grain + seed * 40) % 256, (y / 12 + 2 * grain) % 256,
                           (x + y) / 28 % 256);
        }
    }
    image.save(path, "JPG", 90);
}

// Builds the catalogue in the working folder, as every path here is relative. The photos lie
// outside data, and the covers reach them through links only.
void generate(int covers) {
    Database db;
    HeaderManager headers(db.conn());
    ImageManager images;
    // Stays 0 if no header bears the name; the loop below looks it up once for all covers.
    int64_t name_header = 0;
    for (const TableHeader& header : headers.get_headers())
        if (header.name == QStringLiteral("カバー名"))
            name_header = *header.id;
    QDir().mkpath(QStringLiteral("photos"));
    std::vector<QString> photos;
    int seed = 0;
    for (const QSize& size : kPhotoSizes) {
        photos.push_back(QStringLiteral("photos/%1.jpg").arg(seed));
        write_photo(photos.back(), size, seed++);
    }
    // One transaction around the whole loop, so that SQLite does not commit for every cover on its
    // own.
    write_transaction(db.conn(), [&] {
        for (int i = 0; i < covers; ++i) {
            // The cover is added without a picture first, because its id is needed for the name
            // and for the update with the path.
            const int64_t cover = db.add_cover(Cover{}, {});
            headers.set_multiple_field_values(
                cover, {{name_header, QStringLiteral("カバー %1 Summer Night").arg(i)}});
            const QString path = QStringLiteral("data/images/cover_%1.jpg").arg(i);
            // Cover 7 gets photo 7 % 6 = 1, the one of 1280 × 960. The path is stored only once
            // the link exists, so a cover whose link fails stays without a picture.
            const QString photo = photos[static_cast<size_t>(i) % photos.size()];
            if (::link(qPrintable(photo), qPrintable(path)) == 0)
                db.update_cover(Cover{cover, path});
        }
    });
}

// The rows whose item lies on screen.
std::vector<int> on_screen(GalleryView& view) {
    std::vector<int> rows;
    // The wanted rows are only candidates: a row counts when its item's rectangle touches the
    // viewport, even by a part.
    for (const int row : view.wanted_rows())
        if (view.visualRect(view.model()->index(row, view.modelColumn()))
                .intersects(view.viewport()->rect()))
            rows.push_back(row);
    return rows;
}

// Rows without a look are left out, so the result can be shorter than rows and must not be matched
// to it by position.
std::vector<QString> paths_of(GalleryView& view, const std::vector<int>& rows) {
    std::vector<QString> paths;
    for (const int row : rows)
        if (const GalleryView::CoverLook* look = view.cover_at(row))
            paths.push_back(look->image_path);
    return paths;
}

// Clicks "ギャラリー" and runs the loop until every thumbnail on screen is known and painted.
std::vector<QString> switch_and_fill_first_screen(MainWindow& window) {
    // The caller times this whole function, so the click, the layout, the thumbnails and the last
    // paint all count.
    window.gallery->gallery_button->click();
    GalleryView& view = *window.gallery->view;
    // Rows and paths are read anew in each turn, since the events just handled may have changed
    // the layout. The loop ends only with an item on screen, so the catalogue needs at least one
    // cover.
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const std::vector<int> rows = on_screen(view);
        const std::vector<QString> paths = paths_of(view, rows);
        // all_of is true for an empty list, so without the test of rows a view not yet laid out
        // would pass as filled. Any state but Missing counts as known.
        const bool done = !rows.empty() && std::all_of(paths.begin(), paths.end(), [&](auto& p) {
            return window.gallery->thumbnails->lookup(p, view.thumbnail_edge()) !=
                   ThumbnailService::State::Missing;
        });
        if (done) {
            // repaint draws at once, where update would only queue the paint and leave it out of
            // the caller's time.
            view.viewport()->repaint();
            return paths;
        }
        // Sleeps until a result (a posted event) arrives; never while nothing is being made.
        if (!window.gallery->thumbnails->idle())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// The window thread's longest gap between two turns of its event loop while `work` runs it.
class StallProbe {
public:
    StallProbe() {
        // The short interval keeps the gap between two ticks near 1 ms while the loop is free.
        // When a handler holds the thread for 40 ms, the next tick comes late and records about
        // 40.
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed() / 1e6);
            m_since.restart();
        });
        // The clock starts before the timer, so that the first tick has a moment to measure from.
        m_since.start();
        m_timer.start();
    }
    // Counts gaps closed by a tick only: a stall still running at the call shows up after the loop
    // has turned again.
    double longest_ms() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_longest = 0;
};

std::unique_ptr<MainWindow> table_window() {
    Silence quiet;
    auto window = std::make_unique<MainWindow>();
    // Puts the window on the table, so that the later click on the gallery button is a real
    // switch, and paints it first, so that the window's own first showing stays out of the
    // timings.
    window->gallery->table_button->click();
    show_painted(*window);
    return window;
}

// A bare list model of the names, with the cached thumbnails of the first screen as pictures.
class BareModel : public QAbstractListModel {
public:
    BareModel(int rows, std::vector<QImage> pictures)
        : m_rows(rows), m_pictures(std::move(pictures)) {}
    int rowCount(const QModelIndex& = QModelIndex()) const override { return m_rows; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole)
            return QStringLiteral("カバー %1 Summer Night").arg(index.row());
        // There are pictures for the first screen only; the rows after them show their name alone.
        if (role == Qt::DecorationRole && static_cast<size_t>(index.row()) < m_pictures.size())
            return m_pictures[static_cast<size_t>(index.row())];
        return {};
    }

private:
    int m_rows;
    std::vector<QImage> m_pictures;
};

// The warm floor: the first screen's cached thumbnails read, and a bare icon-mode list of every
// cover shown with them.
double bare_list_ms(int covers, const std::vector<QString>& cache_files, QSize window_size) {
    // Reading the files belongs to the floor, as the gallery has to read them too.
    return time_ms([&] {
        std::vector<QImage> pictures;
        for (const QString& file : cache_files)
            pictures.emplace_back(file);
        // Declared before the view, so that it outlives the view that points to it.
        BareModel model(covers, std::move(pictures));
        QListView view;
        view.setViewMode(QListView::IconMode);
        // Lets the list take one item's size for all instead of asking for the size of every
        // cover.
        view.setUniformItemSizes(true);
        view.setIconSize(QSize(160, 160));
        view.setModel(&model);
        view.resize(window_size);
        view.show();
        QCoreApplication::processEvents();
        view.repaint();
    });
}

// The cold floor: decoding the first screen's pictures at the thumbnail size on the same pool.
double pool_decode_ms(QThreadPool& pool, const std::vector<QString>& paths, int edge) {
    return time_ms([&] {
        for (const QString& path : paths)
            pool.start([path, edge] { read_upright_picture(path, QSize(edge, edge)); });
        // The clock stops when the last decode ends. This waits for all work in the pool, so the
        // pool must be idle before the call or foreign work would count.
        pool.waitForDone();
    });
}

// The two numbers carry the unit of their action: milliseconds in most rows, MiB in the peak
// memory row.
struct GalleryRow {
    QString action;
    int covers;
    double ms;
    double floor_ms;
};

// Must run with the catalogue as the working folder, for the cache folder below is a relative
// path. The folder argument goes to the child processes.
void measure(int covers, const QString& folder, std::vector<GalleryRow>& rows) {
    const auto add = [&](const QString& action, double ms, double floor) {
        rows.push_back({action, covers, ms, floor});
    };
    std::vector<double> cold, cold_floor, warm, warm_floor, stalls;
    for (int i = 0; i < kRepeats; ++i) {
        // Removed before each window is made, so that every repeat starts without thumbnails on
        // disk.
        QDir(QStringLiteral("data/.thumbnails")).removeRecursively();
        auto window = table_window();
        std::vector<QString> paths;
        Silence quiet;
        cold.push_back(time_ms([&] { paths = switch_and_fill_first_screen(*window); }));
        // Then the page beyond is made while the loop turns.
        StallProbe probe;
        // Besides feeding the probe, this leaves the pool free for the floor measured below.
        window->gallery->thumbnails->wait_until_idle();
        stalls.push_back(probe.longest_ms());
        const int edge = window->gallery->view->thumbnail_edge();
        cold_floor.push_back(pool_decode_ms(window->gallery->thumbnails->pool(), paths, edge));
    }
    // Must follow the cold loop, whose last pass leaves on disk the thumbnails that these windows
    // read.
    for (int i = 0; i < kRepeats; ++i) {
        auto window = table_window();
        std::vector<QString> paths;
        Silence quiet;
        warm.push_back(time_ms([&] { paths = switch_and_fill_first_screen(*window); }));
        std::vector<QString> files;
        const ThumbnailDiskCache disk;
        const int edge = window->gallery->view->thumbnail_edge();
        // The cache files of the very covers just shown; a path that yields no key is left out.
        for (const QString& path : paths)
            if (const auto key = ThumbnailKey::of_file(path, edge))
                files.push_back(disk.thumbnail_file(*key, false));
        warm_floor.push_back(bare_list_ms(covers, files, window->gallery->view->size()));
    }
    add(QStringLiteral("switch to gallery, warm disk cache: first screen"), median(warm),
        median(warm_floor));
    add(QStringLiteral("switch to gallery, cold cache: first screen"), median(cold),
        median(cold_floor));
    add(QStringLiteral("longest stall while thumbnails are made"), median(stalls), kFrameMs);

    // Scrolling end to end, a page at a time, while the thumbnails are made.
    auto window = table_window();
    std::vector<double> steps;
    double longest_stall = 0;
    {
        Silence quiet;
        switch_and_fill_first_screen(*window);
        QScrollBar* bar = window->gallery->view->verticalScrollBar();
        StallProbe probe;
        // setValue stops at the maximum, which ends the loop: with a maximum of 1000 and a page of
        // 300 the bar goes to 300, 600, 900 and 1000. A gallery that fits on one screen gives no
        // steps, hence the tests for empty below.
        while (bar->value() < bar->maximum()) {
            steps.push_back(time_ms([&] {
                bar->setValue(bar->value() + bar->pageStep());
                QCoreApplication::processEvents();
                window->gallery->view->viewport()->repaint();
            }));
        }
        window->gallery->thumbnails->wait_until_idle();
        // The probe ticks only while events are processed, so a gap also spans the scrolling and
        // painting between two turns.
        longest_stall = probe.longest_ms();
    }
    // The percentile and the longest step are read by position and need ascending order.
    std::sort(steps.begin(), steps.end());
    add(QStringLiteral("scroll end to end: median page step"), median(steps), kFrameMs);
    // With 40 steps this takes index 38; the whole-number division always stays below the size.
    add(QStringLiteral("scroll end to end: 95th percentile page step"),
        steps.empty() ? 0.0 : steps[steps.size() * 95 / 100], kFrameMs);
    add(QStringLiteral("scroll end to end: longest page step"), steps.empty() ? 0.0 : steps.back(),
        kFrameMs);
    add(QStringLiteral("scroll end to end: longest stall"), longest_stall, kFrameMs);

    // A search that hides nearly every cover, typed with the gallery shown and with the table.
    const auto search_ms = [&](bool in_gallery) {
        Silence quiet;
        (in_gallery ? window->gallery->gallery_button : window->gallery->table_button)->click();
        return median_ms(
            kRepeats,
            [&] {
                // Among the names of 1,000 covers only 99 and 990 to 999 contain this text, eleven
                // in all.
                search_box(*window)->setText(QStringLiteral("カバー 99"));
                window->gallery->shown_view()->viewport()->repaint();
            },
            [&] {
                // Brings all covers back, so that each repeat has them to hide again.
                search_box(*window)->clear();
                QCoreApplication::processEvents();
            });
    };
    // Taken in a statement of its own, because C++ leaves the order in which a call's arguments
    // are evaluated open.
    const double table_search = search_ms(false);
    add(QStringLiteral("search hiding nearly all, gallery shown (vs table shown)"), search_ms(true),
        table_search);

    // Peak memory is a process's high-water mark and never falls, so table and gallery each need a
    // fresh process.
    const long table_kib = median_child_run("startup", folder, 1).max_rss_kib;
    const long gallery_kib = median_child_run("gallery-peak", folder, 1).max_rss_kib;
    const double budget_mib = window->gallery->thumbnails->memory_budget() / 1048576.0;
    // A ratio up to 1.00 means that the gallery adds no more than its budget: 120 MiB for the
    // table and a budget of 64 would give a floor of 184.
    add(QStringLiteral("peak memory MiB: gallery scrolled (vs table's + budget)"),
        gallery_kib / 1024.0, table_kib / 1024.0 + budget_mib);
}

} // namespace

int gallery_child_main(const QString& mode, const QStringList& args) {
    // The count is the fourth argument; without it the call falls through to the 2 at the end.
    if (mode == QLatin1String("gallery-generate") && args.size() >= 4) {
        generate(args[3].toInt());
        return 0;
    }
    if (mode == QLatin1String("gallery-switch")) {
        // For a profiler: new windows switched to the gallery with the cache as it is.
        for (int i = 0; i < 10; ++i) {
            auto window = table_window();
            Silence quiet;
            switch_and_fill_first_screen(*window);
        }
        return 0;
    }
    if (mode != QLatin1String("gallery-peak"))
        return 2;
    auto window = table_window();
    Silence quiet;
    switch_and_fill_first_screen(*window);
    QScrollBar* bar = window->gallery->view->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        QCoreApplication::processEvents();
        window->gallery->view->viewport()->repaint();
    }
    // Waits for the thumbnails still being made, so that their memory is part of the peak written
    // next.
    window->gallery->thumbnails->wait_until_idle();
    write_own_peak();
    return 0;
}

int run_gallery_bench(const std::vector<int>& sizes) {
    std::vector<GalleryRow> rows;
    // The rows of all sizes are gathered first and printed as one table.
    in_each_catalogue(sizes, generate,
                      [&](int covers, const QString& folder) { measure(covers, folder, rows); });
    std::printf("| gallery | covers | median | floor | ratio |\n|---|---:|---:|---:|---:|\n");
    // A floor of 0 prints the ratio 0.00 instead of dividing by it.
    for (const GalleryRow& row : rows)
        std::printf("| %s | %d | %.1f | %.1f | %.2f |\n", qPrintable(row.action), row.covers,
                    row.ms, row.floor_ms, row.floor_ms > 0 ? row.ms / row.floor_ms : 0.0);
    return 0;
}
