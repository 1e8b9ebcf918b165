#pragma once

#include <QPoint>
#include <QWidget>

class CollectionHost;
class QLabel;
class QMouseEvent;
class QPushButton;

// The own title bar of a frameless window: title text, settings, minimise and close buttons.
// Dragging it with the left button moves the window it was made for.
class CustomTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit CustomTitleBar(QWidget* window);

    QLabel* title_label;
    QPushButton* settings_btn;
    QPushButton* minimize_btn;
    QPushButton* close_btn;
    // Handed to the settings window for its データ page; the main window sets it.
    CollectionHost* collection_host = nullptr;
    bool draggable = true;
    bool dragging = false;
    QPoint drag_position;

public slots:
    void show_settings();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPushButton* make_icon_button(const QString& icon, const QString& hover_background,
                                  const QString& accessible_name);

    QWidget* const controlled_window;
};
