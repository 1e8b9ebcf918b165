#pragma once

#include "modules/thumbnail_cache.h"

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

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
    const QPixmap* drawn_before(const ThumbnailKey& file, const QSize& size) const;
    void remember(const ThumbnailKey& file, const QSize& size, const QPixmap& canvas);

    // The last pictures drawn, the latest first, each with the state of its file then: a cover
    // shown again (after an undo, or on going back to it) is not read and scaled again while its
    // file is as it was.
    struct Drawn {
        ThumbnailKey file;
        QSize size;
        QPixmap canvas;
    };
    static constexpr size_t kDrawnKept = 4;
    std::vector<Drawn> m_drawn;
};
