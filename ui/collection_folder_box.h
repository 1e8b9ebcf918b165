#pragma once
// The データ page's first box: where the collection lives, in one line, and a button that opens
// that folder in the desktop's file manager.

#include <QWidget>

class QLineEdit;
class QPushButton;

class CollectionFolderBox : public QWidget {
    Q_OBJECT
public:
    explicit CollectionFolderBox(QWidget* parent = nullptr);

    // The collection's folder: data/ of the working directory, as an absolute path.
    static QString collection_folder();

    QLineEdit* folder_line = nullptr;
    QPushButton* open_button = nullptr;

public slots:
    void open_folder();
};
