#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QResizeEvent;

// The panel beside the cover table that shows one picture, scaled to its image area.
class ImagePreviewWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int FIXED_HEIGHT = 500;

    explicit ImagePreviewWidget(QWidget* parent = nullptr);

    // Shows the picture in the file at image_path; null, blank or unreadable shows "No Image".
    void set_image(const std::optional<QString>& image_path = std::nullopt);

    std::optional<QString> current_image_path;
    QLabel* image_label;
    QLabel* no_image_label;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_no_image();
};
