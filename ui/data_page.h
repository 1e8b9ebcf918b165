#pragma once

#include <QString>
#include <QWidget>

class CollectionHost;
class QPushButton;
class QVBoxLayout;

// The settings window's データ page: backup and restore of the whole collection, and export
// to and import from CSV. Every file choice and question goes through FileDialog and
// MessageBox; nothing leaves its commands as an exception.
class DataPage : public QWidget {
    Q_OBJECT
public:
    // Without a collection the commands are shown disabled.
    explicit DataPage(CollectionHost* host, QWidget* parent = nullptr);

    QPushButton* backup_button = nullptr;
    QPushButton* restore_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* import_button = nullptr;

public slots:
    void create_backup();
    void restore_backup();
    void export_csv();
    void import_csv();

private:
    QPushButton* add_command(const QString& text, const QString& explanation,
                             void (DataPage::*command)());
    QWidget* dialog_parent();
    void restore_from(const QString& archive_path);
    void import_from(const QString& csv_path);

    CollectionHost* m_host;
    QVBoxLayout* m_commands = nullptr;
};
