#include "modules/diagnostics.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QSocketNotifier>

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

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    install_log_handler();
    std::unique_ptr<MainWindow> window;
    try {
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
