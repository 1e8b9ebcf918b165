// The entry: reads the command line before anything needs a display, then prints the usage or
// the version, writes a backup, or opens the main window on the chosen collection.

#include "modules/diagnostics.h"
#include "transfer/collection_backup.h"
#include "transfer/transfer_recovery.h"
#include "ui/command_line.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"
#include "ui/qt_translations.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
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
// their own event loops would otherwise keep the process alive. Installed before the window is
// made: a signal during start-up closes the window as soon as the event loop runs.
void close_windows_on_quit_signals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quit_signal_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(quit_signal_pipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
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

QStringList arguments_of(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The text without its last line break, for print_line.
QString without_final_newline(QString text) {
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// A backup needs no display: a core application is enough.
int run_backup(int argc, char* argv[], const CommandLine& command) {
    QCoreApplication app(argc, argv);
    return run_backup_command(command.backup_file);
}

int run_window(int argc, char* argv[]) {
    QApplication app(argc, argv);
    close_windows_on_quit_signals(app);
    install_qt_translations(app);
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
    window->show();
    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    // The name decides the user's data folder, whatever the executable is called.
    QCoreApplication::setApplicationName(QStringLiteral("corvane"));
    // Everything is read before anything needs a display.
    const CommandLine command = parse_command_line(arguments_of(argc, argv));
    switch (command.action) {
    case CommandLine::Action::ShowHelp:
        print_line(without_final_newline(usage_text()));
        return 0;
    case CommandLine::Action::ShowVersion:
        print_line(version_text());
        return 0;
    case CommandLine::Action::Refuse:
        print_error_line(command.problem + QLatin1String("\n\n") +
                         without_final_newline(usage_text()));
        return 2;
    case CommandLine::Action::Backup:
    case CommandLine::Action::OpenWindow:
        break;
    }
    if (!command.folder.isEmpty()) {
        // File dialogs keep opening where the user started Corvane, not in the collection.
        FileDialog::set_start_folder(QDir::currentPath());
        if (const auto problem = enter_collection_folder(command.folder)) {
            print_error_line(*problem);
            return 1;
        }
    }
    if (command.action == CommandLine::Action::Backup)
        return run_backup(argc, argv, command);
    return run_window(argc, argv);
}
