// Undo and redo through the real main window: every command of the windows taken back with
// Ctrl+Z and made again with Ctrl+Shift+Z and Ctrl+Y, compared with the whole store and the
// picture files; the context menu entries, the note in the statistics row, the search box's own
// undo, refusals, the history limit and the trash at the end.

#include "store_dump.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/cover_move_actions.h"
#include "ui/custom_widgets.h"
#include "ui/file_dialog.h"
#include "ui/header_management_dialog.h"
#include "ui/message_box.h"
#include "ui/sortable_table.h"
#include "ui/stats_settings_dialog.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QtTest>

#include <functional>
#include <map>

namespace {

const QString kName = QStringLiteral("カバー名");
const QString kInUse = QStringLiteral("使用中");

QString write_png(const QString& path, Qt::GlobalColor color) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path) ? path : QString();
}

int trash_size() {
    return static_cast<int>(QDir(QString::fromLatin1(PictureTrash::kTrashDir))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

// The store without the column widths, which the table saves as it lays out its columns and
// which no change takes back.
QStringList dump(MainWindow& window) {
    QStringList lines = dump_store(window.db->conn());
    lines.removeIf(
        [](const QString& line) { return line.startsWith(QStringLiteral("row settings ")); });
    return lines;
}

// A shown, active window with covers A, B (with a picture) and C.
std::unique_ptr<MainWindow> shown_window() {
    auto window = quiet_window();
    std::map<QString, int64_t> ids;
    for (const char* name : {"A", "B", "C"})
        ids[QString::fromLatin1(name)] =
            add_cover_with(*window, {{kName, QString::fromLatin1(name)}, {kInUse, text("1")}});
    const int64_t b = ids[QStringLiteral("B")];
    const QString source = write_png(QStringLiteral("b-source.png"), Qt::red);
    window->db->update_cover(
        Cover{b, window->image_manager->save_image(source, b, QStringLiteral("B"))});
    quiet_reload(*window);
    window->resize(1280, 760);
    window->show();
    if (!QTest::qWaitForWindowActive(window.get()))
        return nullptr;
    cover_table(*window)->setFocus();
    cover_table(*window)->selectRow(1);
    return window;
}

// The names of the selected covers, top to bottom.
QStringList selected_names(const MainWindow& window) {
    QStringList names;
    for (const int row : selected_rows(*cover_table(window)))
        names << column_texts(*cover_table(window), 0).at(row);
    return names;
}

// Only warnings and errors: the questions and reports of the commands are part of them.
std::vector<MessageBox::Shown> complaints() {
    std::vector<MessageBox::Shown> found;
    for (const MessageBox::Shown& box : MessageBox::takeShown())
        if (box.icon == QMessageBox::Warning || box.icon == QMessageBox::Critical)
            found.push_back(box);
    return found;
}

// Keys as a user types them: into the control that has them, in the active main window (a
// dialog or menu that just closed gives the window back first).
void key(MainWindow& window, QKeyCombination combination) {
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    StdoutCapture quiet;
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                           : cover_table(window),
                    combination.key(), combination.keyboardModifiers());
}

int row_of(const HeaderManagementDialog& dialog, const QString& name) {
    for (int row = 0; row < dialog.header_list->count(); ++row)
        if (dialog.header_list->item(row)->text() == name)
            return row;
    return -1;
}

// One change in the header management dialog on the header 使用中, then the dialog closes.
void in_header_dialog(MainWindow& window, const std::function<void(HeaderManagementDialog&)>& act) {
    WhenOpened<HeaderManagementDialog> change([&](HeaderManagementDialog& dialog) {
        dialog.header_list->setCurrentRow(row_of(dialog, kInUse));
        act(dialog);
        dialog.reject();
    });
    StdoutCapture quiet;
    window.show_header_management();
    QVERIFY(change.opened());
}

// Opens the cover editor with the keys, names the cover, chooses a new picture and saves.
void save_in_editor(MainWindow& window, QKeyCombination keys, const QString& name,
                    const QString& picture) {
    FileDialog::setNextFileName(picture);
    WhenOpened<DynamicCoverDialog> editor([&](DynamicCoverDialog& dialog) {
        set_named(dialog, kName, name);
        dialog.select_image();
        dialog.save();
    });
    key(window, keys);
    QVERIFY(editor.opened());
}

using Command = std::function<void(MainWindow&)>;

const std::map<QString, std::pair<Command, QString>>& commands() {
    static const std::map<QString, std::pair<Command, QString>> all = {
        {text("add cover"),
         {[](MainWindow& w) {
              save_in_editor(w, QKeyCombination(Qt::ControlModifier, Qt::Key_N), text("Mint"),
                             write_png(text("new.png"), Qt::green));
          },
          text("カバー「Mint」の追加")}},
        {text("edit cover"),
         {[](MainWindow& w) {
              save_in_editor(w, QKeyCombination(Qt::NoModifier, Qt::Key_Return), text("B2"),
                             write_png(text("other.png"), Qt::blue));
          },
          text("カバー「B2」の編集")}},
        {text("delete cover"),
         {[](MainWindow& w) {
              MessageBox::setNextAnswer(QMessageBox::Yes);
              key(w, QKeyCombination(Qt::NoModifier, Qt::Key_Delete));
          },
          text("カバー「B」の削除")}},
        {text("move cover"),
         {[](MainWindow& w) { key(w, QKeyCombination(Qt::ControlModifier, Qt::Key_Down)); },
          text("カバー「B」の移動")}},
        {text("create header"),
         {[](MainWindow& w) {
              in_header_dialog(w, [](HeaderManagementDialog& dialog) {
                  dialog.start_new_header();
                  dialog.name_input->setText(QStringLiteral("重さ"));
                  dialog.create_header();
              });
          },
          text("ヘッダー「重さ」の作成")}},
        {text("update header"),
         {[](MainWindow& w) {
              in_header_dialog(w, [](HeaderManagementDialog& dialog) {
                  dialog.name_input->setText(QStringLiteral("使用数"));
                  dialog.update_header();
              });
          },
          text("ヘッダー「使用中」の更新")}},
        {text("delete header"),
         {[](MainWindow& w) {
              MessageBox::setNextAnswer(QMessageBox::Yes);
              in_header_dialog(w,
                               [](HeaderManagementDialog& dialog) { dialog.delete_btn->click(); });
          },
          text("ヘッダー「使用中」の削除")}},
        {text("set header flag"),
         {[](MainWindow& w) {
              in_header_dialog(
                  w, [](HeaderManagementDialog& dialog) { dialog.filter_check->click(); });
          },
          text("ヘッダー「使用中」の更新")}},
        {text("reorder headers"),
         {[](MainWindow& w) {
              in_header_dialog(w, [](HeaderManagementDialog& dialog) {
                  dialog.on_item_moved(dialog.header_list->currentItem(), 3, 1);
              });
          },
          text("ヘッダーの並べ替え")}},
        {text("statistics selection"),
         {[](MainWindow& w) {
              WhenOpened<StatsSettingsDialog> choose([](StatsSettingsDialog& dialog) {
                  dialog.deselect_all();
                  dialog.save();
              });
              StdoutCapture quiet;
              w.show_stats_settings();
              QVERIFY(choose.opened());
          },
          text("統計情報の設定")}},
    };
    return all;
}

QString note(MainWindow& window) {
    auto* label = window.findChild<QLabel*>(QStringLiteral("undo_note"));
    return label != nullptr && !label->isHidden() ? label->text() : QString();
}

// Opens the table's context menu on the current row, as a right click there does.
bool with_current_row_menu(MainWindow& window, const std::function<void(QMenu&)>& act) {
    const int row = cover_table(window)->currentIndex().isValid()
                        ? cover_table(window)->currentIndex().row()
                        : 0;
    return with_row_menu(
        window,
        cover_table(window)->visualRect(cover_table(window)->model()->index(row, 0)).center(), act);
}

QAction* entry_starting(const QMenu& menu, const QString& start) {
    for (QAction* action : menu.actions())
        if (action->text().startsWith(start))
            return action;
    return nullptr;
}

} // namespace

