// The preview and the choices of a CSV import.

#include "ui/csv_import_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Item data of the automatic entry in encoding_combo. The other entries carry a CsvEncoding cast
// to int, so this value must differ from all of those, or reread() would take that encoding for
// automatic detection.
constexpr int kAutomatic = -1;
constexpr int kSampleValues = 3;

QString use_text(ColumnUse use) {
    switch (use) {
    case ColumnUse::NewTextHeader:
        return QStringLiteral("新しいヘッダー（テキスト）として追加");
    case ColumnUse::NewNumberHeader:
        return QStringLiteral("新しいヘッダー（数値）として追加");
    default:
        return QStringLiteral("取り込まない");
    }
}

QLabel* section_label(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// Leaving out Qt::ItemIsEditable is what keeps the cells of unknown_table from being edited, since
// no edit triggers are switched off on that table. The item has no owner until setItem() hands it
// to a table.
QTableWidgetItem* read_only_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The first few values of a column, for the user to recognise it.
QString sample_values(const CsvImport& import, size_t column) {
    // A record may be shorter than the column's position, so the index is checked before the cell
    // is read. Blank cells are passed over, and simplified() folds line breaks into blanks so that
    // a sample stays on one line: cells "", " a\nb " and "c" give "a b、c". A column that is mostly
    // blank is searched to the last row.
    QStringList samples;
    for (const CsvRecord& row : import.rows) {
        const auto index = static_cast<qsizetype>(column);
        if (index < row.cells.size() && !row.cells[index].trimmed().isEmpty())
            samples << row.cells[index].simplified();
        if (samples.size() == kSampleValues)
            break;
    }
    return samples.join(QStringLiteral("、"));
}

// The first non-empty lines of a text, for recognising its encoding.
QString first_lines(const QString& text) {
    // Looks at no more than the first 4096 characters, so a large file is not split as a whole; a
    // line running past that point is cut there. The split ignores CSV quoting, so a quoted cell
    // with a line break counts as two lines.
    QStringList lines;
    for (const QString& line :
         text.left(4096).split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n")))) {
        if (line.trimmed().isEmpty())
            continue;
        lines << line;
        if (lines.size() == CsvImportDialog::kCandidateLines)
            break;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The order matters. build_source_row() comes first because it sets m_detected and makes both
// combo boxes, which the later steps read. All widgets must exist before reread(), which fills
// them, and fit_to_screen() needs fill_candidates() to have settled whether the candidate table is
// shown.
CsvImportDialog::CsvImportDialog(const QByteArray& bytes, const QString& csv_path,
                                 const std::vector<TableHeader>& headers, QWidget* parent)
    : QDialog(parent), m_bytes(bytes), m_path(csv_path), m_headers(headers) {
    setWindowTitle(QStringLiteral("CSVからインポート"));
    setMinimumSize(760, 620);

    auto* layout = new QVBoxLayout(this);
    build_source_row(csv_path);
    layout->addLayout(m_source_row);

    candidate_table = new QTableWidget(0, 2, this);
    candidate_table->setAccessibleName(QStringLiteral("文字コードの候補"));
    candidate_table->setHorizontalHeaderLabels(
        {QStringLiteral("文字コード"), QStringLiteral("先頭の行")});
    candidate_table->verticalHeader()->setVisible(false);
    candidate_table->horizontalHeader()->setStretchLastSection(true);
    candidate_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    candidate_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    candidate_table->setTabKeyNavigation(false); // Tab leaves the table for the next control
    // Lets eventFilter() see Enter before the dialog does, where it could press a button.
    candidate_table->installEventFilter(this);
    candidate_label = section_label(
        QStringLiteral("文字コードの候補（クリックかEnterで選びます）:"), candidate_table, this);
    layout->addWidget(candidate_label);
    layout->addWidget(candidate_table);
    // The row number serves as the index into csv_encoding_candidates(), which holds because
    // fill_candidates() adds one row per candidate in that order. Sorting the table would break
    // this.
    connect(candidate_table, &QTableWidget::cellClicked, this,
            [this](int row, int) { choose_encoding(csv_encoding_candidates().at(row)); });

    matched_list = new QListWidget(this);
    matched_list->setAccessibleName(QStringLiteral("ヘッダーと一致した列"));
    matched_list->setMaximumHeight(110);
    layout->addWidget(section_label(QStringLiteral("ヘッダーと一致した列:"), matched_list, this));
    layout->addWidget(matched_list);

    unknown_table = new QTableWidget(0, 3, this);
    unknown_table->setAccessibleName(QStringLiteral("ヘッダーにない列"));
    unknown_table->setHorizontalHeaderLabels(
        {QStringLiteral("列名"), QStringLiteral("値の例"), QStringLiteral("取り込み方")});
    unknown_table->verticalHeader()->setVisible(false);
    unknown_table->horizontalHeader()->setStretchLastSection(true);
    unknown_table->setMaximumHeight(150);
    // Tab goes on to the table's choice boxes and past them, never round its cells.
    unknown_table->setTabKeyNavigation(false);
    layout->addWidget(section_label(QStringLiteral("ヘッダーにない列:"), unknown_table, this));
    layout->addWidget(unknown_table);

    preview_table = new QTableWidget(this);
    preview_table->setAccessibleName(QStringLiteral("先頭の行"));
    preview_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview_table->setTabKeyNavigation(false);
    // The corner button between the headers selects every cell; it is a control of its own.
    for (QAbstractButton* corner : preview_table->findChildren<QAbstractButton*>())
        corner->setAccessibleName(QStringLiteral("すべて選択"));
    layout->addWidget(section_label(QStringLiteral("先頭の行（最大%1行）:").arg(kPreviewRows),
                                    preview_table, this));
    layout->addWidget(preview_table, 1);

    count_label = new QLabel(this);
    status_label = new QLabel(this);
    status_label->setWordWrap(true);
    layout->addWidget(count_label);
    layout->addWidget(status_label);

    auto* buttons = new QHBoxLayout();
    import_button = new QPushButton(QStringLiteral("インポート"), this);
    auto* cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    connect(import_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addStretch();
    buttons->addWidget(import_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    fill_candidates();
    reread();
    fit_to_screen();
    // Connected after the first reread(), so filling the boxes does not read the file again. A
    // change of the delimiter box counts as the user's choice from then on: the flag is not taken
    // back, and a later change of encoding keeps that delimiter.
    connect(encoding_combo, &QComboBox::currentIndexChanged, this, &CsvImportDialog::reread);
    connect(delimiter_combo, &QComboBox::currentIndexChanged, this, [this] {
        m_delimiter_chosen = true;
        reread();
    });
}

// The file's name, and the encoding and delimiter it is read with.
void CsvImportDialog::build_source_row(const QString& csv_path) {
    auto* row = new QHBoxLayout();
    auto* file_label = new QLabel(QStringLiteral("ファイル: %1").arg(csv_path), this);
    file_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file_label->setWordWrap(true);

    // Detected once, as the bytes do not change while the dialog lives; later readings in
    // automatic mode start from this result.
    m_detected = detect_csv_encoding(m_bytes);
    encoding_combo = new QComboBox(this);
    encoding_combo->setAccessibleName(QStringLiteral("文字コード"));
    // Added first, so it is the entry selected at the start. It is offered even when detection
    // failed; reread() then asks for a choice instead of reading.
    encoding_combo->addItem(
        m_detected ? QStringLiteral("自動判定（%1）").arg(csv_encoding_name(*m_detected))
                   : QStringLiteral("自動判定（判定できません）"),
        kAutomatic);
    for (const CsvEncoding encoding : csv_encodings())
        encoding_combo->addItem(csv_encoding_name(encoding), static_cast<int>(encoding));

    delimiter_combo = new QComboBox(this);
    delimiter_combo->setAccessibleName(QStringLiteral("区切り文字"));
    for (const CsvDelimiter delimiter : csv_delimiters())
        delimiter_combo->addItem(csv_delimiter_name(delimiter), static_cast<int>(delimiter));

    row->addWidget(file_label, 1);
    row->addWidget(section_label(QStringLiteral("文字コード:"), encoding_combo, this));
    row->addWidget(encoding_combo);
    row->addWidget(section_label(QStringLiteral("区切り文字:"), delimiter_combo, this));
    row->addWidget(delimiter_combo);
    m_source_row = row;
}

QComboBox* CsvImportDialog::use_box(int column) const {
    for (const auto& [index, box] : m_use_boxes)
        if (index == column)
            return box;
    return nullptr;
}

// Works through the combo box's change signal, so choosing the encoding already selected reads
// nothing again. The encoding must be one of csv_encodings(), since findData() gives -1 for others
// and that would leave the box without a selection.
void CsvImportDialog::choose_encoding(CsvEncoding encoding) {
    encoding_combo->setCurrentIndex(encoding_combo->findData(static_cast<int>(encoding)));
}

void CsvImportDialog::reread() {
    const int chosen = encoding_combo->currentData().toInt();
    std::optional<CsvEncoding> encoding;
    if (chosen != kAutomatic)
        encoding = static_cast<CsvEncoding>(chosen);
    std::optional<CsvDelimiter> delimiter;
    if (m_delimiter_chosen)
        delimiter = static_cast<CsvDelimiter>(delimiter_combo->currentData().toInt());
    // Dropped before the attempt, so a failed or undecided reading leaves no import from earlier
    // settings behind. The uses chosen for unknown columns go with it, and the new reading brings
    // its own.
    m_import.reset();
    status_label->clear();
    if (!encoding && !m_detected) {
        status_label->setText(undecided_encoding_message());
    } else {
        try {
            m_import = read_csv_import(m_bytes, encoding, m_path, m_headers, delimiter);
        } catch (const TransferError& error) {
            status_label->setText(
                QStringLiteral("このファイルは読み取れません: %1").arg(error.reason()));
        }
    }
    if (m_import && !m_delimiter_chosen)
        show_delimiter(m_import->delimiter);
    // Called without an import too, which empties the lists and disables the import button. The
    // message set above survives, because update_count() returns before it touches status_label in
    // that case.
    show_import();
}

// Shows the detected delimiter without taking it for the user's choice.
void CsvImportDialog::show_delimiter(CsvDelimiter delimiter) {
    // Without the blocker the change would run the delimiter box's handler, which marks the
    // delimiter as chosen and reads the file again.
    const QSignalBlocker quiet(delimiter_combo);
    delimiter_combo->setCurrentIndex(delimiter_combo->findData(static_cast<int>(delimiter)));
}

// The first lines of the file in each candidate encoding, while detection cannot decide.
void CsvImportDialog::fill_candidates() {
    candidate_label->setVisible(!m_detected);
    candidate_table->setVisible(!m_detected);
    if (m_detected)
        return;
    for (const CsvEncoding encoding : csv_encoding_candidates()) {
        const int row = candidate_table->rowCount();
        candidate_table->insertRow(row);
        QString name = csv_encoding_name(encoding);
        QString lines;
        // A candidate that cannot be decoded still gets its row, with the reason in place of the
        // lines, so that row numbers keep matching the candidate list.
        try {
            const DecodedCsv decoded = decode_csv(m_bytes, encoding);
            lines = first_lines(decoded.text);
            if (!decoded.undecodable.empty())
                name += QStringLiteral("\n（読めない文字 %1か所）").arg(decoded.undecodable.size());
        } catch (const TransferError& error) {
            lines = error.reason();
        }
        candidate_table->setItem(row, 0, read_only_item(name));
        candidate_table->setItem(row, 1, read_only_item(lines));
    }
    candidate_table->resizeColumnToContents(0);
    // Must come before the heights are added up below, as it sets the row heights that are summed.
    candidate_table->resizeRowsToContents();
    // Every candidate in sight at once, for comparing them.
    int height = candidate_table->horizontalHeader()->sizeHint().height() +
                 2 * candidate_table->frameWidth();
    for (int row = 0; row < candidate_table->rowCount(); ++row)
        height += candidate_table->rowHeight(row);
    candidate_table->setFixedHeight(height);
}

// Room for the rows and, when the encoding is undecided, for the candidates; never more than
// the screen has.
void CsvImportDialog::fit_to_screen() {
    // isVisibleTo() is asked because the dialog is not on screen yet, when isVisible() would still
    // be false. With 1366 x 728 available and the encoding undecided, 880 x 860 is bounded by 1326
    // x 648 and becomes 880 x 648. The minimum size is applied last and wins over the bound.
    QSize wanted(880, candidate_table->isVisibleTo(this) ? 860 : 700);
    if (const QScreen* shown_on = screen())
        wanted = wanted.boundedTo(shown_on->availableGeometry().size() - QSize(40, 80));
    resize(wanted.expandedTo(minimumSize()));
}

bool CsvImportDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == candidate_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // -1 while no cell is current; Enter then goes on to the dialog as usual.
        const int row = candidate_table->currentRow();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && row >= 0) {
            choose_encoding(csv_encoding_candidates().at(static_cast<size_t>(row)));
            return true; // a choice only: the same key must not go on to start the import
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CsvImportDialog::show_import() {
    fill_matched();
    fill_unknown();
    fill_preview();
    update_count();
}

void CsvImportDialog::fill_matched() {
    matched_list->clear();
    if (!m_import)
        return;
    for (const ImportColumn& column : m_import->columns) {
        if (column.use == ColumnUse::Header)
            matched_list->addItem(column.name);
        else if (column.use == ColumnUse::Pictures)
            matched_list->addItem(
                QStringLiteral("%1（画像ファイル。CSVファイルのある場所から探します）")
                    .arg(column.name));
    }
}

void CsvImportDialog::fill_unknown() {
    // Removing the rows also deletes the choice boxes set as their cell widgets, so m_use_boxes
    // must be emptied along with them or it would hold dangling pointers.
    unknown_table->setRowCount(0);
    m_use_boxes.clear();
    if (!m_import)
        return;
    for (size_t i = 0; i < m_import->columns.size(); ++i) {
        const ImportColumn& column = m_import->columns[i];
        if (column.use == ColumnUse::Header || column.use == ColumnUse::Pictures)
            continue;
        const int row = unknown_table->rowCount();
        unknown_table->insertRow(row);
        const QString name = column.name.isEmpty() ? QStringLiteral("（名前なし）") : column.name;
        unknown_table->setItem(row, 0, read_only_item(name));
        unknown_table->setItem(row, 1,
                               read_only_item(column.why_not_creatable.isEmpty()
                                                  ? sample_values(*m_import, i)
                                                  : column.why_not_creatable));
        auto* box = new QComboBox(unknown_table);
        box->setAccessibleName(QStringLiteral("「%1」列の取り込み方").arg(name));
        // A column that cannot become a header offers skipping alone, and its reason stands where
        // the samples would. The number choice needs every value to be numeric. column.use has to
        // be among the entries added here for the box to show it.
        if (column.why_not_creatable.isEmpty()) {
            box->addItem(use_text(ColumnUse::NewTextHeader),
                         static_cast<int>(ColumnUse::NewTextHeader));
            if (column.all_numbers)
                box->addItem(use_text(ColumnUse::NewNumberHeader),
                             static_cast<int>(ColumnUse::NewNumberHeader));
        }
        box->addItem(use_text(ColumnUse::Skip), static_cast<int>(ColumnUse::Skip));
        box->setCurrentIndex(box->findData(static_cast<int>(column.use)));
        // The position in the file, not the table row: if column 0 matched a header and column 1
        // did not, column 1 stands in row 0 but keeps index 1. The signal is connected after the
        // starting choice is set, so filling the table does not call set_use().
        const int index = static_cast<int>(i);
        connect(box, &QComboBox::currentIndexChanged, this, [this, box, index] {
            set_use(index, static_cast<ColumnUse>(box->currentData().toInt()));
        });
        unknown_table->setCellWidget(row, 2, box);
        m_use_boxes.emplace_back(index, box);
    }
    unknown_table->resizeColumnsToContents();
}

void CsvImportDialog::set_use(int column, ColumnUse use) {
    if (!m_import)
        return;
    // Stored in the import itself, so import() returns the choice directly. Only the counts are
    // renewed; rebuilding the table here would delete the box whose signal is being handled.
    m_import->columns[static_cast<size_t>(column)].use = use;
    update_count();
}

void CsvImportDialog::fill_preview() {
    preview_table->clear();
    preview_table->setRowCount(0);
    preview_table->setColumnCount(0);
    if (!m_import)
        return;
    QStringList labels;
    for (const ImportColumn& column : m_import->columns)
        labels << column.name;
    preview_table->setColumnCount(static_cast<int>(labels.size()));
    preview_table->setHorizontalHeaderLabels(labels);
    QStringList lines;
    const int rows = static_cast<int>(
        std::min<size_t>(m_import->rows.size(), static_cast<size_t>(kPreviewRows)));
    preview_table->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        const CsvRecord& record = m_import->rows[static_cast<size_t>(r)];
        lines << QStringLiteral("%1行目").arg(record.line);
        // Stops at the shorter of the two: with three columns, a record of two cells leaves the
        // last cell empty, and one of five shows its first three.
        for (int c = 0; c < labels.size() && c < record.cells.size(); ++c)
            preview_table->setItem(r, c, read_only_item(record.cells[c]));
    }
    preview_table->setVerticalHeaderLabels(lines);
}

void CsvImportDialog::update_count() {
    if (!m_import) {
        count_label->clear();
        import_button->setEnabled(false);
        return;
    }
    const std::vector<RowProblem> problems = check_import_rows(*m_import, m_headers);
    // Problems and records are matched by line number, so the rows to leave out are collected by
    // line.
    QSet<int> left_out;
    for (const RowProblem& problem : problems)
        left_out.insert(problem.line);
    int64_t pictures = 0;
    int64_t missing = 0;
    for (const CsvRecord& row : m_import->rows) {
        // Rows that will not be added are passed over, so the picture counts cover just the rows
        // that will. A missing picture is reported but does not hold back the import; a folder at
        // that path counts as missing.
        const QString source = picture_source(*m_import, row);
        if (source.isEmpty() || left_out.contains(row.line))
            continue;
        ++pictures;
        if (!QFileInfo(source).isFile())
            ++missing;
    }
    const int64_t covers = m_import->cover_count(left_out);
    // Parts with a count of zero are left out. For 12 covers, no problems, 5 pictures and 1 of
    // them missing, the text is "追加するカバー: 12件（画像の指定 5件、うち見つからない画像 1件）".
    QStringList details;
    if (!problems.empty())
        details << QStringLiteral("取り込めない行 %1行").arg(problems.size());
    if (pictures > 0)
        details << QStringLiteral("画像の指定 %1件").arg(pictures);
    if (missing > 0)
        details << QStringLiteral("うち見つからない画像 %1件").arg(missing);
    QString text = QStringLiteral("追加するカバー: %1件").arg(covers);
    if (!details.isEmpty())
        text += QStringLiteral("（%1）").arg(details.join(QStringLiteral("、")));
    count_label->setText(text);
    import_button->setEnabled(covers > 0);

    // Why nothing can be added, in words that name the cause.
    if (const auto unmatched = unmatched_columns_message(*m_import, m_headers))
        status_label->setText(*unmatched);
    else if (covers == 0 && !problems.empty())
        status_label->setText(QStringLiteral("取り込める行がありません。最初の行: %1行目: %2")
                                  .arg(problems.front().line)
                                  .arg(problems.front().reason));
    else
        status_label->clear();
}
