// The main window's part of the undo history: the trash and the history follow the open
// collection, the keys and the context menu entries, and what the window shows after a step.
#include "ui/main_window.h"

#include "modules/diagnostics.h"
#include "ui/cover_move_actions.h"
#include "ui/cover_patch.h"
#include "ui/image_preview.h"
#include "ui/main_window_gallery.h"
#include "ui/one_line_label.h"
#include "ui/sortable_table.h"
#include "ui/statistics_row.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

void MainWindow::create_history() {
    history->leave_own_undo_to(search_input);
    undo_note_label = new OneLineLabel(stats_row->label_holder());
    undo_note_label->setObjectName(QStringLiteral("undo_note"));
    undo_note_label->set_gives_way(true);
    undo_note_label->hide();
    stats_layout->addWidget(undo_note_label);
    // A picture put back or taken away again is a new picture to the gallery's thumbnails; the
    // preview knows a picture it drew before that was only moved back.
    connect(history, &UndoHistory::pictures_moved, this, [this](const QStringList& paths) {
        for (const QString& path : paths) {
            gallery->picture_changed(path);
            image_preview->picture_moved_back(path);
        }
    });
    connect(history, &UndoHistory::applied, this, &MainWindow::on_history_applied);
    connect(history, &UndoHistory::recorded, this, [this] { show_undo_note(QString()); });
    connect(history, &UndoHistory::refused, this, [this] {
        show_undo_note(QString());
        show_collection_again(true); // what the other program left, the selected cover kept
    });
}

// The trash of a killed run is emptied first; only then does this run's history begin.
void MainWindow::open_trash() {
    picture_trash = std::make_unique<PictureTrash>(db->conn());
    picture_trash->purge_all();
    image_manager->use_trash(picture_trash.get());
    history->set_store(&db->conn(), picture_trash.get());
}

// Before the collection closes: no step can be taken back any more, so the pictures waiting
// for one go for good.
void MainWindow::close_history() {
    if (history)
        history->set_store(nullptr, nullptr);
    if (!picture_trash)
        return;
    try {
        picture_trash->purge_all();
    } catch (const std::exception& error) {
        print_error_line(QString::fromUtf8(error.what()));
    }
}

void MainWindow::begin_change() {
    history->begin();
}

void MainWindow::end_change(const QString& what) {
    history->end([what](const ChangeSummary&) { return what; }, UndoHistory::Refresh::Headers);
}

void MainWindow::on_history_applied(bool undone, const QString& what, const ChangeSummary& summary,
                                    UndoHistory::Refresh refresh, std::optional<int64_t> focus) {
    const sql::Connection::VersionsHeld held(db->conn());
    const SelectionShownOnce shown_once(*this);
    const int shown_before = selection_shown;
    try {
        const int vacated =
            refresh == UndoHistory::Refresh::Covers
                ? first_row_of(undone ? summary.covers_inserted : summary.covers_deleted)
                : -1;
        switch (refresh) {
        case UndoHistory::Refresh::Headers:
            // A step of the data page (an import) brings covers: the table is loaded again.
            if (summary.cover_ids().empty())
                follow_header_change();
            else
                follow_header_catalog();
            break;
        case UndoHistory::Refresh::Order:
        case UndoHistory::Refresh::Covers:
            if (const auto patch = CoverPatch::from_summary(
                    summary, undone, refresh == UndoHistory::Refresh::Order, focus))
                show_change(*patch);
            else
                load_data();
            if (refresh == UndoHistory::Refresh::Covers)
                update_statistics();
            break;
        case UndoHistory::Refresh::Statistics:
            update_statistics();
            break;
        }
        // The cover the step touched, selected and in view. A header's values are no cover's
        // change: after a header step only a cover added, removed or moved is shown.
        std::vector<int64_t> covers = summary.cover_ids();
        if (refresh == UndoHistory::Refresh::Headers ||
            refresh == UndoHistory::Refresh::Statistics) {
            covers = summary.covers_inserted;
            covers.insert(covers.end(), summary.covers_deleted.begin(),
                          summary.covers_deleted.end());
            covers.insert(covers.end(), summary.covers_updated.begin(),
                          summary.covers_updated.end());
        }
        if (focus)
            covers.insert(covers.begin(), *focus);
        // A header step touches no cover, and a step that took its covers away leaves the
        // selected cover selected; when that was one of them, the row that takes the first
        // one's place is selected, as after a delete.
        if (first_row_of(covers) >= 0) {
            select_first_shown(covers);
        } else if (!covers.empty() && !table->selectionModel()->hasSelection() && vacated >= 0 &&
                   vacated < table->rowCount() && !table->isRowHidden(vacated)) {
            table->selectRow(vacated);
        }
        drop_hidden_selection();
        // A changed selection has shown its cover already. An unchanged one may show a picture
        // the step changed, unless the step moved covers only.
        if (selection_shown == shown_before && refresh != UndoHistory::Refresh::Order)
            on_selection_changed();
    } catch (const std::exception& error) {
        print_error_line(QString::fromUtf8(error.what()));
    }
    show_undo_note(
        (undone ? QStringLiteral("元に戻しました: ") : QStringLiteral("やり直しました: ")) + what);
}

