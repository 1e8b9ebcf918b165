#include "modules/collection_backup.h"
#include "modules/diagnostics.h"
#include "modules/transfer_recovery.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int quit_signal_pipe[2] = {-1, -1};

void on_quit_signal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: wake the event loop through the pipe.
    [[maybe_unused]] const ssize_t written = ::write(quit_signal_pipe[0], &byte, 1);
}

// SIGTERM and SIGINT close the main window like its close button does, so a logout or Ctrl+C
// closes the database cleanly and the process exits with status 0. Open dialogs are closed too:
// their own event loops would otherwise keep the process alive.
void close_windows_on_quit_signals(QWidget& window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quit_signal_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(quit_signal_pipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(quit_signal_pipe[1], &byte, 1);
        QApplication::closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QCommandLineOption backup_option() {
    return QCommandLineOption(
        QStringLiteral("backup"),
        QStringLiteral("作業フォルダーのコレクション（データベースと画像）のバックアップを FILE "
                       "に作成して確かめ、ウィンドウを開かずに終了します。"),
        QStringLiteral("FILE"));
}

// Parses the arguments Qt left; --help prints the options and ends the process, an unknown
// option ends it with a message.
void parse_arguments(QCommandLineParser& parser, const QCoreApplication& app) {
    parser.setApplicationDescription(
        QStringLiteral("Corvane: 抱き枕カバーのコレクションを管理します。"));
    parser.addHelpOption();
    parser.addOption(backup_option());
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        print_error_line(QStringLiteral("不明な引数です: %1")
                             .arg(parser.positionalArguments().join(QLatin1Char(' '))));
        std::exit(2);
    }
}

// A run without a window: a backup, or only the help text. It must not need a display.
bool runs_without_window(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--"))
            break;
        if (argument.startsWith(QLatin1String("--backup")) || argument == QLatin1String("--help") ||
            argument == QLatin1String("-h") || argument == QLatin1String("-?") ||
            argument == QLatin1String("--help-all"))
            return true;
    }
    return false;
}

int run_without_window(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parse_arguments(parser, app);
    return run_backup_command(parser.value(backup_option()));
}

} // namespace

int main(int argc, char* argv[]) {
    if (runs_without_window(argc, argv))
        return run_without_window(argc, argv);
    QApplication app(argc, argv);
    {
        QCommandLineParser parser;
        parse_arguments(parser, app);
    }
    install_log_handler();
    std::unique_ptr<MainWindow> window;
    try {
        recover_interrupted_transfers();
        window = std::make_unique<MainWindow>();
    } catch (const std::exception& error) {
        // The store could not be opened or converted: say why and end before any window shows.
        print_error_line(QString::fromUtf8(error.what()));
        return 1;
    }
    close_windows_on_quit_signals(*window);
    window->show();
    return app.exec();
}
