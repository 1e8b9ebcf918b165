#include "modules/diagnostics.h"
#include "ui/main_window.h"

#include <QApplication>

#include <exception>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    install_log_handler();
    try {
        MainWindow window;
        window.show();
        return app.exec();
    } catch (const std::exception& error) {
        // The store could not be opened: say why and end before any window is shown.
        print_error_line(QString::fromUtf8(error.what()));
        return 1;
    }
}
