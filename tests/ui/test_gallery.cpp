// The gallery of the main window: the switch between table and gallery and its memory, one
// search, filter and selection for both, the keys and the double-click, reordering by drag and
// by keys with the table's rules, thumbnails and placeholders, and a thumbnail cache that the
// backup and the integrity pass leave alone.

#include "keyboard_support.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "modules/database_integrity.h"
#include "transfer/collection_backup.h"
#include "transfer/zip_archive.h"
#include "ui/cover_table_model.h"
#include "ui/gallery_view.h"
#include "ui/image_preview.h"
#include "ui/main_window_gallery.h"
#include "ui/message_box.h"
#include "ui/sortable_table.h"
#include "ui/thumbnail_service.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <optional>

namespace {

// Header text of the name column. add_cover_with and header_id look the column up by this text, so
// it must match the stored header exactly.
const QString kName = QStringLiteral("カバー名");

// Offscreen, Qt's drag loop returns at once and knows no source; this gallery takes a drag
// event as coming from itself.
class DrivenGallery : public GalleryView {
public:
    using GalleryView::GalleryView;

protected:
    // Ignores the event on purpose. The drag events dragReorder builds by hand belong to no
    // running QDrag, so QDropEvent::source() would be null and the gallery could not tell its own
    // drag from a foreign one.
    const QObject* drag_source(const QDropEvent*) const override { return this; }
};

// Reads the order back from the table, not from the gallery, so a move made in the gallery counts
// only once it has reached the rows both share. Column 0 has to be the name column; with
// one-letter names the joined list reads as "BAC".
QStringList names_in_order(MainWindow& window) {
    return column_texts(*cover_table(window), 0);
}

// The editor that the trigger opens, cancelled at once; nothing when none opens.
std::optional<int64_t> editor_opened_by(const std::function<void()>& trigger) {
    // Declared before the timer and so destroyed after it: the timer's callback writes here by
    // reference and cannot fire once this is gone.
    std::optional<int64_t> opened;
    // A modal dialog can hold trigger() in its own event loop, so the code after the call may not
    // run while the dialog is open. The timer ticks inside that loop too, and that is where the
    // dialog is found and closed.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<DynamicCoverDialog*>(QApplication::activeModalWidget())) {
            // An editor without a cover id is recorded as 0, which keeps it apart from the empty
            // optional that means no editor opened at all.
            opened = dialog->cover_id.value_or(0);
            // Rejecting ends the dialog's loop and lets trigger() return; nothing is saved.
            dialog->reject();
        }
    });
    watch.start();
    StdoutCapture quiet;
    trigger();
    // Leaves room for several 10 ms ticks after the trigger, so a dialog that opens just after
    // trigger() has returned is still seen and closed.
    QTest::qWait(60);
    return opened;
}

// Fills one opaque colour, so a later pixel test can compare with exactly that colour. Relative
// paths land in the case's own working directory, and missing folders are made first because
// QImage::save does not create them. A failed check ends this helper alone: the case is marked
// failed, but the caller goes on.
void write_png(const QString& path, const QColor& colour, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(image.save(path, "PNG"));
}

// Brings the window up in the order later steps rely on: shown, made active so that setFocus takes
// effect, exposed so that items have a layout, and only then switched by the button a user would
// press.
void show_gallery(MainWindow& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StdoutCapture quiet;
    window.gallery->gallery_button->click();
}

// The gallery shown with the keys on the cover at the row.
GalleryView& gallery_with_keys_on(MainWindow& window, int row) {
    // Focus and current index are both needed: the key goes to the view, and the view applies it
    // to its current cover. The index uses modelColumn() because the list shows a single column of
    // the table's model. The returned reference belongs to the window and is valid as long as the
    // window lives.
    show_gallery(window);
    GalleryView& view = *window.gallery->view;
    view.setFocus();
    view.setCurrentIndex(view.model()->index(row, view.modelColumn()));
    return view;
}

// Takes a row of the model as it stands now. After a move or a delete the same row can give
// another id, so fetch the id again after such a step.
int64_t cover_id_at(MainWindow& window, int row) {
    return cover_table(window)->cover_model()->cover_id(row);
}

