// After every kind of command, its undo and its redo, the main window shows what a window that
// loads the whole collection afresh shows: the same rows in the same order with the same cells,
// the same rows hidden by the search and the filter (also when the search runs again over the
// patched texts), the same statistics and count, and the gallery hiding what the table hides.

#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/custom_widgets.h"
#include "ui/dynamic_cover_dialog.h"
#include "ui/gallery_view.h"
#include "ui/header_management_dialog.h"
#include "ui/main_window_gallery.h"
#include "ui/message_box.h"

#include <QCheckBox>
#include <QImage>
#include <QListWidget>
#include <QtTest>

#include <functional>

namespace {

const QString kName = QStringLiteral("カバー名");
const QString kAuthor = QStringLiteral("作者名");
const QString kInUse = QStringLiteral("使用中");
const QString kNew = QStringLiteral("保管中 新品");
constexpr int kCovers = 240;

// What the window shows, by cover id rather than by row where a row could hide a difference.
struct Shown {
    QStringList labels;
    QStringList rows;   // id and every cell, in row order
    QStringList hidden; // ids of the hidden rows
    QStringList statistics;
    QString count;

    bool operator==(const Shown&) const = default;
};

QString id_of(const CoverTableModel& model, int row) {
    return QString::number(model.cover_id(row));
}

Shown shown(MainWindow& window) {
    const SortableTableWidget& table = *cover_table(window);
    const CoverTableModel& model = *table.cover_model();
    Shown seen;
    for (int column = 0; column < model.columnCount(); ++column)
        seen.labels << model.headerData(column, Qt::Horizontal).toString();
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells{id_of(model, row)};
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.index(row, column).data().toString();
        seen.rows << cells.join(QLatin1Char('|'));
        if (table.isRowHidden(row))
            seen.hidden << id_of(model, row);
    }
    for (int i = 0; i < window.stats_layout->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(window.stats_layout->itemAt(i)->widget()))
            if (!label->isHidden() && label != window.shown_count_label &&
                label->objectName() != QLatin1String("undo_note"))
                seen.statistics << label->text();
    if (window.shown_count_label && !window.shown_count_label->isHidden())
        seen.count = window.shown_count_label->text();
    return seen;
}

// Rows the gallery and the table disagree on, while the gallery is shown.
QStringList gallery_differences(MainWindow& window) {
    QStringList differences;
    const SortableTableWidget& table = *cover_table(window);
    for (int row = 0; row < table.model()->rowCount(); ++row)
        if (window.gallery->view->isRowHidden(row) != table.isRowHidden(row))
            differences << id_of(*table.cover_model(), row);
    return differences;
}

QString write_png(const QString& path, Qt::GlobalColor color) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path) ? path : QString();
}

// Names, authors, numbers that the filter keeps or not, a picture every tenth cover.
void fill(MainWindow& window, const QString& source) {
    for (int i = 0; i < kCovers; ++i) {
        const int64_t id = add_cover_with(
            window, {{kName, QStringLiteral("Cover %1").arg(i)},
                     {kAuthor, i % 3 ? QStringLiteral("山田") : QStringLiteral("Smith")},
                     {kInUse, QString::number(i % 4)},
                     {kNew, QString::number(i % 7)}});
        if (i % 10 == 0)
            window.db->update_cover(Cover{id, window.image_manager->save_image(
                                                  source, id, QStringLiteral("Cover %1").arg(i))});
    }
}

// A window on the collection, in one transaction.
std::unique_ptr<MainWindow> filled_window() {
    auto window = quiet_window();
    window->header_manager->update_filter_usage(header_id(*window, kInUse), true);
    const QString source = write_png(QStringLiteral("source.png"), Qt::blue);
    write_transaction(window->db->conn(), [&] { fill(*window, source); });
    StdoutCapture quiet;
    window->update_filter_combo();
    window->load_data();
    return window;
}

void select_row(MainWindow& window, int row) {
    cover_table(window)->clearSelection();
    cover_table(window)->selectRow(row);
}

// The editor of the selected cover (or a new one), with `fill` acting on it before it saves.
void through_editor(MainWindow& window, bool add,
                    const std::function<void(DynamicCoverDialog&)>& fill) {
    WhenOpened<DynamicCoverDialog> save([&](DynamicCoverDialog& dialog) {
        fill(dialog);
        dialog.save();
    });
    if (add)
        window.show_add_dialog();
    else
        window.edit_selected();
    QVERIFY(save.opened());
}

void set_input(DynamicCoverDialog& dialog, int64_t header, const QString& text) {
    for (const auto& [id, widget] : dialog.field_widgets)
        if (id == header) {
            if (auto* line = qobject_cast<QLineEdit*>(widget))
                line->setText(text);
            else if (auto* edit = widget->findChild<QLineEdit*>())
                edit->setText(text);
        }
}

