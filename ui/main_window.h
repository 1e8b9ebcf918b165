#pragma once
// The main window: the store objects it owns, its widgets and its commands.

#include "modules/collection_commands.h"
#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"
#include "modules/picture_trash.h"
#include "modules/state_manager.h"
#include "modules/statistics.h"
#include "ui/collection_host.h"
#include "ui/cover_table_model.h"
#include "ui/undo_history.h"

#include <QMainWindow>

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class CoverMoveActions;
struct CoverPatch;
class CustomTitleBar;
class FocusRing;
class ImagePreviewWidget;
class MainWindowGallery;
class OneLineLabel;
class QAction;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SortableTableWidget;
class StatisticsRow;

// Labels of the statistics row by key, in the order they were made.
class StatsLabels {
public:
    QLabel* find(const QString& key) const;
    void insert(const QString& key, QLabel* label) { m_labels.emplace_back(key, label); }
    const std::vector<std::pair<QString, QLabel*>>& items() const { return m_labels; }

private:
    std::vector<std::pair<QString, QLabel*>> m_labels;
};

// Its code lies in files by job: main_window.cpp (construction, the table, the statistics row and
// the refresh order), main_window_controls.cpp (the control row), main_window_commands.cpp (the
// cover and header commands: asking, calling the store's commands, reporting), search_filter.cpp
// (search and filter) and main_window_browsing.cpp (keys, focus and what a screen reader hears).
class MainWindow : public QMainWindow, public CollectionHost {
    Q_OBJECT
public:
    // Opens the store in the working directory; a store failure is thrown before any widget
    // exists.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void initialize_modules();
    void setup_ui();
    void update_table_headers();
    void load_data(bool preserve_selection = false);
    void update_statistics();
    void _check_database_integrity();

    // Store objects, made in this order and destroyed in reverse.
    std::unique_ptr<Database> db;
    std::unique_ptr<HeaderManager> header_manager;
    std::unique_ptr<StateManager> state_manager;
    std::unique_ptr<StatisticsManager> stats_manager;
    std::unique_ptr<ImageManager> image_manager;
    // Where removed and replaced pictures wait while an undo step may need them.
    std::unique_ptr<PictureTrash> picture_trash;
    // The changes of this session, to take back and make again; made before the store objects.
    UndoHistory* history = nullptr;

    // Widgets the tests read directly, owned by their parents; the others are private, and tests
    // find them by object name or accessible name.
    QHBoxLayout* stats_layout = nullptr; // the statistics row's layout
    StatsLabels stats_labels;
    QAction* stats_settings_action = nullptr;
    // The view buttons, the thumbnail size and the gallery of the covers' pictures.
    MainWindowGallery* gallery = nullptr;
    // "表示中: {shown} / {total}件" at the end of the statistics row, made at the first count.
    QLabel* shown_count_label = nullptr;

    void update_filter_combo();
    void on_order_updated(int from_position, int to_position);

    // The collection for the settings window's データ page.
    Database& collection_database() override { return *db; }
    HeaderManager& collection_headers() override { return *header_manager; }
    ImageManager& collection_images() override { return *image_manager; }
    void close_collection() override;
    void open_collection() override;
    void collection_changed() override;
    void begin_change() override;
    void end_change(const QString& what) override;

public slots:
    void on_header_resized(int section, int new_size);
    void on_selection_changed();
    void show_add_dialog();
    void edit_selected();
    void delete_selected();
    void filter_data();
    void show_header_management();
    void on_headers_updated();
    void show_stats_settings();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The gallery shows the table's rows and shares its selection and moves.
    friend class MainWindowGallery;

    CustomTitleBar* title_bar = nullptr;
    QWidget* content_widget = nullptr;
    SortableTableWidget* table = nullptr;
    ImagePreviewWidget* image_preview = nullptr;
    // The statistics row as one control; stats_layout is its layout.
    StatisticsRow* stats_row = nullptr;
    QLineEdit* search_input = nullptr;
    QComboBox* filter_combo = nullptr;
    QPushButton* edit_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QWidget* central_widget = nullptr;
    QVBoxLayout* layout = nullptr;
    QVBoxLayout* content_layout = nullptr;
    // "フィルター:", the filter choice box's label, by which a screen reader names the box.
    QLabel* filter_label = nullptr;
    CoverMoveActions* cover_moves = nullptr;
    // The header of each column, as the columns were last set.
    std::vector<int64_t> column_headers;
    // How often the selected cover was shown (preview, buttons): a command that changed the
    // selection has shown it already, and a picture is not read twice.
    int selection_shown = 0;
    // While one lives, the selected cover is shown once, when the last of them ends: patching
    // the table and selecting afterwards change the selection several times in one command,
    // and each showing reads the cover and its picture.
    class SelectionShownOnce {
    public:
        explicit SelectionShownOnce(MainWindow& window) : m_window(window) {
            ++m_window.selection_held;
        }
        ~SelectionShownOnce();
        SelectionShownOnce(const SelectionShownOnce&) = delete;
        SelectionShownOnce& operator=(const SelectionShownOnce&) = delete;

