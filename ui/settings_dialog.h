#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

#include <memory>

class CollectionHost;
class QListWidget;
class QKeyEvent;
class QMouseEvent;
class QStackedWidget;

// The frameless settings window: the program's name, version and change history, and the
// データ page with backup, restore and CSV transfer of the collection.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `collection` is what the データ page works on; without one its commands are disabled.
    explicit SettingsDialog(QWidget* parent = nullptr, CollectionHost* collection = nullptr);

    static QString get_button_style();
    // The style of the boxes on the pages, with everything in them.
    static QString get_box_style();

    // Builds the change-history window, parented to this window, without running it.
    std::unique_ptr<QDialog> create_changelog_dialog();

    bool dragging = false;
    QPoint drag_position;
    QWidget* title_widget;
    QString base_path;
    QListWidget* category_list;
    QStackedWidget* stacked_widget;
    CollectionHost* collection_host;

public slots:
    void change_page(int index);
    void show_changelog();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* create_title_widget();
    QWidget* create_content_area();
    QWidget* create_general_page();
    QWidget* create_application_box();
    QWidget* create_update_box();
};