class TestUndoHistory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        MessageBox::setAnsweringMode(true);
        FileDialog::setAnsweringMode(true);
    }
    void init() {
        m_dir.begin();
        MessageBox::takeShown();
    }
    void cleanup() { m_dir.end(); }

    void everyCommandByKeys_data();
    void everyCommandByKeys();
    void contextMenuNamesTheSteps();
    void menuShowsAnAmpersandAsTyped();
    void menuElidesALongName();
    void menuEntriesReachableEveryTime();
    void searchBoxKeepsItsOwnUndo();
    void refusedAfterAnotherProgramsWrite();
    void limitDropsTheOldestStepAndItsPicture();
    void noKeysWhileADialogIsOpen();
    void reopeningAndClosingEmptyHistoryAndTrash();

private:
    PerCaseWorkingDir m_dir;
};

void TestUndoHistory::everyCommandByKeys_data() {
    QTest::addColumn<QString>("command");
    for (const auto& [name, command] : commands())
        QTest::newRow(qPrintable(name)) << name;
}

void TestUndoHistory::everyCommandByKeys() {
    QFETCH(QString, command);
    const auto& [run, what] = commands().at(command);
    auto window = shown_window();
    QVERIFY(window);
    const QStringList before = dump(*window);
    run(*window);
    QVERIFY(complaints().empty());
    const QStringList after = dump(*window);
    const QStringList selected_after = selected_names(*window);
    QVERIFY(before != after);
    QCOMPARE(window->history->undo_action()->text(), QStringLiteral("元に戻す: ") + what);
    QVERIFY(!window->history->redo_action()->isEnabled());

    cover_table(*window)->setFocus();
    const struct {
        QKeyCombination keys;
        bool undone;
    } steps[] = {{QKeyCombination(Qt::ControlModifier, Qt::Key_Z), true},
                 {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z), false},
                 {QKeyCombination(Qt::ControlModifier, Qt::Key_Z), true},
                 {QKeyCombination(Qt::ControlModifier, Qt::Key_Y), false}};
    for (const auto& step : steps) {
        key(*window, step.keys);
        QVERIFY(complaints().empty());
        QCOMPARE(dump(*window), step.undone ? before : after);
        // Made again, the step leaves the selection its command left (an add made again
        // selects the cover it brings back, as a step selects the cover it touched). Taken
        // back first, an add leaves the cover that was selected.
        if (!step.undone && command != text("add cover"))
            QCOMPARE(selected_names(*window), selected_after);
        if (&step == &steps[0] && command == text("add cover"))
            QCOMPARE(selected_names(*window), selected_after);
        QCOMPARE(note(*window), (step.undone ? QStringLiteral("元に戻しました: ")
                                             : QStringLiteral("やり直しました: ")) +
                                    what);
        QCOMPARE(window->history->undo_action()->isEnabled(), !step.undone);
        QCOMPARE(window->history->redo_action()->isEnabled(), step.undone);
        // A trash that nothing waits in is gone, whichever way the last picture left it.
        if (trash_size() == 0)
            QVERIFY(!QFileInfo::exists(QString::fromLatin1(PictureTrash::kTrashDir)));
        // A move touches its neighbours' places too; the moved cover is the one selected.
        if (command == text("move cover")) {
            const QList<int> rows = selected_rows(*cover_table(*window));
            QCOMPARE(rows.size(), 1);
            QCOMPARE(column_texts(*cover_table(*window), 0).at(rows.first()), QStringLiteral("B"));
        }
    }
    // The table shows the store, and the cover the step touched is selected where it has one.
    QCOMPARE(cover_table(*window)->rowCount(),
             static_cast<int>(window->db->get_total_cover_count()));
}