// Writes to the store behind the window's back. The model and the gallery learn of the picture at
// the next quiet_reload, which the callers run before they show the gallery.
void set_picture(MainWindow& window, int row, const QString& path) {
    window.db->update_cover(Cover{cover_id_at(window, row), path});
}

} // namespace

// Every case runs in a fresh working directory, which holds the database, the pictures and the
// thumbnail cache under relative paths such as data/images. A case can open several windows one
// after the other on that directory to see what was stored. Message boxes are answered by the
// program and recorded, so that a case can queue an answer with setNextAnswer beforehand and read
// with takeShown what was asked.
class TestGallery : public QObject {
    Q_OBJECT
    PerCaseWorkingDir m_dir;

private slots:
    // Takes and drops what was recorded before, so a case that counts message boxes starts from
    // zero.
    void init() {
        m_dir.begin();
        MessageBox::setAnsweringMode(true);
        MessageBox::takeShown();
    }
    // Answering mode is global state, so it is put back after each case, together with the working
    // directory.
    void cleanup() {
        MessageBox::setAnsweringMode(false);
        m_dir.end();
    }

    // Three windows in turn share one store: the first picks the gallery and size 224, the second
    // must start that way and goes back to the table, the third must find the table stored. Each
    // is destroyed before the next one opens.
    void switchIsRememberedWithTheSize() {
        {
            auto window = window_with_covers({QStringLiteral("A"), QStringLiteral("B")});
            MainWindowGallery& gallery = *window->gallery;
            QCOMPARE(gallery.table_button->accessibleName(), QStringLiteral("一覧"));
            QCOMPARE(gallery.gallery_button->accessibleName(), QStringLiteral("ギャラリー"));
            QCOMPARE(gallery.size_slider->accessibleName(), QStringLiteral("サムネイルの大きさ"));
            QCOMPARE(gallery.size_slider->minimum(), 96);
            QCOMPARE(gallery.size_slider->maximum(), 320);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QVERIFY(cover_table(*window)->isVisible());
            QVERIFY(!gallery.view->isVisible());
            QVERIFY(!gallery.size_slider->isVisible());

            // A screen reader's toggle action does what a click does.
            gallery.gallery_button->toggle();
            QVERIFY(gallery.view->isVisible());
            QVERIFY(!cover_table(*window)->isVisible());
            QVERIFY(gallery.size_slider->isVisible());
            // Switching by toggle() has to uncheck the other button but leave it enabled, or there
            // would be no way back to the table.
            QVERIFY(gallery.table_button->isEnabled() && !gallery.table_button->isChecked());
            // The view takes the new size at once, while the setting follows later; hence a plain
            // compare for the view and a polling one for the store.
            gallery.size_slider->setValue(224);
            QCOMPARE(gallery.view->thumbnail_size(), 224);
            // Written once the user pauses.
            QTRY_COMPARE(window->state_manager->get_setting(MainWindowGallery::kViewKey),
                         std::optional<QString>(QStringLiteral("gallery")));
            // Compared without waiting, so the size has to be in the store by the time the view's
            // choice is.
            QCOMPARE(window->state_manager->get_setting(MainWindowGallery::kSizeKey),
                     std::optional<QString>(QStringLiteral("224")));
        }
        // No covers are added here: the two rows counted below come from the first window's store.
        auto window = quiet_window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->gallery->view->isVisible());
        QVERIFY(!cover_table(*window)->isVisible());
        QCOMPARE(window->gallery->size_slider->value(), 224);
        QCOMPARE(window->gallery->view->thumbnail_size(), 224);
        QCOMPARE(window->gallery->view->model()->rowCount(), 2);
        // Tab from the filter box stops at the view shown.
        QApplication::setActiveWindow(window.get());
        // The buttons share one Tab stop, held by the checked one. With the gallery restored,
        // focus must therefore land on the gallery button and not on the table button.
        filter_box(*window)->setFocus();
        QTest::keyClick(filter_box(*window), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->gallery->gallery_button);

