#pragma once
// What the benchmarks share: timing with medians, silencing the window's diagnostics, child
// processes timed with their own peak memory, and showing a window painted once.

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>

#include "ui/main_window.h"
#include "ui/sortable_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

// ---- timing ----

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double time_ms(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The median of `repeats` timed runs of work, each after an untimed prepare.
inline double median_ms(
    int repeats, const std::function<void()>& work, const std::function<void()>& prepare = [] {}) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        prepare();
        times.push_back(time_ms(work));
    }
    return median(times);
}

// Standard output and error go to /dev/null while the window prints its diagnostics.
class Silence {
public:
    Silence() {
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = ::dup(STDOUT_FILENO);
        m_err = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~Silence() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_out, STDOUT_FILENO);
        ::dup2(m_err, STDERR_FILENO);
        ::close(m_out);
        ::close(m_err);
    }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

private:
    int m_out;
    int m_err;
};

// ---- child processes ----

struct ChildRun {
    double ms = 0;
    long max_rss_kib = 0;
};

// A child's peak resident memory, as it writes it before it ends: the kernel's figure for the
// child would include this large parent's memory from before the child started its program.
inline const char* const kPeakFile = "child-peak-kib";

inline void write_own_peak() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) {
            QFile peak(QString::fromLatin1(kPeakFile));
            if (peak.open(QIODevice::WriteOnly))
                peak.write(line.mid(6).trimmed().split(' ').first());
        }
}

inline long read_child_peak(const QString& folder) {
    QFile peak(folder + QLatin1Char('/') + QString::fromLatin1(kPeakFile));
    if (!peak.open(QIODevice::ReadOnly))
        return 0;
    return peak.readAll().toLong();
}

// Runs this program again with the arguments, in the folder, and measures its wall time and
// peak resident memory.
inline ChildRun run_child(const std::vector<std::string>& args, const QString& folder) {
    std::vector<std::string> all{QCoreApplication::applicationFilePath().toStdString()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    QDir::setCurrent(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child %s failed\n", args.front().c_str());
        std::exit(1);
    }
    return {ms, read_child_peak(folder)};
}

// A child mode run `repeats` times: the median wall time and the highest peak memory.
inline ChildRun median_child_run(const char* mode, const QString& folder, int repeats) {
    std::vector<double> times;
    long peak = 0;
    for (int i = 0; i < repeats; ++i) {
        const ChildRun run = run_child({"--child", mode}, folder);
        times.push_back(run.ms);
        peak = std::max(peak, run.max_rss_kib);
    }
    return {median(times), peak};
}

// Shows the window and lets it paint once.
inline void show_painted(QWidget& window) {
    window.resize(1280, 760);
    window.show();
    QCoreApplication::processEvents();
    window.repaint();
}

// For each size, in a temporary working folder: a catalogue made by `generate` (quietly), then
// `measure` with the size and the folder.
inline void in_each_catalogue(const std::vector<int>& sizes,
                              const std::function<void(int)>& generate,
                              const std::function<void(int, const QString&)>& measure) {
    for (const int covers : sizes) {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QElapsedTimer made;
        made.start();
        {
            Silence quiet;
            generate(covers);
        }
        std::fprintf(stderr, "%d covers generated in %.1f s\n", covers, made.elapsed() / 1000.0);
        // The catalogue's pages reach the disk before anything is timed: an edit waits for its
        // own writes to reach the disk, and would wait behind the catalogue's as well.
        ::sync();
        measure(covers, dir.path());
        QDir::setCurrent(previous);
    }
}

// ---- the main window ----

// The main window's controls, found by the names a screen reader reads.
template <typename T> T* named(const QWidget& root, const QString& name) {
    for (T* widget : root.findChildren<T*>())
        if (widget->accessibleName() == name)
            return widget;
    return nullptr;
}

inline QLineEdit* search_box(const MainWindow& window) {
    return named<QLineEdit>(window, QStringLiteral("検索"));
}

inline QComboBox* filter_box(const MainWindow& window) {
    return named<QComboBox>(window, QStringLiteral("フィルター"));
}

inline SortableTableWidget* cover_table(const MainWindow& window) {
    return named<SortableTableWidget>(window, QStringLiteral("カバー一覧"));
}

} // namespace bench
