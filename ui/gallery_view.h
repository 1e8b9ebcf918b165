#pragma once
// The gallery: the covers as a grid of pictures with their names, over the cover table's own
// model and selection, so the selection, the order and the rows a search hides are one truth.
// Reordering works as in the table: the view starts its drags itself, marks where the cover will
// land with an upright bar before that place, and at a drop tells its owner, which stores the
// new order and reloads. Thumbnails come from the thumbnail service, asked only for the covers
// on screen and the page beyond.

#include <QDropEvent>
#include <QListView>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class CoverTableModel;
class QTableView;
class ThumbnailService;

class GalleryView : public QListView {
    Q_OBJECT
public:
    using OrderUpdatedCallback = std::function<void(int from_row, int to_row)>;

    // What the gallery shows of a cover beside its place in the order.
    struct CoverLook {
        QString name;
        QString image_path; // empty: no picture
    };

    static constexpr int kMinThumbnailSize = 96;
    static constexpr int kMaxThumbnailSize = 320;

    GalleryView(ThumbnailService& thumbnails, QWidget* parent = nullptr);

    // Shows the table's rows: its model and its selection.
    void show_rows_of(QTableView& table);
    CoverTableModel* cover_model() const;

    // Reads one cover's look from the store; nothing when it cannot. Looks are read only for
    // the covers the gallery shows or asks thumbnails for, and kept until forget_covers.
    using CoverReader = std::function<std::optional<CoverLook>(int64_t cover_id)>;
    // `names_shown`: the model's column shown (modelColumn) holds the names.
    void set_cover_reader(CoverReader reader, bool names_shown);
    // The covers were reloaded: their looks are read again when next needed.
    void forget_covers();
    // These covers changed: their looks are read again when next needed.
    void forget_covers(const std::vector<int64_t>& covers);
    // The look of the cover at the row; nothing for a row without a cover.
    const CoverLook* cover_at(int row) const;
    // The cover's full name at the row.
    QString name_at(int row) const;

    // The side of the square each picture is drawn in.
    void set_thumbnail_size(int size);
    int thumbnail_size() const { return m_thumbnail_size; }
    // The size thumbnails are made at: the drawn size rounded up to a step, so that moving the
    // slider does not make a new set of thumbnails for every pixel.
    int thumbnail_edge() const;

    // Hides the rows the table hides (a search or filter).
    void follow_hidden_rows(const QTableView& table);
    // The same for some rows only.
    void follow_hidden_rows(const QTableView& table, const std::vector<int>& rows);

    // The shown rows on screen, then those of the page below and above, in order; what the
    // thumbnail service is asked for.
    std::vector<int> wanted_rows() const;
    // Lays the items out and asks for the thumbnails on screen at once, without waiting for a
    // first paint: for a gallery just shown.
    void want_thumbnails_now();
    ThumbnailService& thumbnails() const { return m_thumbnails; }

    void set_order_updated_callback(OrderUpdatedCallback callback);
    void show_drop_indicator(int row);
    void hide_drop_indicator();
    void clearDragState();

    std::optional<QPoint> drag_start_position;
    bool is_dragging = false;
    std::optional<int> dragged_row;
    int drop_indicator_row = -1;
    bool drop_indicator_visible = false;
    QTimer* drop_indicator_timer;

signals:
    // A right click on a cover (now the selected one), or the menu key or Shift+F10: the menu
    // opens at `global_pos`.
    void menu_requested(const QPoint& global_pos, bool by_keyboard);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

    // The widget a drag came from; Qt knows it only while one of its own drags runs.
    virtual const QObject* drag_source(const QDropEvent* event) const { return event->source(); }

private:
    void start_drag();
    bool accepts(const QDropEvent* event) const;
    int last_row() const;
    void set_dragged_tint(int row, bool on);
    // Asks the service for what is on screen, once the current events are handled.
    void schedule_wants();
    void send_wants();
    int first_row_near(int y) const;

    ThumbnailService& m_thumbnails;
    CoverReader m_read_cover;
    mutable std::unordered_map<int64_t, CoverLook> m_covers; // read so far
    bool m_names_shown = false;
    int m_thumbnail_size = 160;
    OrderUpdatedCallback m_order_updated;
    bool m_wants_scheduled = false;
};
