#pragma once

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/state_manager.h"

#include <QMainWindow>

#include <memory>

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void initialize_modules();

    std::unique_ptr<Database> db;
    std::unique_ptr<HeaderManager> header_manager;
    std::unique_ptr<StateManager> state_manager;
};