void MainWindow::show_undo_note(const QString& note) {
    undo_note_label->setText(note);
    undo_note_label->setVisible(!note.isEmpty());
    stats_row->describe();
}

QString MainWindow::cover_change_text(const ChangeSummary& summary, const QString& action) const {
    const std::vector<int64_t> covers = summary.cover_ids();
    QString name;
    try {
        if (!covers.empty())
            name = cover_name(covers.front());
    } catch (const std::exception& error) {
        print_error_line(QString::fromUtf8(error.what()));
    }
    return QStringLiteral("カバー「%1」の%2").arg(name, action);
}

// A change of the header management dialog, named after what it did to which header.
QString MainWindow::header_change_text(const ChangeSummary& summary) const {
    using Op = ChangeSummary::Op;
    const auto named = [this](const ChangeSummary::HeaderRow& row, const QString& action) {
        QString name = row.old_name.value_or(row.new_name.value_or(QString()));
        try {
            for (const TableHeader& header :
                 name.isEmpty() ? header_manager->get_headers() : std::vector<TableHeader>{})
                if (header.id == row.id)
                    name = header.name;
        } catch (const std::exception& error) {
            print_error_line(QString::fromUtf8(error.what()));
        }
        return QStringLiteral("ヘッダー「%1」の%2").arg(name, action);
    };
    for (const auto& row : summary.headers)
        if (row.op == Op::Delete)
            return named(row, QStringLiteral("削除"));
    for (const auto& row : summary.headers)
        if (row.op == Op::Insert)
            return named(row, QStringLiteral("作成"));
    for (const auto& row : summary.headers)
        if (row.old_name || row.other_changed)
            return named(row, QStringLiteral("更新"));
    return QStringLiteral("ヘッダーの並べ替え");
}

// Selects the first of the covers, in their order, whose row is shown, and brings it into view.
// When the search or the filter hides all of them, the selection stays as it was: a hidden row
// selected would be dropped at once and leave the current row where nobody sees it.
void MainWindow::select_first_shown(const std::vector<int64_t>& covers) {
    for (const int64_t id : covers) {
        const int row = table->cover_model()->row_of(id);
        if (row < 0 || table->isRowHidden(row))
            continue;
        // A cover selected already (a moved one) stays so, and its preview with it.
        if (selected_rows() != QList<int>{row}) {
            table->clearSelection();
            table->selectRow(row);
        }
        gallery->shown_view()->scrollTo(table->model()->index(row, 0));
        return;
    }
}

// The first of the covers' rows in the table, or -1 when none has a row.
int MainWindow::first_row_of(const std::vector<int64_t>& covers) const {
    int first = -1;
    for (const int64_t id : covers)
        if (const int row = table->cover_model()->row_of(id); row >= 0)
            first = first < 0 ? row : std::min(first, row);
    return first;
}
