#pragma once

#include "modules/dynamic_headers.h"

#include <QDialog>

class QListWidget;

// Chooses in one list which number headers the statistics line sums.
class StatsSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit StatsSettingsDialog(HeaderManager& header_manager, QWidget* parent = nullptr);

    void init_ui();
    // One checkable entry per number header, hidden ones included; fails with StoreError.
    void load_headers();

    HeaderManager& header_manager;
    QListWidget* header_list = nullptr;

public slots:
    void select_all();
    void deselect_all();
    // Writes the flag of every entry and accepts; a failure is shown and the dialog stays.
    void save();

private:
    void set_all(Qt::CheckState state);
};
