#pragma once
// The main window's second view of the collection: the buttons "一覧" and "ギャラリー" that switch
// between the cover table and the gallery, the slider "サムネイルの大きさ", the gallery itself with
// its keys, and the remembering of the view and the size in the settings table. The gallery
// shows the table's model and selection; the window tells this part when the rows were reloaded
// or filtered and when a picture was replaced or removed.

#include "ui/cover_move_actions.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class GalleryView;
class MainWindow;
class QAbstractItemView;
class QAction;
class QPoint;
class QPushButton;
class QSlider;
class QTimer;
class QVBoxLayout;
class QWidget;
class ThumbnailService;

class MainWindowGallery : public QObject {
    Q_OBJECT
public:
    // Settings keys of the view last used ("table" or "gallery") and of the thumbnail size.
    static constexpr const char* kViewKey = "main_view";
    static constexpr const char* kSizeKey = "gallery_thumbnail_size";

    explicit MainWindowGallery(MainWindow& window);

    // The view buttons and the slider, for the control row.
    QWidget* make_switch(QWidget* parent);
    // The gallery beside the table in the table's container, then the view last used.
    void add_view(QVBoxLayout* table_layout);

    // The window's hooks.
    void rows_reloaded();
    void rows_filtered();
    // Some rows were patched: the covers' looks are read again, the rows follow the table's
    // hidden rows.
    void rows_patched(const std::vector<int64_t>& changed, const std::vector<int>& rows);
    // The picture of a cover as stored now; empty when it has none or it cannot be read.
    QString picture_of(int64_t cover_id) const;
    void picture_changed(const QString& image_path);
    void collection_replaced();

    bool gallery_shown() const;
    // The view the user works in now: the gallery or the table.
    QAbstractItemView* shown_view() const;
    void show_gallery(bool on);
    // Writes the view and the size now when a write is still waiting (before the collection
    // closes).
    void save_pending_settings();

    QPushButton* table_button = nullptr;
    QPushButton* gallery_button = nullptr;
    QSlider* size_slider = nullptr;
    GalleryView* view = nullptr;
    ThumbnailService* thumbnails = nullptr;

private:
    void create_keys();
    void show_menu(const QPoint& global_pos, bool by_keyboard);
    void restore_settings();
    void save_settings_later();
    void save_settings_now();
    void on_size_changed(int size);
    // Gives the gallery its way to read a cover's picture (and name, when its column is hidden)
    // from the store as it is now; fails with StoreError.
    void use_covers_as_stored();
    // The picture of every cover as stored now; empty when they cannot be read.
    std::vector<QString> stored_pictures() const;
    void remove_stale_thumbnails();

    MainWindow& m_window;
    bool m_restoring = false;
    QTimer* m_save_timer = nullptr;
    // The gallery's move actions, in the menu's order.
    std::vector<std::pair<CoverMoveActions::Move, QAction*>> m_move_actions;
};
