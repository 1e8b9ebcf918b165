// The main window's commands on covers and headers: it asks (the delete question, the editor,
// the header dialog), calls the cover commands of the store, reports a failure in a box, and
// refreshes the table and statistics in the order the window keeps. Each command is recorded as
// one step of the undo history (main_window_history.cpp).

#include "ui/main_window.h"

#include "modules/diagnostics.h"
#include "ui/cover_patch.h"
#include "ui/dynamic_cover_dialog.h"
#include "ui/header_management_dialog.h"
#include "ui/main_window_gallery.h"
#include "ui/message_box.h"
#include "ui/sortable_table.h"
#include "ui/stats_settings_dialog.h"

void MainWindow::delete_selected() {
    const std::optional<int64_t> cover_id = selected_cover_id();
    if (!cover_id || *cover_id == 0)
        return;
    try {
        // Named, so that deleting from a long list shows which cover goes.
        const QString question = QStringLiteral("このカバーを削除してもよろしいですか？\n「%1」")
                                     .arg(cover_name(*cover_id));
        // No is the default: Return on the question keeps the cover.
        if (MessageBox::question(this, QStringLiteral("確認"), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) != QMessageBox::Yes)
            return;
        const QString what = QStringLiteral("カバー「%1」の削除").arg(cover_name(*cover_id));
        const QList<int> rows = selected_rows();
        // One read of the store for the command and all the window reads after it.
        const sql::Connection::VersionsHeld held(db->conn());
        const SelectionShownOnce shown_once(*this);
        CoverDeleted deleted;
        history->record([&](const ChangeSummary&) { return what; }, UndoHistory::Refresh::Covers,
                        [&] { deleted = cover_commands().delete_cover(*cover_id); });
        if (deleted.image_path && !deleted.image_path->isEmpty())
            gallery->picture_changed(*deleted.image_path);
        CoverPatch patch;
        patch.removed.push_back(deleted.cover_id);
        const int shown_before = selection_shown;
        show_change(patch);
        // The row that takes the deleted one's place is selected, as it was before, and shows
        // its cover's picture (not "No Image" for a cover that has one).
        if (!rows.isEmpty() && rows.first() < table->rowCount() &&
            !table->isRowHidden(rows.first()))
            table->selectRow(rows.first());
        update_statistics();
        if (selection_shown == shown_before)
            on_selection_changed();
        focus_table_after_delete();
    } catch (const std::exception& error) {
        MessageBox::critical(
            this, QStringLiteral("エラー"),
            QStringLiteral("削除中にエラーが発生しました: %1").arg(error_text(error)));
    }
}

void MainWindow::on_order_updated(int from_position, int to_position) {
    if (from_position == to_position)
        return;
    try {
        const sql::Connection::VersionsHeld held(db->conn());
        CoverMoved moved;
        history->record(
            [&](const ChangeSummary&) {
                return QStringLiteral("カバー「%1」の移動").arg(cover_name(moved.cover_id));
            },
            UndoHistory::Refresh::Order,
            [&] {
                moved = cover_commands().move_cover(from_position, to_position);
                history->focus_on(moved.cover_id);
            });
        // The store moves the cover at the position: when another program changed the order
        // since the table was read, that is not the row's cover, and the table is read again.
        if (table->cover_model()->cover_id(moved.from_position) == moved.cover_id) {
            CoverPatch patch;
            patch.moved = {moved.from_position, moved.to_position};
            show_change(patch);
        } else {
            reload_covers();
        }
        // The moved cover is the selected one, as the drop's row was; its picture shows. When
        // it was selected already, it shows already: a move changes no picture.
        const int row = table->cover_model()->row_of(moved.cover_id);
        if (row >= 0 && !table->isRowHidden(row) && !table->selectionModel()->isRowSelected(row))
            table->selectRow(row);
        drop_hidden_selection();
    } catch (const std::exception& error) {
        MessageBox::critical(
            this, QStringLiteral("エラー"),
            QStringLiteral("順序の更新中にエラーが発生しました: %1").arg(error_text(error)));
    }
}

CollectionCommands MainWindow::cover_commands() {
    return CollectionCommands(*db, *header_manager, *image_manager);
}

