#pragma once
// The preview and choices of a CSV import.

#include "transfer/collection_csv.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

// The preview of a CSV import: the encoding and delimiter it is read with (detected, or chosen
// by the user, and read again at once on a change), the columns matched to headers, the unknown
// columns (each to become a new header or to be skipped), the first rows, and the number of
// covers to add beside the rows that cannot be. When the encoding cannot be detected, the first
// rows in each candidate encoding are shown for the user to choose. It writes nothing; on
// "インポート" it is accepted and import() holds what was chosen.
class CsvImportDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPreviewRows = 10;
    static constexpr int kCandidateLines = 3;

    CsvImportDialog(const QByteArray& bytes, const QString& csv_path,
                    const std::vector<TableHeader>& headers, QWidget* parent = nullptr);

    // The file as read in the chosen encoding, with the chosen use of every column; nothing
    // while it cannot be read or its encoding is undecided.
    const std::optional<CsvImport>& import() const { return m_import; }

    // The choice box of an unknown column, by its position in the file; null for a column
    // that matched.
    QComboBox* use_box(int column) const;

    // Selects an encoding in encoding_combo, which reads the file again.
    void choose_encoding(CsvEncoding encoding);

    QComboBox* encoding_combo = nullptr;
    QComboBox* delimiter_combo = nullptr;
    QLabel* candidate_label = nullptr;
    QTableWidget* candidate_table = nullptr; // shown only when the encoding is undecided
    QListWidget* matched_list = nullptr;
    QTableWidget* unknown_table = nullptr;
    QTableWidget* preview_table = nullptr;
    QLabel* count_label = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* import_button = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // Reads the file again in the encoding and with the delimiter chosen now.
    void reread();

private:
    void build_source_row(const QString& csv_path);
    void fill_candidates();
    void show_import();
    void fill_matched();
    void fill_unknown();
    void fill_preview();
    void update_count();
    void set_use(int column, ColumnUse use);
    void show_delimiter(CsvDelimiter delimiter);
    void fit_to_screen();

    QHBoxLayout* m_source_row = nullptr;
    QByteArray m_bytes;
    QString m_path;
    std::vector<TableHeader> m_headers;
    std::optional<CsvEncoding> m_detected;
    bool m_delimiter_chosen = false; // by the user; otherwise detected at each reading
    std::optional<CsvImport> m_import;
    std::vector<std::pair<int, QComboBox*>> m_use_boxes; // by column
};