// The header management dialog with the header chosen, `act` changing it.
void through_header_dialog(MainWindow& window, const QString& header,
                           const std::function<void(HeaderManagementDialog&)>& act) {
    WhenOpened<HeaderManagementDialog> change([&](HeaderManagementDialog& dialog) {
        for (int row = 0; row < dialog.header_list->count(); ++row)
            if (dialog.header_list->item(row)->text() == header)
                dialog.header_list->setCurrentRow(row);
        act(dialog);
        dialog.reject();
    });
    window.show_header_management();
    QVERIFY(change.opened());
}

using Command = std::function<void(MainWindow&)>;

void delete_row(MainWindow& window, int row) {
    select_row(window, row);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    window.delete_selected();
}

void add_one(MainWindow& window) {
    through_editor(window, true, [&](DynamicCoverDialog& dialog) {
        set_input(dialog, header_id(window, kName), QStringLiteral("Cover new 1"));
        set_input(dialog, header_id(window, kInUse), QStringLiteral("3"));
    });
}

void edit_one(MainWindow& window) {
    select_row(window, 12);
    through_editor(window, false, [&](DynamicCoverDialog& dialog) {
        set_input(dialog, header_id(window, kName), QStringLiteral("Renamed 1"));
        set_input(dialog, header_id(window, kInUse), QString()); // the filter drops it
        set_input(dialog, header_id(window, kNew), QStringLiteral("15800"));
    });
}

std::map<QString, Command> commands() {
    std::map<QString, Command> all;
    all[QStringLiteral("add")] = add_one;
    all[QStringLiteral("edit values")] = edit_one;
    all[QStringLiteral("edit: picture removed")] = [](MainWindow& window) {
        select_row(window, 30);
        through_editor(window, false, [](DynamicCoverDialog& dialog) { dialog.remove_image(); });
    };
    all[QStringLiteral("delete")] = [](MainWindow& window) { delete_row(window, 21); };
    all[QStringLiteral("delete the last")] = [](MainWindow& window) {
        delete_row(window, kCovers - 1);
    };
    all[QStringLiteral("move down")] = [](MainWindow& window) {
        select_row(window, 5);
        window.on_order_updated(5, 141);
    };
    all[QStringLiteral("move up to the start")] = [](MainWindow& window) {
        select_row(window, 77);
        window.on_order_updated(77, 0);
    };
    all[QStringLiteral("undo delete")] = [](MainWindow& window) {
        delete_row(window, 33);
        window.history->undo();
    };
    // Covers taken away before it leave the order's values past their places: the cover put
    // back is placed from a value off by as many.
    all[QStringLiteral("undo delete after deletes above")] = [](MainWindow& window) {
        for (int i = 0; i < 5; ++i)
            delete_row(window, 2);
        QCOMPARE(MessageBox::takeShown().size(), qsizetype{5}); // the questions, nothing else
        delete_row(window, 33);
        window.history->undo();
        window.history->undo();
    };
    all[QStringLiteral("redo delete")] = [](MainWindow& window) {
        delete_row(window, 33);
        window.history->undo();
        window.history->redo();
    };
    all[QStringLiteral("undo move")] = [](MainWindow& window) {
        window.on_order_updated(9, 200);
        window.history->undo();
    };
    all[QStringLiteral("redo move")] = [](MainWindow& window) {
        window.on_order_updated(150, 2);
        window.history->undo();
        window.history->redo();
    };
    all[QStringLiteral("undo edit")] = [](MainWindow& window) {
        edit_one(window);
        window.history->undo();
    };
    all[QStringLiteral("undo add")] = [](MainWindow& window) {
        add_one(window);
        window.history->undo();
    };
    all[QStringLiteral("header renamed")] = [](MainWindow& window) {
        through_header_dialog(window, kAuthor, [](HeaderManagementDialog& dialog) {
            dialog.name_input->setText(QStringLiteral("作家"));
            dialog.update_btn->click();
        });
    };
    all[QStringLiteral("statistics flag off")] = [](MainWindow& window) {
        through_header_dialog(window, kInUse, [](HeaderManagementDialog& dialog) {
            dialog.stats_check->setChecked(false);
        });
    };
    all[QStringLiteral("filter flag of the chosen header off")] = [](MainWindow& window) {
        through_header_dialog(window, kInUse, [](HeaderManagementDialog& dialog) {
            dialog.filter_check->setChecked(false);
        });
    };
    all[QStringLiteral("undo filter flag")] = [](MainWindow& window) {
        through_header_dialog(window, kNew, [](HeaderManagementDialog& dialog) {
            dialog.filter_check->setChecked(true);
        });
        window.history->undo();
    };
    all[QStringLiteral("header hidden (a reload)")] = [](MainWindow& window) {
        through_header_dialog(window, kAuthor, [](HeaderManagementDialog& dialog) {
            dialog.visibility_check->setChecked(false);
        });
    };
    return all;
}

} // namespace

