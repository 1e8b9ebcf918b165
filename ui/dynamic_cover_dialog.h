#pragma once
// The cover editor.

#include "modules/collection_commands.h"
#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QImage;
class QLabel;
class QMimeData;
class QPushButton;
class QVBoxLayout;

// The modal editor of one cover: one input per header of the catalogue, in header order
// (hidden headers too), and a picture chosen from a file. Saving writes the cover's values and
// picture through the cover commands, which create the cover first when the editor was opened
// without one and change the picture only after the values' transaction has committed.
class DynamicCoverDialog : public QDialog {
    Q_OBJECT
public:
    // Builds the inputs and, for an existing cover, loads it. A load that fails is reported at
    // once; exec() then ends rejected without showing the editor.
    DynamicCoverDialog(Database& db, HeaderManager& header_manager, ImageManager& image_manager,
                       std::optional<int64_t> cover_id, QWidget* parent = nullptr);

    int exec() override;

    void init_ui();
    void create_field_widgets(QVBoxLayout* layout);
    QWidget* create_input_widget(const TableHeader& header, QWidget* parent);
    void create_image_selection_area(QVBoxLayout* layout);
    void create_button_area(QVBoxLayout* layout);
    // Fills the inputs from the store; false (after the failure box) when the cover cannot be
    // shown.
    bool load_data();
    bool validate_fields();
    static QString get_widget_value(const QWidget* widget);
    QString get_cover_name();

    Database& db;
    HeaderManager& header_manager;
    ImageManager& image_manager;
    std::optional<int64_t> cover_id;
    std::optional<QString> stored_image_path; // the loaded cover's picture, when it has one
    std::optional<QString> new_image_path;    // the file chosen in this editor
    std::optional<QByteArray> pasted_picture; // a picture pasted or dropped as data, as PNG
    bool remove_stored_image = false; // "画像を削除" was pressed for the stored picture
    // A save of this editor stored a new picture or removed the stored one.
    bool picture_saved = false;
    std::vector<std::pair<int64_t, QWidget*>> field_widgets; // by header id, in header order
    QLabel* image_label = nullptr;
    QLabel* preview_label = nullptr;
    QPushButton* remove_image_button = nullptr;

signals:
    void data_updated();

public slots:
    void select_image();
    // Drops the chosen picture and, on save, the stored one.
    void remove_image();
    // Ctrl+V: a picture on the clipboard (a browser's "copy image"), or a picture file copied
    // in a file manager, becomes the cover's new picture; anything else is refused with a box.
    void paste_image();
    void save();

protected:
    // Ctrl+V in a text input with a picture on the clipboard, and drops on the preview.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill_input(QWidget* widget, const std::optional<QString>& value);
    void accept_pictures_from_outside();
    // Takes a picture that exists only as data, to be written as PNG on save; `source` says
    // where it came from on the path line. A null picture is refused, naming `subject`.
    bool take_picture_data(const QImage& image, const QString& source, const QString& subject);
    void refuse_picture(const QString& what, const QString& reason);
    void take_dropped(const QMimeData& data);
    bool check_number_inputs(const std::vector<TableHeader>& headers);
    // Takes a chosen file as the cover's new picture; refuses, with a box naming it, a file
    // that Qt cannot read as a picture, and the current picture stays.
    bool take_picture_file(const QString& path);
    // "画像: {what}" on the path line.
    void show_picture_line(const QString& what);
    void show_preview(const QString& path);
    void update_picture_controls();
    CoverEdit edited_cover();
    void take_saved_picture(const CoverSaved& saved);

    bool load_failed = false;
};