void MainWindow::show_add_dialog() {
    DynamicCoverDialog dialog(*db, *header_manager, *image_manager, std::nullopt, this);
    connect(&dialog, &DynamicCoverDialog::data_updated, this, &MainWindow::update_statistics);
    // What the editor saves, however often, is one step.
    history->begin();
    const int result = dialog.exec();
    const sql::Connection::VersionsHeld held(db->conn());
    history->end(
        [this](const ChangeSummary& change) {
            return cover_change_text(change, QStringLiteral("追加"));
        },
        UndoHistory::Refresh::Covers);
    // A cover the editor made shows even when a later step of its save failed and the editor
    // was cancelled.
    if (!dialog.cover_id ||
        (result != QDialog::Accepted && table->cover_model()->row_of(*dialog.cover_id) >= 0))
        return;
    CoverPatch patch;
    patch.placed.push_back(*dialog.cover_id);
    show_change(patch);
    update_statistics();
}

void MainWindow::edit_selected() {
    const std::optional<int64_t> cover_id = selected_cover_id();
    if (!cover_id || *cover_id == 0)
        return;
    const QString old_picture = gallery->picture_of(*cover_id);
    DynamicCoverDialog dialog(*db, *header_manager, *image_manager, *cover_id, this);
    // Followed as soon as the editor has saved, before the window is painted again: the table
    // shows the saved values in the first frame without the editor.
    bool followed = false;
    connect(&dialog, &DynamicCoverDialog::data_updated, this, [&] {
        const sql::Connection::VersionsHeld held(db->conn());
        update_statistics();
        followed = true;
        end_edit();
        follow_edit(*cover_id, old_picture, dialog.picture_saved);
    });
    history->begin();
    dialog.exec();
    if (!followed)
        end_edit(); // nothing was saved, or a save failed part-way
}

void MainWindow::end_edit() {
    history->end(
        [this](const ChangeSummary& change) {
            return cover_change_text(change, QStringLiteral("編集"));
        },
        UndoHistory::Refresh::Covers);
}

void MainWindow::follow_edit(int64_t cover_id, const QString& old_picture, bool picture_saved) {
    try {
        // A picture replaced under its old name is a new picture to the gallery.
        gallery->picture_changed(old_picture);
        CoverPatch patch;
        patch.changed.push_back(cover_id);
        show_change(patch);
        update_statistics();
        // A newly chosen or removed picture shows even when the selection did not change.
        if (picture_saved)
            if (const auto cover = db->get_cover(cover_id))
                show_preview(cover_id, cover->image_path);
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
}

void MainWindow::show_header_management() {
    HeaderManagementDialog dialog(*header_manager, this);
    // Each change the dialog reports is one step, recorded before the window follows it.
    const auto end_step = [this] {
        history->end([this](const ChangeSummary& change) { return header_change_text(change); },
                     UndoHistory::Refresh::Headers);
    };
    connect(&dialog, &HeaderManagementDialog::headers_updated, this, end_step);
    connect(&dialog, &HeaderManagementDialog::headers_updated, this,
            &MainWindow::on_headers_updated);
    connect(&dialog, &HeaderManagementDialog::headers_updated, history, &UndoHistory::begin);
    history->begin();
    dialog.exec();
    end_step();
}

// The dialog has stored the change already: a failure here is one of showing it, reported
// over the dialog.
void MainWindow::on_headers_updated() {
    try {
        follow_header_change();
    } catch (const std::exception& error) {
        auto* over = qobject_cast<QWidget*>(sender());
        MessageBox::critical(over != nullptr ? over : this, QStringLiteral("エラー"),
                             saved_but_not_shown_text(error_text(error)));
    }
}

void MainWindow::show_stats_settings() {
    StatsSettingsDialog dialog(*header_manager, this);
    history->begin();
    const int result = dialog.exec();
    const sql::Connection::VersionsHeld held(db->conn());
    history->end([](const ChangeSummary&) { return QStringLiteral("統計情報の設定"); },
                 UndoHistory::Refresh::Statistics);
    if (result == QDialog::Accepted)
        update_statistics();
}