// A cover named "R&D" is named so in the menu: its "&" is no shortcut key.
void TestUndoHistory::menuShowsAnAmpersandAsTyped() {
    auto window = shown_window();
    QVERIFY(window);
    const int64_t first = cover_table(*window)->cover_model()->cover_id(0);
    window->header_manager->set_field_value(first, header_id(*window, kName),
                                            QStringLiteral("R&D"));
    quiet_reload(*window);
    cover_table(*window)->selectRow(0);
    cover_table(*window)->setFocus();
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_End));
    QString undo_text;
    QVERIFY(with_current_row_menu(*window, [&](QMenu& menu) {
        undo_text = entry_starting(menu, QStringLiteral("元に戻す"))->text();
    }));
    QCOMPARE(undo_text, QStringLiteral("元に戻す: カバー「R&&D」の移動"));
    QCOMPARE(QKeySequence::mnemonic(undo_text), QKeySequence());
    QVERIFY(note(*window).isEmpty()); // the note is shown after an undo only
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
    QCOMPARE(note(*window), QStringLiteral("元に戻しました: カバー「R&D」の移動"));
}

// A long name is elided in the menu's entries, which stay within the screen, and shown whole
// in the note.
void TestUndoHistory::menuElidesALongName() {
    auto window = shown_window();
    QVERIFY(window);
    const QString name = QString(QStringLiteral("長い名前")).repeated(40) + QString(60, u'Z');
    const int64_t first = cover_table(*window)->cover_model()->cover_id(0);
    window->header_manager->set_field_value(first, header_id(*window, kName), name);
    quiet_reload(*window);
    cover_table(*window)->selectRow(0);
    cover_table(*window)->setFocus();
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_End));
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
    QString undo_text;
    QString redo_text;
    int menu_width = 0;
    QVERIFY(with_current_row_menu(*window, [&](QMenu& menu) {
        undo_text = entry_starting(menu, QStringLiteral("元に戻す"))->text();
        redo_text = entry_starting(menu, QStringLiteral("やり直す"))->text();
        menu_width = menu.sizeHint().width();
    }));
    QCOMPARE(undo_text, QStringLiteral("元に戻す"));
    QVERIFY2(redo_text.startsWith(QStringLiteral("やり直す: カバー「長い名前")),
             qPrintable(redo_text));
    QVERIFY2(redo_text.endsWith(QStringLiteral("ZZ」の移動")), qPrintable(redo_text));
    QVERIFY2(redo_text.contains(QChar(0x2026)), qPrintable(redo_text));
    QVERIFY2(menu_width < 1024, qPrintable(QString::number(menu_width))); // a small screen's width
    QCOMPARE(note(*window), QStringLiteral("元に戻しました: カバー「%1」の移動").arg(name));
}

