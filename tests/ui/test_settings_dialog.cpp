// The settings window.

#include "dialog_support.h"
#include "test_support.h"

#include "ui/base_directory.h"
#include "ui/custom_titlebar.h"
#include "ui/settings_dialog.h"
#include "version/version.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace {

// The title strip's close button: the only button in the strip.
QPushButton* title_close_button(const SettingsDialog& dialog) {
    // The search takes in nested children too, so a second button anywhere in the strip makes the
    // result null. Some callers use the result without a check and so rely on there being exactly
    // one.
    const auto buttons = dialog.title_widget->findChildren<QPushButton*>();
    return buttons.size() == 1 ? buttons.first() : nullptr;
}

// Reads the colour that a widget shows at a point in its own coordinates. The image must be a grab
// of the whole window at the window's own scale, since the mapped point is used directly as a
// pixel position.
QColor colour_at(const QImage& image, const QWidget* window, const QWidget* widget,
                 const QPoint& point) {
    return QColor(image.pixel(widget->mapTo(window, point)));
}

} // namespace

// Qt Test runs the private slots as cases, with init and cleanup around each case and each data
// row. A slot named like another with _data at its end supplies that case's rows. The cases read
// the dialog's widgets and drag state directly and drive it with clicks and mouse events.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    // Runs even when a case fails, because a failed check just returns from its slot. That is why
    // the base directory set by the missing-icons case is replaced here and not at the end of that
    // case.
    void cleanup() {
        set_base_directory_for_testing(QString());
        m_dir.end();
    }

    // Change history and version.

    void change_history_is_the_built_in_list_data() {
        // The position in the list is a column of its own, so the rows fix the order of the
        // entries as well as their content.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("1.0.0") << 0 << QStringLiteral("1.0.0") << QStringLiteral("2023/07/25")
                               << QStringList{text("初期リリース")};
        QTest::newRow("1.0.1") << 1 << QStringLiteral("1.0.1") << QStringLiteral("2025/05/08")
                               << QStringList{text("アップデート履歴を追加")};
        QTest::newRow("1.0.2")
            << 2 << QStringLiteral("1.0.2") << QStringLiteral("2025/08/16")
            << QStringList{
                   text("スクロールバーの表示を改善"),
                   text("ドラッグアンドドロップ時にドロップ位置を青色の線と矢印でインジケーター表"
                        "示"),
                   text("データベース整合性チェックの自動適用機能を追加"),
                   text("バージョン1.0.1のデータベース構造に対応するマイグレーション処理を実装"),
                   text("重複データの自動検出と修正機能を追加"),
                   text("統計情報の正確性を向上")};
    }

    void change_history_is_the_built_in_list() {
        QFETCH(int, index);
        QFETCH(QString, version);
        QFETCH(QString, date);
        QFETCH(QStringList, changes);
        const std::vector<ChangelogEntry> changelog = get_changelog();
        // A failed comparison returns from the case, so a list of another length stops here,
        // before an entry is looked up by index.
        QCOMPARE(changelog.size(), std::size_t(3));
        const ChangelogEntry& entry = changelog.at(std::size_t(index));
        QCOMPARE(entry.version, version);
        QCOMPARE(entry.date, date);
        QCOMPARE(entry.changes, changes);
    }

    void version_follows_the_newest_entry() {
        QCOMPARE(get_latest_version(), QStringLiteral("1.0.2"));
        QCOMPARE(get_version(), QStringLiteral("V1.0.2"));

        // The entry is added to a local copy and the copy is passed in, so the answers have to
        // come from the argument: 1.0.2 becomes 1.1.0, and V1.0.2 becomes V1.1.0.
        std::vector<ChangelogEntry> extended = get_changelog();
        extended.push_back(
            {QStringLiteral("1.1.0"), QStringLiteral("2026/01/02"), {text("新機能")}});
        QCOMPARE(get_latest_version(extended), QStringLiteral("1.1.0"));
        QCOMPARE(get_version(extended), QStringLiteral("V1.1.0"));
    }

    void change_history_text_lists_every_entry_oldest_first() {
        const QString history = changelog_text(get_changelog());
        const QStringList lines = history.split(QLatin1Char('\n'));

        QCOMPARE(lines.at(0), text("バージョン: 1.0.0（2023/07/25）"));
        QCOMPARE(lines.at(1), text("  ・初期リリース"));
        QCOMPARE(lines.at(2), QString());
        QCOMPARE(lines.at(3), text("バージョン: 1.0.1（2025/05/08）"));
        QCOMPARE(lines.at(4), text("  ・アップデート履歴を追加"));
        QCOMPARE(lines.at(6), text("バージョン: 1.0.2（2025/08/16）"));
        QCOMPARE(lines.at(7), text("  ・スクロールバーの表示を改善"));
        QCOMPARE(lines.at(12), text("  ・統計情報の正確性を向上"));
        // Every line ends with a line break, so the text ends with an empty line.
        QVERIFY(history.endsWith(text("向上\n\n")));
        QCOMPARE(lines.size(), 15);
        QCOMPARE(lines.last(), QString());
    }

    void change_history_text_of_an_empty_history_is_empty() {
        // With no entries there is no newest one to read, so the version is the bare prefix.
        QCOMPARE(changelog_text({}), QString());
        QCOMPARE(get_version({}), QStringLiteral("V"));
    }

    // The settings window.

    void builds_the_window() {
        SettingsDialog dialog;
        QCOMPARE(dialog.windowTitle(), text("設定"));
        QCOMPARE(dialog.minimumSize(), QSize(800, 600));
        // The whole set of flags is compared, so an additional window hint fails here as well as a
        // missing one.
        QCOMPARE(dialog.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
        QVERIFY(!dialog.dragging);
        QCOMPARE(dialog.drag_position, QPoint(0, 0));
        QCOMPARE(dialog.base_path, base_directory());
        QCOMPARE(dialog.title_widget->height(), 30);

        QCOMPARE(dialog.category_list->count(), 2);
        QCOMPARE(dialog.category_list->item(0)->text(), text("一般"));
        QCOMPARE(dialog.category_list->item(1)->text(), text("データ"));
        QCOMPARE(dialog.category_list->currentRow(), 0);
        QCOMPARE(dialog.category_list->width(), 200);
        // Scrolling by pixel gives the scroll bar's step of 15 its meaning: in per-item mode the
        // same number would count entries.
        QCOMPARE(dialog.category_list->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
        QCOMPARE(dialog.category_list->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
        QCOMPARE(dialog.category_list->verticalScrollBar()->singleStep(), 15);
        QCOMPARE(dialog.category_list->horizontalScrollBar()->singleStep(), 15);
        QCOMPARE(dialog.stacked_widget->count(), 2);
        QCOMPARE(dialog.stacked_widget->currentIndex(), 0);
        QVERIFY(button_with_text(&dialog, text("更新履歴を確認する")));
    }

    void shows_name_and_version() {
        SettingsDialog dialog;
        // These labels are found by object name, so the names set in the dialog are part of what
        // the tests depend on.
        auto* name = dialog.findChild<QLabel*>(QStringLiteral("app_name_label"));
        auto* version = dialog.findChild<QLabel*>(QStringLiteral("version_label"));
        QVERIFY(name && version);
        QCOMPARE(name->text(), QStringLiteral("Corvane"));
        QCOMPARE(version->text(), QStringLiteral("V1.0.2"));
    }

    void shows_the_icon_in_42_pixels() {
        SettingsDialog dialog;
        auto* icon = dialog.findChild<QLabel*>(QStringLiteral("app_icon_label"));
        QVERIFY(icon);
        // The label's size says nothing about the picture in it, so the two are compared
        // separately. The missing-icon case below keeps the label at 42 while its pixmap is null.
        QCOMPARE(icon->size(), QSize(42, 42));
        QCOMPARE(icon->pixmap().size(), QSize(42, 42));
        QVERIFY(!title_close_button(dialog)->icon().isNull());
    }

    void missing_icons_leave_an_empty_place_and_a_blank_working_close_button() {
        QTemporaryDir empty_base;
        QVERIFY(empty_base.isValid());
        // This has to come before the dialog is built, because the dialog already holds its base
        // path when its constructor returns.
        set_base_directory_for_testing(empty_base.path());

        SettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* icon = dialog.findChild<QLabel*>(QStringLiteral("app_icon_label"));
        QVERIFY(icon);
        QVERIFY(icon->pixmap().isNull());
        QCOMPARE(icon->size(), QSize(42, 42));

        QPushButton* close = title_close_button(dialog);
        QVERIFY(close);
        QVERIFY(close->icon().isNull());
        QVERIFY(close->text().isEmpty());
        // A new dialog's result is already Rejected. Starting from Accepted makes the last check
        // prove that the click set the result.
        dialog.setResult(QDialog::Accepted);
        close->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void change_page_shows_the_given_page() {
        SettingsDialog dialog;
        // The stacked widget takes ownership of the page when it is added. The window has two
        // pages of its own, so this one gets index 2.
        auto* extra = new QWidget;
        dialog.stacked_widget->addWidget(extra);
        dialog.change_page(2);
        QCOMPARE(dialog.stacked_widget->currentWidget(), extra);
        dialog.change_page(0);
        QCOMPARE(dialog.stacked_widget->currentIndex(), 0);

        // The category list's current row drives the page.
        dialog.category_list->addItem(QStringLiteral("x"));
        // The added entry gives the list a third row to match the third page. Row 0 is current at
        // the start and the list signals just changes of row, so the case goes to 2, then 1, and
        // comes back to 0 last.
        dialog.category_list->setCurrentRow(2);
        QCOMPARE(dialog.stacked_widget->currentIndex(), 2);
        dialog.category_list->setCurrentRow(1);
        QCOMPARE(dialog.stacked_widget->currentIndex(), 1);
        dialog.category_list->setCurrentRow(0);
        QCOMPARE(dialog.stacked_widget->currentIndex(), 0);
    }

    void paints_its_own_colours() {
        SettingsDialog dialog;
        // The sample points below are fixed numbers, so the window needs a known size.
        dialog.resize(800, 600);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Grabbing renders the dialog and its children into an image, so other windows on the
        // screen cannot affect the colours.
        const QImage image = dialog.grab().toImage();

        QCOMPARE(colour_at(image, &dialog, dialog.title_widget, QPoint(400, 15)),
                 QColor(QStringLiteral("#1e1e1e")));
        // The list is 200 wide, so x 100 is its middle, and y 400 lies far down from its two
        // entries at the top, on plain background.
        QCOMPARE(colour_at(image, &dialog, dialog.category_list, QPoint(100, 400)),
                 QColor(QStringLiteral("#252525")));
        QCOMPARE(colour_at(image, &dialog, dialog.stacked_widget, QPoint(300, 500)),
                 QColor(QStringLiteral("#2d2d2d")));
        QPushButton* history = button_with_text(&dialog, text("更新履歴を確認する"));
        // Measured back from the bottom right corner, the point follows the button's size and
        // stays inside its edge.
        QCOMPARE(colour_at(image, &dialog, history,
                           QPoint(history->width() - 30, history->height() - 15)),
                 QColor(QStringLiteral("#3d3d3d")));
    }

    void drags_by_the_title_strip_only_data() {
        // The target is given by name because the widgets do not exist until the case has built
        // its dialog.
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("moves");
        QTest::newRow("empty strip") << QStringLiteral("strip") << true;
        QTest::newRow("strip label") << QStringLiteral("label") << true;
        QTest::newRow("content area") << QStringLiteral("page") << false;
    }

    void drags_by_the_title_strip_only() {
        QFETCH(QString, where);
        QFETCH(bool, moves);
        SettingsDialog dialog;
        dialog.move(50, 60);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QWidget* target = dialog.title_widget;
        QPoint point(300, 15);
        if (where == QLatin1String("label")) {
            // A press on a child of the strip has to start the drag just as a press on the bare
            // strip does.
            target = dialog.title_widget->findChild<QLabel*>();
            point = QPoint(5, 5);
        } else if (where == QLatin1String("page")) {
            target = dialog.stacked_widget->currentWidget();
            point = QPoint(400, 450);
        }
        // Read after the window is exposed, since the window system may not have put it at the
        // requested 50, 60.
        const QPoint start = dialog.pos();

        QTest::mouseMove(target, point);
        QTest::mousePress(target, Qt::LeftButton, {}, point);
        QCOMPARE(dialog.dragging, moves);
        // The point is turned into a screen position before the dialog moves, so an offset within
        // the target is the same offset on the screen. A dialog at 50, 60 ends at 75, 100, while a
        // press on the page leaves it where it was.
        QTest::mouseMove(target, point + QPoint(25, 40));
        QCOMPARE(dialog.pos(), moves ? start + QPoint(25, 40) : start);
        QTest::mouseRelease(target, Qt::LeftButton, {}, point + QPoint(25, 40));
        QVERIFY(!dialog.dragging);
    }

    void right_button_and_release_of_any_button_data() {
        // This is the button that is released. The drag itself is started with the left button in
        // both rows.
        QTest::addColumn<Qt::MouseButton>("released");
        QTest::newRow("right") << Qt::RightButton;
        QTest::newRow("middle") << Qt::MiddleButton;
    }

    void right_button_and_release_of_any_button() {
        QFETCH(Qt::MouseButton, released);
        SettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPoint point(300, 15);

        QTest::mouseMove(dialog.title_widget, point);
        QTest::mousePress(dialog.title_widget, Qt::RightButton, {}, point);
        QVERIFY(!dialog.dragging);
        QTest::mouseRelease(dialog.title_widget, Qt::RightButton, {}, point);

        QTest::mousePress(dialog.title_widget, Qt::LeftButton, {}, point);
        QVERIFY(dialog.dragging);
        // The event is built by hand to say that another button was released while the left one is
        // still held, as the fifth argument states. The drag must end even so.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(point),
                            QPointF(dialog.title_widget->mapToGlobal(point)), released,
                            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &release);
        QVERIFY(!dialog.dragging);
        // Gives the earlier left press its matching release, so that no button counts as held when
        // the next row starts.
        QTest::mouseRelease(dialog.title_widget, Qt::LeftButton, {}, point);
    }

    // The change-history window.

    void change_history_window_shows_title_text_and_close_button() {
        SettingsDialog settings;
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        // The pointer owns the window although the window also has settings as its parent. Being
        // declared after settings, it is destroyed first and takes itself off the parent's list of
        // children. In the other order the window would be deleted twice.
        const std::unique_ptr<QDialog> history = settings.create_changelog_dialog();
        history->show();
        QVERIFY(QTest::qWaitForWindowExposed(history.get()));

        QCOMPARE(history->parentWidget(), &settings);
        QVERIFY(history->windowFlags().testFlag(Qt::FramelessWindowHint));
        // The mask drops the hint bits, so the window type is compared by itself.
        QCOMPARE(history->windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
        QCOMPARE(history->minimumSize(), QSize(400, 300));
        // This returns just the sheet set on the window itself. Styling that comes down from the
        // parent does not show here.
        QVERIFY(history->styleSheet().isEmpty());

        auto* bar = history->findChild<CustomTitleBar*>();
        QVERIFY(bar);
        QCOMPARE(bar->title_label->text(), text("更新履歴"));
        // A child counts as visible only while its window is shown. Without the show above, the
        // two negative checks would pass whatever the bar did.
        QVERIFY(!bar->settings_btn->isVisible());
        QVERIFY(!bar->minimize_btn->isVisible());
        QVERIFY(bar->close_btn->isVisible());

        auto* edit = history->findChild<QTextEdit*>();
        QVERIFY(edit);
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->toPlainText(), changelog_text(get_changelog()));
        QVERIFY(button_with_text(history.get(), text("閉じる")));
    }

    void change_history_window_closes_data() {
        QTest::addColumn<bool>("by_title_bar");
        QTest::addColumn<int>("result");
        QTest::newRow("閉じる accepts") << false << int(QDialog::Accepted);
        QTest::newRow("title bar close rejects") << true << int(QDialog::Rejected);
    }

    void change_history_window_closes() {
        QFETCH(bool, by_title_bar);
        QFETCH(int, result);
        SettingsDialog settings;
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        const std::unique_ptr<QDialog> history = settings.create_changelog_dialog();
        history->show();
        QVERIFY(QTest::qWaitForWindowExposed(history.get()));
        // Starts from the opposite of the expected result, so neither row can pass unless the
        // click sets it.
        history->setResult(result == QDialog::Accepted ? QDialog::Rejected : QDialog::Accepted);

        if (by_title_bar)
            history->findChild<CustomTitleBar*>()->close_btn->click();
        else
            button_with_text(history.get(), text("閉じる"))->click();
        QVERIFY(!history->isVisible());
        QCOMPARE(history->result(), result);
        QVERIFY(settings.isVisible());
    }

    void dragging_the_change_history_bar_moves_only_that_window() {
        SettingsDialog settings;
        settings.move(40, 40);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        const std::unique_ptr<QDialog> history = settings.create_changelog_dialog();
        history->move(200, 180);
        history->show();
        QVERIFY(QTest::qWaitForWindowExposed(history.get()));
        auto* bar = history->findChild<CustomTitleBar*>();
        const QPoint settings_start = settings.pos();
        const QPoint history_start = history->pos();

        // From 150, 10 to 110, 40 is 40 to the left and 30 down, so a window at 200, 180 ends at
        // 160, 210.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(150, 10));
        QTest::mouseMove(bar, QPoint(110, 40));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(110, 40));

        QCOMPARE(history->pos(), history_start + QPoint(-40, 30));
        QCOMPARE(settings.pos(), settings_start);
    }

    void history_button_runs_the_change_history_window_modally() {
        SettingsDialog settings;
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));

        // The timer's function shares ownership of these results, so they stay valid even if it
        // runs after the case has returned.
        auto seen_parent = std::make_shared<QWidget*>(nullptr);
        auto seen_text = std::make_shared<QString>();
        // The click below does not return while the modal window is open, so this is queued first
        // and runs inside that window's event loop. If no modal dialog is active it leaves the
        // results unset, and the checks at the end fail.
        QTimer::singleShot(0, [seen_parent, seen_text] {
            auto* history = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!history)
                return;
            *seen_parent = history->parentWidget();
            if (auto* edit = history->findChild<QTextEdit*>())
                *seen_text = edit->toPlainText();
            // Ends the modal loop, which lets the click return.
            history->accept();
        });
        button_with_text(&settings, text("更新履歴を確認する"))->click();

        QCOMPARE(*seen_parent, &settings);
        QVERIFY(seen_text->startsWith(text("バージョン: 1.0.0（2023/07/25）\n")));
        // The history window is a child of settings, so its text area would be found here if the
        // window still existed.
        QCOMPARE(settings.findChildren<QTextEdit*>().size(), 0); // discarded after closing
    }

private:
    PerCaseWorkingDir m_dir;
};

// Supplies main with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
