#pragma once
// The header management dialog: creates, edits, flags, reorders and deletes headers.

#include "modules/collection_commands.h"
#include "modules/dynamic_headers.h"

#include <QDialog>
#include <QListWidgetItem>

#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class SortableListWidget;

// The report of a header change that was stored but could not be shown everywhere: the dialog's
// list or the main window's views failed to follow it.
QString saved_but_not_shown_text(const QString& error);

// One header of the catalogue in the dialog's list. System headers are grey and cannot be
// dragged.
class HeaderListItem : public QListWidgetItem {
public:
    HeaderListItem(const TableHeader& record, QListWidget* list);

    TableHeader header;
};

// Creates, edits, flags, reorders and deletes headers. Every change is written at once and
// announced with headers_updated while the dialog stays open.
class HeaderManagementDialog : public QDialog {
    Q_OBJECT
public:
    explicit HeaderManagementDialog(HeaderManager& header_manager, QWidget* parent = nullptr);

    void init_ui();
    // Fills the list anew from the store; fails with StoreError.
    void load_headers();
    void clear_edit_area();

    HeaderManager& header_manager;
    bool is_creating_new = false;
    SortableListWidget* header_list = nullptr;
    QGroupBox* edit_group = nullptr;
    QLineEdit* name_input = nullptr;
    QComboBox* type_combo = nullptr;
    QCheckBox* visibility_check = nullptr;
    QCheckBox* stats_check = nullptr;
    QCheckBox* filter_check = nullptr;
    QPushButton* create_btn = nullptr;
    QPushButton* update_btn = nullptr;
    QPushButton* delete_btn = nullptr;

signals:
    void headers_updated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void start_new_header();
    void on_item_selected(QListWidgetItem* current);
    void create_header();
    void update_header();
    void delete_header();
    void on_visibility_changed(bool checked);
    void on_stats_display_changed(bool checked);
    void on_filter_usage_changed(bool checked);
    void on_item_moved(QListWidgetItem* item, int from, int to);
    void on_type_chosen(int index);

private:
    QWidget* create_list_group();
    QWidget* create_edit_group();
    void show_header(const TableHeader& header, bool use_in_filter);
    HeaderListItem* edited_item() const;
    std::optional<bool> read_filter_flag(int64_t header_id) const;
    void write_header(int64_t header_id, const QString& name, HeaderType type);
    bool make_current(int64_t header_id);
    // Stores the new header with the boxes' states; its id.
    int64_t add_header_as_shown(const QString& name, HeaderType type);
    void refuse_name();
    void return_to_list(int64_t header_id, int row);
    // Runs what follows a stored change (refilling the list, announcing it); a failure there
    // is reported as one of showing the change, which stays stored.
    void follow_saved_change(const std::function<void()>& steps);
    void announce_change();
    void write_flag(QCheckBox* box, bool checked, HeaderFlag which, bool TableHeader::*flag,
                    const QString& failure);
    HeaderFlags flags_as_shown() const;
    QString entered_name();
    HeaderType chosen_type() const;
    int64_t order_value_at(int row) const;
    void reload_later();
    void reload_quietly();

    // True while the form shows the current item's header (editing mode).
    bool m_editing = false;
};