// Every entry of the menu is a child of that menu for a screen reader, in every showing: the
// accessibility layer keeps an entry's item by its action, so an action shared by menus that are
// made for one showing each was found under the first, destroyed, menu from then on.
void TestUndoHistory::menuEntriesReachableEveryTime() {
    auto window = shown_window();
    QVERIFY(window);
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_End));
    for (int showing = 1; showing <= 2; ++showing) {
        QStringList unreachable;
        QVERIFY(with_current_row_menu(*window, [&](QMenu& menu) {
            QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&menu);
            QVERIFY(list != nullptr);
            QCOMPARE(list->childCount(), static_cast<int>(menu.actions().size()));
            for (int i = 0; i < list->childCount(); ++i) {
                QAccessibleInterface* entry = list->child(i);
                if (entry == nullptr || entry->parent() == nullptr ||
                    entry->parent()->object() != &menu)
                    unreachable << menu.actions().at(i)->text();
            }
        }));
        QVERIFY2(
            unreachable.isEmpty(),
            qPrintable(QStringLiteral("showing %1: %2").arg(showing).arg(unreachable.join(u'|'))));
    }
}

void TestUndoHistory::contextMenuNamesTheSteps() {
    auto window = shown_window();
    QVERIFY(window);
    QString undo_text;
    QString redo_text;
    bool undo_on = true;
    QVERIFY(with_current_row_menu(*window, [&](QMenu& menu) {
        undo_text = entry_starting(menu, QStringLiteral("元に戻す"))->text();
        undo_on = entry_starting(menu, QStringLiteral("元に戻す"))->isEnabled();
    }));
    QCOMPARE(undo_text, QStringLiteral("元に戻す"));
    QVERIFY(!undo_on);

    const QStringList before = dump(*window);
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_End)); // B to the end
    const QStringList after = dump(*window);
    QVERIFY(with_current_row_menu(*window, [&](QMenu& menu) {
        QAction* undo = entry_starting(menu, QStringLiteral("元に戻す"));
        undo_text = undo->text();
        undo_on = undo->isEnabled();
        QVERIFY(!entry_starting(menu, QStringLiteral("やり直す"))->isEnabled());
        StdoutCapture quiet;
        undo->trigger();
    }));
    QCOMPARE(undo_text, QStringLiteral("元に戻す: カバー「B」の移動"));
    QVERIFY(undo_on);
    QCOMPARE(dump(*window), before);
    QCOMPARE(cell(*cover_table(*window), selected_rows(*cover_table(*window)).value(0, -1), 0),
             QStringLiteral("B"));

    QVERIFY(with_current_row_menu(*window, [&](QMenu& menu) {
        QAction* redo = entry_starting(menu, QStringLiteral("やり直す"));
        redo_text = redo->text();
        StdoutCapture quiet;
        redo->trigger();
    }));
    QCOMPARE(redo_text, QStringLiteral("やり直す: カバー「B」の移動"));
    QCOMPARE(dump(*window), after);
    QCOMPARE(note(*window), QStringLiteral("やり直しました: カバー「B」の移動"));

    // The next change ends the note.
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_Home));
    QCOMPARE(note(*window), QString());
}

void TestUndoHistory::searchBoxKeepsItsOwnUndo() {
    auto window = shown_window();
    QVERIFY(window);
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_Down));
    const QStringList moved = dump(*window);

    // With text it can take back, the search box takes Ctrl+Z itself.
    search_box(*window)->setFocus();
    QTest::keyClicks(search_box(*window), QStringLiteral("zz"));
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
    QCOMPARE(search_box(*window)->text(), QString());
    QCOMPARE(dump(*window), moved);
    QVERIFY(window->history->undo_action()->isEnabled());

    // With nothing of its own left, Ctrl+Z takes back the change of the collection.
    while (search_box(*window)->isUndoAvailable())
        search_box(*window)->undo();
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
    QVERIFY(dump(*window) != moved);
    QVERIFY(!window->history->undo_action()->isEnabled());
}

