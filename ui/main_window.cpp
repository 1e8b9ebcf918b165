#include "ui/main_window.h"

#include "modules/diagnostics.h"

#include <QCloseEvent>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent, Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("Corvane"));
    setMinimumSize(1280, 760);
    initialize_modules();
}

MainWindow::~MainWindow() = default;

void MainWindow::initialize_modules() {
    db = std::make_unique<Database>();
    header_manager = std::make_unique<HeaderManager>(db->conn());
    state_manager = std::make_unique<StateManager>(*db);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    try {
        if (db)
            db->close();
    } catch (const std::exception& error) {
        print_line(QStringLiteral("終了時にエラーが発生しました: %1").arg(QString::fromUtf8(error.what())));
    }
    event->accept();
}
