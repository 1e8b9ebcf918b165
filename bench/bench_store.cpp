// Store benchmark: how the table load path, the statistics sums and the integrity pass scale
// with the size of the collection. Each figure is reported against the smallest collection
// measured in the same run, so the numbers compare across machines.

#include "modules/database.h"
#include "modules/database_integrity.h"
#include "modules/dynamic_headers.h"
#include "modules/statistics.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

namespace {

double seconds(const std::function<void()>& work, int repeats) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / repeats;
}

void fill(Database& db, HeaderManager& headers, int covers) {
    const auto all = headers.get_headers();
    // Every store write commits on its own; skip the disk syncs while filling.
    db.conn().exec("PRAGMA synchronous = OFF");
    for (int i = 0; i < covers; ++i) {
        const int64_t id = db.add_cover(Cover{}, {});
        std::map<int64_t, QString> values;
        for (const TableHeader& header : all)
            values[*header.id] = header.field_type == HeaderType::NUMBER
                                     ? QString::number(i % 7)
                                     : QStringLiteral("cover %1").arg(i);
        headers.set_multiple_field_values(id, values);
    }
    db.conn().exec("PRAGMA synchronous = FULL");
}

struct Figures {
    double load = 0, stats = 0, pass = 0;
};

Figures measure(int covers) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    Database db;
    HeaderManager headers(db.conn());
    StatisticsManager stats(db);
    fill(db, headers, covers);
    Figures f;
    f.load = seconds(
        [&] {
            for (const Cover& cover : db.get_all_covers())
                headers.get_all_field_values(*cover.id);
        },
        3);
    f.stats = seconds([&] { stats.get_statistics(); }, 3);
    f.pass = seconds([&] { check_database_integrity(db.conn()); }, 3);
    return f;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The pass logs every run; keep the benchmark output readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int sizes[] = {1000, 4000, 16000};
    const Figures base = measure(sizes[0]);
    std::printf("%8s %12s %12s %12s   (time per cover relative to %d covers)\n", "covers", "load",
                "statistics", "integrity", sizes[0]);
    for (const int n : sizes) {
        const Figures f = n == sizes[0] ? base : measure(n);
        const double scale = static_cast<double>(sizes[0]) / n;
        std::printf("%8d %12.2f %12.2f %12.2f\n", n, f.load / base.load * scale,
                    f.stats / base.stats * scale, f.pass / base.pass * scale);
    }
    return 0;
}