        window->gallery->table_button->click();
        QVERIFY(cover_table(*window)->isVisible());
        QVERIFY(!window->gallery->size_slider->isVisible());
        // A choice not yet written is written when the window closes.
        window->close();
        // Destroys the window before the next one reads the setting. Because close() follows the
        // click directly, without a wait, the value read below can only be there if closing wrote
        // it.
        window.reset();
        auto reopened = quiet_window();
        QCOMPARE(reopened->state_manager->get_setting(MainWindowGallery::kViewKey),
                 std::optional<QString>(QStringLiteral("table")));
    }

    // The view buttons are one stop of Tab; the arrow keys switch between them.
    void arrowKeysSwitchTheView() {
        auto window = window_with_covers({QStringLiteral("A")});
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Focus starts on the checked button. Right and Left then have to do more than move the
        // check mark: the visibility checks show that the view itself changes with it.
        window->gallery->table_button->setFocus();
        QTest::keyClick(window->gallery->table_button, Qt::Key_Right);
        QVERIFY(window->gallery->gallery_button->isChecked());
        QVERIFY(window->gallery->view->isVisible());
        QTest::keyClick(window->gallery->gallery_button, Qt::Key_Left);
        QVERIFY(window->gallery->table_button->isChecked());
        QVERIFY(cover_table(*window)->isVisible());
    }

    // A stored size out of range or not a number leaves a size within the slider's range.
    void storedSizeIsKeptInRange() {
        {
            // Writes the setting directly, past the slider, which could not be set beyond its
            // maximum. The value matters when the next window starts: 9999 is cut to the maximum
            // of 320.
            auto window = quiet_window();
            window->state_manager->save_setting(MainWindowGallery::kSizeKey,
                                                QStringLiteral("9999"));
        }
        {
            auto window = quiet_window();
            QCOMPARE(window->gallery->view->thumbnail_size(), 320);
            window->state_manager->save_setting(MainWindowGallery::kSizeKey, QStringLiteral("big"));
        }
        // "big" does not parse as a number, so the view starts with 160, inside the range from 96
        // to 320.
        auto window = quiet_window();
        QCOMPARE(window->gallery->view->thumbnail_size(), 160);
    }

    void searchFilterAndSelectionAreShared() {
        // Rows 0 to 2 have no value under 使用中, and row 3, mango, has 1. The filter part below can
        // thus tell row 0 from row 3.
        auto window = window_with_covers(
            {QStringLiteral("apple"), QStringLiteral("banana"), QStringLiteral("cherry")});
        add_cover_with(*window, {{kName, QStringLiteral("mango")},
                                 {QStringLiteral("使用中"), QStringLiteral("1")}});
        // A header is offered as a filter once it is marked for that use, so the mark comes first,
        // then the rebuilt filter box, then the reload that brings mango in as row 3.
        window->header_manager->update_filter_usage(header_id(*window, QStringLiteral("使用中")),
                                                    true);
        window->update_filter_combo();
        quiet_reload(*window);
        show_gallery(*window);
        GalleryView& view = *window->gallery->view;
        // Compares the objects themselves. With one model and one selection model under both
        // views, a selection needs no copying from one to the other; hidden rows are state of each
        // view and do need it, which the loop below checks.
        QCOMPARE(view.model(), cover_table(*window)->model());
        QCOMPARE(view.selectionModel(), cover_table(*window)->selectionModel());

        // Upper case on purpose: the search ignores case. "AN" is found in banana and mango, so
        // rows 1 and 3 stay and rows 0 and 2 are hidden.
        search_box(*window)->setText(QStringLiteral("AN"));
        for (int row = 0; row < 4; ++row)
            QCOMPARE(view.isRowHidden(row), cover_table(*window)->isRowHidden(row));
        QVERIFY(view.isRowHidden(0) && !view.isRowHidden(1) && view.isRowHidden(2));
        // Reordering by drag is off while a search hides rows and comes back once the search is
        // cleared.
        QVERIFY(!view.dragEnabled());
        search_box(*window)->clear();
        QVERIFY(!view.isRowHidden(0) && view.dragEnabled());
        filter_box(*window)->setCurrentText(QStringLiteral("使用中"));
        QCOMPARE(view.isRowHidden(0), true);
        QCOMPARE(view.isRowHidden(3), false);
        // Shows every row again. Banana has no value under 使用中, and a hidden item would have no
        // rectangle for the click below.
        filter_box(*window)->setCurrentText(QStringLiteral("すべて"));

        // One selection: chosen in the gallery, the table, the buttons and the preview follow.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                          view.visualRect(view.model()->index(1, view.modelColumn())).center());
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>({1}));
        QVERIFY(edit_button(*window)->isEnabled() && delete_button(*window)->isEnabled());
        QVERIFY(preview_of(*window)->accessibleDescription().contains(QStringLiteral("banana")));
        // Switching there and back must leave the selection on row 1: changing the view is not a
        // new choice.
        window->gallery->table_button->click();
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>({1}));
        window->gallery->gallery_button->click();
        QVERIFY(view.selectionModel()->isRowSelected(1, QModelIndex()));
        // The item's text, for a screen reader and the tooltip, is the full name.
        QCOMPARE(view.model()->index(1, view.modelColumn()).data().toString(),
                 QStringLiteral("banana"));
    }

    void keysAndDoubleClick_data() {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("Return") << QStringLiteral("Return");
        QTest::newRow("Enter") << QStringLiteral("Enter");
        QTest::newRow("double-click") << QStringLiteral("double-click");
        QTest::newRow("Delete") << QStringLiteral("Delete");
    }

    // One body for four triggers. Three of them must open the editor for the cover in row 1;
    // Delete must ask one question and open nothing.
    void keysAndDoubleClick() {
        QFETCH(QString, trigger);
        auto window = window_with_covers({QStringLiteral("apple"), QStringLiteral("banana")});
        GalleryView& view = gallery_with_keys_on(*window, 1);
        // Worked out before the trigger runs, while the layout is known and the current cover is
        // the second one.
        const QPoint second = view.visualRect(view.currentIndex()).center();
        const std::optional<int64_t> opened = editor_opened_by([&] {
            if (trigger == QLatin1String("Return"))
                QTest::keyClick(&view, Qt::Key_Return);
            else if (trigger == QLatin1String("Enter"))
                QTest::keyClick(&view, Qt::Key_Enter);
            else if (trigger == QLatin1String("Delete"))
                QTest::keyClick(&view, Qt::Key_Delete);
            else {
                // A single click comes first, as with a real mouse, and the double-click lands on
                // the same point of the same item.
                QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, second);
                QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, second);
            }
        });
        const auto shown = MessageBox::takeShown();
        if (trigger == QLatin1String("Delete")) {
            // The queue of answers is empty here, so the question gets No. That one box names the
            // cover, and both rows remain.
            QVERIFY(!opened);
            QCOMPARE(shown.size(), size_t(1));
            QVERIFY(shown[0].text.contains(QStringLiteral("banana")));
            QCOMPARE(cover_table(*window)->rowCount(), 2); // answered No
        } else {
            // Compares with the id in row 1, so an editor opened for the wrong cover, or for none
            // (recorded as 0), fails as well.
            QCOMPARE(opened, std::optional<int64_t>(cover_id_at(*window, 1)));
            QCOMPARE(shown.size(), size_t(0));
        }
    }

    // The table's worked examples, dragged in the gallery and stored by the table's own call.
    void dragReorder_data() {
        // Moving down lands behind the target, moving up lands before it. Taking B (row 1) onto E
        // (row 4) gives A C D E B F with the bar after E; taking E onto B gives A E B C D F with
        // the bar before B. For the row with -1 the bar_after value is not read, because there is
        // no target item to measure from.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("onto"); // -1: beside the items, after the last
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("bar_after");
        QTest::newRow("1 onto 4") << 1 << 4 << QStringLiteral("ACDEBF") << true;
        QTest::newRow("4 onto 1") << 4 << 1 << QStringLiteral("AEBCDF") << false;
        QTest::newRow("1 after the last") << 1 << -1 << QStringLiteral("ACDEFB") << true;
        QTest::newRow("onto itself") << 2 << 2 << QStringLiteral("ABCDEF") << false;
    }

    void dragReorder() {
        QFETCH(int, from);
        QFETCH(int, onto);
        QFETCH(QString, order);
        QFETCH(bool, bar_after);
        QStringList names;
        for (const QChar letter : QStringLiteral("ABCDEF"))
            names << QString(letter);
        auto window = window_with_covers(names);
        // Declared before the view that is built on it, so it is destroyed after the view.
        ThumbnailService thumbnails;
        DrivenGallery view(thumbnails);
        // A second gallery over the window's own table: it shows the same rows, so a move stored
        // through the window can be read back from the table.
        view.show_rows_of(*cover_table(*window));
        view.set_thumbnail_size(96);
        // The way of a drop: the gallery works out the two rows, hands them to this callback, and
        // the window stores the move as it does for the table.
        view.set_order_updated_callback(
            [&](int from_row, int to_row) { window->on_order_updated(from_row, to_row); });
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const auto centre = [&](int row) {
            return view.visualRect(view.model()->index(row, 0)).center();
        };
        // Six 108 px items in a line of 900 px: beside the last one is free space.
        const QPoint target = onto >= 0 ? centre(onto) : QPoint(880, centre(5).y());
        QVERIFY(onto >= 0 || !view.indexAt(target).isValid());

        // Stays empty, so the row being moved cannot come from the mime data; the view has to
        // remember it in dragged_row.
        QMimeData mime;
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, centre(from));
        // A drag starts once the mouse has moved far enough with the button held. 20 px is beyond
        // Qt's default start distance of 10, and the event states the left button as held, which
        // the view needs to see.
        QMouseEvent move(QEvent::MouseMove, centre(from) + QPoint(20, 0),
                         view.viewport()->mapToGlobal(centre(from) + QPoint(20, 0)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
        // The drag loop has already returned here, yet the drag must still count as running, or
        // the drop events sent next would find no row to move.
        QVERIFY(view.is_dragging);
        QCOMPARE(view.dragged_row, std::optional<int>(from));
        // Sent before the move and the drop, in the order Qt delivers them. Acceptance here is
        // what allows a drop at all.
        QDragEnterEvent enter(target, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent over(target, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &over);
        if (onto >= 0) {
            QVERIFY(view.drop_indicator_visible);
            QCOMPARE(view.drop_indicator_row, onto);
            // The bar stands at the side of the target where the cover lands.
            const QImage shot = view.viewport()->grab().toImage();
            const QRect item = view.visualRect(view.model()->index(onto, 0));
            // QRect::right() is the last pixel inside the item, so right() + 1 is the first one
            // outside, just as left() - 1 is on the other side. Adding half the spacing puts the
            // sample in the middle of the gap where the bar is drawn.
            const int x = bar_after ? item.right() + view.spacing() / 2 + 1
                                    : item.left() - view.spacing() / 2 - 1;
            // Tests for a strong blue part and not for an exact colour, which is enough to tell
            // the bar from an empty gap.
            QCOMPARE(shot.pixelColor(x, item.center().y()).blue() > 150, true);
        }
        QDropEvent drop(target, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        {
            StdoutCapture quiet;
            QApplication::sendEvent(view.viewport(), &drop);
        }
        QCOMPARE(names_in_order(*window).join(QString()), order);
        // Holds for each row of the data, also for a drop onto itself that changes nothing: a
        // finished drag leaves neither the drag state nor the bar behind.
        QVERIFY(!view.is_dragging && !view.drop_indicator_visible);
    }

    void keyboardMovesFollowTheTableRules() {
        auto window =
            window_with_covers({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        // A is the cover being moved throughout. Ctrl+Right takes it from row 0 to row 1 (BAC),
        // and Ctrl+End takes it on to the end (BCA).
        GalleryView& view = gallery_with_keys_on(*window, 0);
        {
            StdoutCapture quiet;
            QTest::keyClick(&view, Qt::Key_Right, Qt::ControlModifier);
        }
        QCOMPARE(names_in_order(*window).join(QString()), QStringLiteral("BAC"));
        // The selection has to travel with the cover. Otherwise the next key would move B, now in
        // row 0, and not A.
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>({1}));
        {
            StdoutCapture quiet;
            QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
        }
        QCOMPARE(names_in_order(*window).join(QString()), QStringLiteral("BCA"));
        // While a search is active nothing moves, as in the table.
        search_box(*window)->setText(QStringLiteral("a"));
        view.setFocus();
        // The search "a" leaves A visible in row 2, so there is a cover that Ctrl+Home could move.
        // The unchanged order shows that the search blocks it, not a lack of anything to move.
        QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(names_in_order(*window).join(QString()), QStringLiteral("BCA"));
    }

    // Shift+F10 opens the table's menu on the selected cover: the moves it can make, undo and
    // redo (nothing to take back yet), and the statistics settings.
    void contextMenuOffersTheMoves() {
        auto window =
            window_with_covers({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        GalleryView& view = gallery_with_keys_on(*window, 0);
        QStringList offered;
        // Set up before the key is sent, because an open menu can hold the call until it closes.
        // The callback notes the entries first and then picks one, which closes the menu.
        WhenMenuOpen menu([&](QMenu& open) {
            for (QAction* action : open.actions())
                if (!action->isSeparator())
                    offered << action->text() +
                                   (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
            // The first usable entry, which the keyboard highlights: 下へ移動.
            QTest::keyClick(&open, Qt::Key_Return);
        });
        {
            StdoutCapture quiet;
            QTest::keyClick(&view, Qt::Key_F10, Qt::ShiftModifier);
        }
        QVERIFY(menu.ran());
        // A is in row 0 of three, so the two moves towards the top are off and the two towards the
        // end are on. Their order is checked along with their state.
        QCOMPARE(offered,
                 QStringList({QStringLiteral("上へ移動 (off)"), QStringLiteral("下へ移動"),
                              QStringLiteral("先頭へ移動 (off)"), QStringLiteral("末尾へ移動"),
                              QStringLiteral("元に戻す (off)"), QStringLiteral("やり直す (off)"),
                              QStringLiteral("統計情報の設定...")}));
        QCOMPARE(names_in_order(*window).join(QString()), QStringLiteral("BAC"));
    }

    void thumbnailsAndPlaceholders() {
        auto window = window_with_covers(
            {QStringLiteral("red"), QStringLiteral("broken"), QStringLiteral("none")});
        write_png(QStringLiteral("data/images/red.png"), Qt::red, 400, 400);
        QFile broken(QStringLiteral("data/images/broken.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // Begins like a PNG and goes on with text, so the file exists and looks right at its
        // start, but cannot be decoded.
        broken.write("\x89PNG\r\n\x1a\n damaged");
        broken.close();
        set_picture(*window, 0, QStringLiteral("data/images/red.png"));
        set_picture(*window, 1, QStringLiteral("data/images/broken.png"));
        quiet_reload(*window);
        show_gallery(*window);
        GalleryView& view = *window->gallery->view;
        ThumbnailService& service = *window->gallery->thumbnails;
        // A lookup names both the picture and the edge length. Asking with the view's own edge
        // makes the test look for the very thumbnail the gallery requested.
        const int edge = view.thumbnail_edge();
        // Asked for once the gallery has painted; made on the workers.
        QTRY_COMPARE(service.lookup(QStringLiteral("data/images/broken.png"), edge),
                     ThumbnailService::State::Failed);
        // The broken picture may be done before the red one. Once the workers are idle, both
        // states are final and can be compared without waiting.
        service.wait_until_idle();
        QCOMPARE(service.lookup(QStringLiteral("data/images/red.png"), edge),
                 ThumbnailService::State::Ready);
        QCOMPARE(service.lookup(QStringLiteral("data/images/broken.png"), edge),
                 ThumbnailService::State::Failed);
        const QImage shot = view.viewport()->grab().toImage();
        // Centre of the picture square: the square starts 6 px below the item's top, which matches
        // the 108 px item around a 96 px thumbnail, and half the thumbnail size leads to its
        // middle.
        const auto square_centre = [&](int row) {
            const QRect item = view.visualRect(view.model()->index(row, view.modelColumn()));
            return QPoint(item.center().x(), item.top() + 6 + view.thumbnail_size() / 2);
        };
        QCOMPARE(shot.pixelColor(square_centre(0)), QColor(Qt::red));
        // The broken picture and the cover without one show the dark placeholder.
        for (const int row : {1, 2})
            QVERIFY(shot.pixelColor(square_centre(row) + QPoint(0, -view.thumbnail_size() / 3))
                        .value() < 0x40);
        // Three covers but two files: the red and the broken picture leave one each, and the cover
        // without a picture leaves none.
        QVERIFY(QDir(QStringLiteral("data/.thumbnails")).entryList(QDir::Files).size() == 2);
    }

    void deleteAndReplaceForgetThumbnails() {
        auto window = window_with_covers({QStringLiteral("red")});
        write_png(QStringLiteral("data/images/red.png"), Qt::red, 300, 300);
        set_picture(*window, 0, QStringLiteral("data/images/red.png"));
        quiet_reload(*window);
        show_gallery(*window);
        ThumbnailService& service = *window->gallery->thumbnails;
        QTRY_COMPARE(service.lookup(QStringLiteral("data/images/red.png"),
                                    window->gallery->view->thumbnail_edge()),
                     ThumbnailService::State::Ready);
        // The folder is listed after the workers have finished, so that the check does not race
        // with a file still being written.
        service.wait_until_idle();
        QVERIFY(!QDir(QStringLiteral("data/.thumbnails")).isEmpty());
        cover_table(*window)->selectRow(0);
        // Without this the question would be answered No and the cover would stay.
        MessageBox::setNextAnswer(QMessageBox::Yes);
        {
            StdoutCapture quiet;
            window->delete_selected();
        }
        // Lets work still under way end before the folder is read, so that no thumbnail can turn
        // up after the check.
        service.wait_until_idle();
        QCOMPARE(window->gallery->view->model()->rowCount(), 0);
        QVERIFY(QDir(QStringLiteral("data/.thumbnails")).entryList(QDir::Files).isEmpty());
        // The picture must be forgotten in the service as well as in the folder; a later picture
        // under the same path would otherwise get the old thumbnail.
        QCOMPARE(service.lookup(QStringLiteral("data/images/red.png"),
                                window->gallery->view->thumbnail_edge()),
                 ThumbnailService::State::Missing);
    }

    // A delete taken back brings the cover and its thumbnail back; made again, the picture goes
    // to the trash and its thumbnails with it.
    void undoAndRedoReachTheThumbnails() {
        auto window = window_with_covers({QStringLiteral("red")});
        write_png(QStringLiteral("data/images/red.png"), Qt::red, 300, 300);
        set_picture(*window, 0, QStringLiteral("data/images/red.png"));
        quiet_reload(*window);
        show_gallery(*window);
        ThumbnailService& service = *window->gallery->thumbnails;
        const int edge = window->gallery->view->thumbnail_edge();
        const QString red = QStringLiteral("data/images/red.png");
        cover_table(*window)->selectRow(0);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        {
            StdoutCapture quiet;
            // Delete and undo follow each other without waiting for the first thumbnail, so the
            // picture may leave and return while its thumbnail is still being made.
            window->delete_selected();
            window->history->undo();
        }
        QCOMPARE(window->gallery->view->model()->rowCount(), 1);
        // Waits without asking for the thumbnail by hand: the cover that came back has to be
        // painted and its thumbnail made in the usual way.
        QTRY_COMPARE(service.lookup(red, edge), ThumbnailService::State::Ready);
        service.wait_until_idle();
        QVERIFY(!QDir(QStringLiteral("data/.thumbnails")).entryList(QDir::Files).isEmpty());
        {
            StdoutCapture quiet;
            // The queued Yes was meant for one question. Any further question would be answered No
            // and leave the cover, so the empty gallery below also shows that redo goes through
            // without asking.
            window->history->redo();
        }
        service.wait_until_idle();
        QCOMPARE(window->gallery->view->model()->rowCount(), 0);
        QVERIFY(!QFile::exists(red));
        QCOMPARE(service.lookup(red, edge), ThumbnailService::State::Missing);
        QVERIFY(QDir(QStringLiteral("data/.thumbnails")).entryList(QDir::Files).isEmpty());
    }

    // Additions, header changes and a replaced collection reach the gallery as they reach the
    // table.
    void reloadsReachTheGallery() {
        // Goes through the ways rows can change under the gallery: a reload after an addition, a
        // rebuild of the columns, and a replaced collection.
        auto window = window_with_covers({QStringLiteral("A"), QStringLiteral("B")});
        write_png(QStringLiteral("data/images/red.png"), Qt::red, 200, 200);
        set_picture(*window, 0, QStringLiteral("data/images/red.png"));
        quiet_reload(*window);
        show_gallery(*window);
        GalleryView& view = *window->gallery->view;
        ThumbnailService& service = *window->gallery->thumbnails;
        QTRY_COMPARE(service.lookup(QStringLiteral("data/images/red.png"), view.thumbnail_edge()),
                     ThumbnailService::State::Ready);

        add_cover_with(*window, {{kName, QStringLiteral("C")}});
        quiet_reload(*window);
        QCOMPARE(view.model()->rowCount(), 3);
        QCOMPARE(view.name_at(2), QStringLiteral("C"));

        {
            StdoutCapture quiet;
            window->on_headers_updated();
        }
        // The rebuilt columns must still lead from the row to its cover and picture path.
        QCOMPARE(view.cover_at(0)->image_path, QStringLiteral("data/images/red.png"));
        // With the name column hidden the names come from the store.
        window->header_manager->update_header_visibility(header_id(*window, kName), false);
        {
            StdoutCapture quiet;
            window->on_headers_updated();
        }
        QCOMPARE(view.name_at(2), QStringLiteral("C"));
        window->header_manager->update_header_visibility(header_id(*window, kName), true);
        {
            StdoutCapture quiet;
            window->on_headers_updated();
        }
        // With the column visible again, modelColumn() must point at the names once more; the text
        // is read from the model this time, not through name_at.
        QCOMPARE(view.model()->index(2, view.modelColumn()).data().toString(), QStringLiteral("C"));

        {
            StdoutCapture quiet;
            window->collection_changed(); // as after a restore
        }
        // After a restore the same path may hold another picture, so the old thumbnail must be
        // gone. It is compared at once and not polled: running events would let the gallery paint
        // and ask for it again.
        QCOMPARE(service.lookup(QStringLiteral("data/images/red.png"), view.thumbnail_edge()),
                 ThumbnailService::State::Missing);
        QCOMPARE(view.name_at(1), QStringLiteral("B"));
    }

    // The cache is the program's own: no backup carries it, the integrity pass leaves it be.
    void backupAndIntegrityPassIgnoreTheCache() {
        auto window = window_with_covers({QStringLiteral("red")});
        write_png(QStringLiteral("data/images/red.png"), Qt::red, 300, 300);
        set_picture(*window, 0, QStringLiteral("data/images/red.png"));
        quiet_reload(*window);
        show_gallery(*window);
        QTRY_COMPARE(window->gallery->thumbnails->lookup(QStringLiteral("data/images/red.png"),
                                                         window->gallery->view->thumbnail_edge()),
                     ThumbnailService::State::Ready);
        window->gallery->thumbnails->wait_until_idle();
        // Kept from before the integrity pass, to show afterwards that the pass neither removed
        // nor added a file.
        const QStringList cached = QDir(QStringLiteral("data/.thumbnails")).entryList(QDir::Files);
        QCOMPARE(cached.size(), 1);

        QVERIFY(check_database_integrity(window->db->conn()));
        QCOMPARE(QDir(QStringLiteral("data/.thumbnails")).entryList(QDir::Files), cached);
        // Counts one picture although the thumbnail is an image file too: the cache does not count
        // as part of the collection.
        QCOMPARE(count_pictures(), int64_t(1));

        const BackupSummary summary =
            write_backup(window->db->conn(), m_dir.filePath(QStringLiteral("backup.zip")));
        QCOMPARE(summary.pictures, int64_t(1));
        QStringList entries;
        for (const ZipEntry& entry : ZipReader(summary.path).entries())
            entries << entry.name;
        // Sorted because the order inside the archive is of no interest. The whole list is
        // compared, so an entry for a thumbnail would fail the test.
        entries.sort();
        QCOMPARE(entries, QStringList({QStringLiteral("data/corvane-backup.json"),
                                       QStringLiteral("data/database.db"),
                                       QStringLiteral("data/images/red.png")}));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
QTEST_MAIN(TestGallery)
#include "test_gallery.moc"
