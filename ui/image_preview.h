#pragma once

#include "modules/thumbnail_cache.h"

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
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
    // The picture at `path` was moved back into place by the program (an undo putting it back
    // from the trash): when it is the very file drawn before, as it was, that drawing stays good.
    void picture_moved_back(const QString& path);
    // Forgets the drawings kept for showing a picture again, as a new window has none: for
    // measuring a picture's first showing.
    void forget_drawn() { m_drawn.clear(); }

    std::optional<QString> current_image_path;
    QLabel* image_label;
    QLabel* no_image_label;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_no_image();
    // A picture file as it is now: its path, size and modification time, where the system
    // keeps it (a file written anew under the same name, as most programs save, is another) and
    // when its status last changed, which any write moves on and nobody can set back.
    struct FileState {
        ThumbnailKey key;
        std::pair<quint64, quint64> place{0, 0}; // device and inode where the system has them
        qint64 changed_ns = 0;                   // likewise
        bool operator==(const FileState&) const = default;
    };
    static std::optional<FileState> state_of(const QString& path);
    const QPixmap* drawn_before(const FileState& file, const QSize& size) const;
    void remember(const FileState& file, const QSize& size, const QPixmap& canvas);

    // The last pictures drawn, the latest first, each with the state of its file then: a cover
    // shown again (after an undo, or on going back to it) is not read and scaled again while its
    // file is as it was.
    struct Drawn {
        FileState file;
        QSize size;
        QPixmap canvas;
    };
    static constexpr size_t kDrawnKept = 4;
    std::vector<Drawn> m_drawn;
};