class TestPatchMatchesReload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { MessageBox::setAnsweringMode(true); }
    void init() {
        m_dir.begin();
        MessageBox::takeShown();
    }
    void cleanup() { m_dir.end(); }

    void sameAsAFreshLoad_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<bool>("gallery");
        for (const auto& [name, command] : commands()) {
            const QByteArray row = name.toUtf8();
            QTest::newRow((row + " / plain").constData()) << name << QString() << false << false;
            QTest::newRow((row + " / search").constData())
                << name << QStringLiteral("1") << false << false;
            QTest::newRow((row + " / filter, gallery").constData())
                << name << QString() << true << true;
            QTest::newRow((row + " / both").constData())
                << name << QStringLiteral("smith") << true << false;
        }
    }

    void sameAsAFreshLoad() {
        QFETCH(QString, command);
        QFETCH(QString, search);
        QFETCH(bool, filtered);
        QFETCH(bool, gallery);
        auto window = filled_window();
        const auto narrow = [&](MainWindow& shown_window) {
            StdoutCapture quiet;
            search_box(shown_window)->setText(search);
            filter_box(shown_window)->setCurrentText(filtered ? kInUse : QStringLiteral("すべて"));
        };
        narrow(*window);
        if (gallery)
            window->gallery->show_gallery(true);
        {
            StdoutCapture quiet;
            commands().at(command)(*window);
        }
        QVERIFY(MessageBox::takeShown().size() <= 1); // the delete question at most
        const Shown patched = shown(*window);
        // A cover the change hid is not left selected behind the search or the filter.
        for (const QModelIndex& index : cover_table(*window)->selectionModel()->selectedRows())
            QVERIFY(!cover_table(*window)->isRowHidden(index.row()));
        if (gallery)
            QCOMPARE(gallery_differences(*window), QStringList());

        std::unique_ptr<MainWindow> fresh = quiet_window();
        narrow(*fresh);
        const Shown loaded = shown(*fresh);
        QCOMPARE(patched.labels, loaded.labels);
        QCOMPARE(patched.rows, loaded.rows);
        QCOMPARE(patched.hidden, loaded.hidden);
        QCOMPARE(patched.statistics, loaded.statistics);
        QCOMPARE(patched.count, loaded.count);

        // The search run again over the patched rows' texts finds what it finds in fresh ones.
        {
            StdoutCapture quiet;
            window->filter_data();
        }
        QCOMPARE(shown(*window).hidden, loaded.hidden);
    }

    // Another program reordered the covers since the table was read: the store moves the cover
    // at the position, and the window then shows the store's order, not its own old one.
    void aMoveOnAStaleTableShowsTheStore() {
        auto window = filled_window();
        const int64_t fourth = cover_table(*window)->cover_model()->cover_id(3);
        window->db->conn().exec("UPDATE covers SET display_order = -1 WHERE id = " +
                                std::to_string(fourth));
        {
            StdoutCapture quiet;
            window->on_order_updated(0, 5);
        }
        std::unique_ptr<MainWindow> fresh = quiet_window();
        QCOMPARE(shown(*window).rows, shown(*fresh).rows);
    }

    // Another program changed a cover the command does not touch, and swapped two others:
    // after the command the window shows the file as it is, not its own old rows.
    void anotherProgramsChangeShowsAfterTheNextCommand_data() {
        QTest::addColumn<QString>("command");
        for (const char* command : {"edit values", "delete", "move down", "undo delete",
                                    "redo move", "add", "header renamed"})
            QTest::newRow(command) << QString::fromUtf8(command);
    }

    void anotherProgramsChangeShowsAfterTheNextCommand() {
        QFETCH(QString, command);
        auto window = filled_window();
        {
            sql::Connection other(Database::kDatabasePath, sql::OPEN_READWRITE);
            other.exec("UPDATE cover_fields SET value = value || ' (outside)' "
                       "WHERE cover_id = (SELECT id FROM covers ORDER BY display_order, id "
                       "LIMIT 1 OFFSET 230)");
            other.exec("UPDATE covers SET display_order = 470 - display_order "
                       "WHERE display_order IN (233, 237)");
        }
        {
            StdoutCapture quiet;
            commands().at(command)(*window);
        }
        std::unique_ptr<MainWindow> fresh = quiet_window();
        QCOMPARE(shown(*window).rows, shown(*fresh).rows);
        QCOMPARE(shown(*window).statistics, shown(*fresh).statistics);
    }

    // A column brought back (shown again, or its hiding undone) is selected with its row.
    void aColumnShownAgainIsSelectedWithItsRow() {
        auto window = filled_window();
        select_row(*window, 5);
        const QString cover = id_of(*cover_table(*window)->cover_model(), 5);
        {
            StdoutCapture quiet;
            commands().at(QStringLiteral("header hidden (a reload)"))(*window);
            window->history->undo();
        }
        const QModelIndexList rows = cover_table(*window)->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(id_of(*cover_table(*window)->cover_model(), rows.first().row()), cover);
        const QAbstractItemModel& model = *cover_table(*window)->model();
        for (int column = 0; column < model.columnCount(); ++column)
            QVERIFY2(cover_table(*window)->selectionModel()->isSelected(
                         model.index(rows.first().row(), column)),
                     qPrintable(model.headerData(column, Qt::Horizontal).toString()));
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestPatchMatchesReload)
#include "test_patch_matches_reload.moc"