    private:
        MainWindow& m_window;
    };
    int selection_held = 0;
    bool selection_waiting = false;
    // The version of other programs' commits when the table was last read (see
    // table_behind_store).
    unsigned table_read_version = 0;
    // Shows every window's focused control.
    FocusRing* focus_ring = nullptr;
    // "元に戻しました: {what}" or "やり直しました: {what}" in the statistics row, until the next
    // change.
    OneLineLabel* undo_note_label = nullptr;

    // Whether the chosen filter header keeps each cover, decided once per filtering pass from
    // the cover's first value: a text header keeps a cover with a non-empty value, a number
    // header one whose value is a number with a non-zero whole part.
    struct RowFilter {
        CoverRows decisions; // 1: kept, 0: dropped; a cover without a value is dropped
        bool keeps(int64_t cover_id) const { return decisions.find(cover_id) == 1; }
    };

    void create_content_area();
    void create_control_area();
    void create_control_buttons(QHBoxLayout* buttons);
    QList<int> selected_rows() const;
    // The cover commands on the store objects of the moment.
    CollectionCommands cover_commands();
    // The filter's values of every cover, or of `covers` alone.
    std::optional<RowFilter> read_filter(const QString& choice,
                                         const std::vector<int64_t>* covers = nullptr) const;
    void apply_search_and_filter(const QString& search, const QString& choice);
    void create_main_content_area(QVBoxLayout* rows);
    void create_statistics_area();
    // Columns, filter choices, table and statistics after a change of the header catalogue;
    // fails with StoreError.
    void follow_header_catalog();
    void create_shortcuts();
    bool search_or_filter_active() const;
    void update_shown_count();
    CoverCells read_cells(const std::vector<TableHeader>& headers) const;

    // The patch after a change of a few covers (main_window_patch.cpp); fails with StoreError.
    void patch_covers(const CoverPatch& patch);
    std::optional<int> place_among_rows(int64_t cover_id);
    void reload_covers();
    bool table_behind_store();
    void show_collection_again(bool keep_selection);
    std::vector<int64_t> place_covers(const std::vector<int64_t>& covers,
                                      std::vector<int>& touched);
    void read_rows(const std::vector<int64_t>& covers);
    void decide_shown(const std::vector<int>& rows);
    // After a change of the header catalogue: a reload when the columns changed, else the
    // labels, the filter's choices, the rows it hides and the statistics; fails with StoreError.
    void follow_header_change();
    // The change is shown by the patch, or by a full load should the patch fail; never fails.
    void show_change(const CoverPatch& patch);
    void drop_hidden_selection();
    std::optional<int64_t> selected_cover_id() const;
    void select_cover(int64_t cover_id);
    void show_statistics(const Statistics& statistics);
    // Shows the cover's picture, or none, and names what is shown for a screen reader.
    void show_preview(std::optional<int64_t> cover_id, const std::optional<QString>& image_path);
    void focus_table_after_delete();
    // The cover's value of the system header "カバー名"; fails with StoreError.
    QString cover_name(int64_t cover_id) const;
    QLabel* make_stats_label();

    // The history (main_window_history.cpp).
    void create_history();
    void open_trash();
    void close_history();
    void on_history_applied(bool undone, const QString& what, const ChangeSummary& summary,
                            UndoHistory::Refresh refresh, std::optional<int64_t> focus);
    void select_first_shown(const std::vector<int64_t>& covers);
    int first_row_of(const std::vector<int64_t>& covers) const;
    void show_undo_note(const QString& note);
    // The editor's step recorded, and the saved cover shown (see edit_selected).
    void end_edit();
    void follow_edit(int64_t cover_id, const QString& old_picture, bool picture_saved);
    // "カバー「{name}」の{action}" for the first cover the change touched.
    QString cover_change_text(const ChangeSummary& summary, const QString& action) const;
    QString header_change_text(const ChangeSummary& summary) const;
};