void TestUndoHistory::refusedAfterAnotherProgramsWrite() {
    auto window = shown_window();
    QVERIFY(window);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    key(*window, QKeyCombination(Qt::NoModifier, Qt::Key_Delete));
    QCOMPARE(trash_size(), 1);
    MessageBox::takeShown();
    {
        sql::Connection other(Database::kDatabasePath, sql::OPEN_READWRITE);
        other.exec("UPDATE table_headers SET is_visible = 0 WHERE name = '生地'");
    }
    const QStringList selected = selected_names(*window);
    QCOMPARE(selected.size(), 1);
    const QStringList now = dump(*window);
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
    const auto shown = MessageBox::takeShown();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].icon, QMessageBox::Warning);
    QCOMPARE(shown[0].title, QStringLiteral("操作エラー"));
    QVERIFY(shown[0].text.startsWith(QStringLiteral("元に戻せません: カバー「B」の削除")));
    QVERIFY(shown[0].text.contains(QStringLiteral("別のプログラム")));
    QCOMPARE(dump(*window), now); // nothing taken back
    QVERIFY(!window->history->undo_action()->isEnabled());
    QVERIFY(!window->history->redo_action()->isEnabled());
    QCOMPARE(trash_size(), 0); // no step needs the picture any more
    QVERIFY(!column_labels(*cover_table(*window)).contains(QStringLiteral("生地")));
    QCOMPARE(selected_names(*window), selected); // the table read again keeps its place
}

void TestUndoHistory::limitDropsTheOldestStepAndItsPicture() {
    auto window = shown_window();
    QVERIFY(window);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    key(*window, QKeyCombination(Qt::NoModifier, Qt::Key_Delete));
    QCOMPARE(trash_size(), 1);
    StdoutCapture quiet;
    for (int move = 1; move < UndoHistory::kLimit; ++move)
        window->on_order_updated(move % 2, 1 - move % 2);
    QCOMPARE(window->history->stack().count(), UndoHistory::kLimit);
    QCOMPARE(trash_size(), 1); // the delete is still the oldest step
    window->on_order_updated(0, 1);
    QCOMPARE(window->history->stack().count(), UndoHistory::kLimit);
    QCOMPARE(trash_size(), 0);
    for (int step = 0; step < window->history->stack().count(); ++step)
        QVERIFY(window->history->stack().text(step).endsWith(QStringLiteral("の移動")));
}

void TestUndoHistory::noKeysWhileADialogIsOpen() {
    auto window = shown_window();
    QVERIFY(window);
    key(*window, QKeyCombination(Qt::ControlModifier, Qt::Key_Down));
    const QStringList moved = dump(*window);
    WhenOpened<StatsSettingsDialog> open([&](StatsSettingsDialog& dialog) {
        QTest::keyClick(&dialog, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(&dialog, Qt::Key_Y, Qt::ControlModifier);
        dialog.reject();
    });
    StdoutCapture quiet;
    window->show_stats_settings();
    QVERIFY(open.opened());
    QCOMPARE(dump(*window), moved);
    QCOMPARE(window->history->undo_action()->text(), QStringLiteral("元に戻す: カバー「B」の移動"));
}

void TestUndoHistory::reopeningAndClosingEmptyHistoryAndTrash() {
    auto window = shown_window();
    QVERIFY(window);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    key(*window, QKeyCombination(Qt::NoModifier, Qt::Key_Delete));
    QCOMPARE(trash_size(), 1);
    {
        StdoutCapture quiet;
        window->close_collection();
        window->open_collection();
    }
    QVERIFY(!window->history->undo_action()->isEnabled());
    QCOMPARE(trash_size(), 0);

    MessageBox::setNextAnswer(QMessageBox::Yes);
    cover_table(*window)->selectRow(0);
    cover_table(*window)->setFocus();
    key(*window, QKeyCombination(Qt::NoModifier, Qt::Key_Delete));
    QVERIFY(window->history->undo_action()->isEnabled());
    StdoutCapture quiet;
    window->close();
    QCOMPARE(trash_size(), 0);
}

QTEST_MAIN(TestUndoHistory)
#include "test_undo_history.moc"
