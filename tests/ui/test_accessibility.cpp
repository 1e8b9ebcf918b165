// Every control of every window can be found by a screen reader: each has a name in the
// accessibility tree, be it its own text, its label's or one given for it.

#include "test_support.h"
#include "window_support.h"

#include "ui/csv_import_dialog.h"
#include "ui/custom_titlebar.h"
#include "ui/data_page.h"
#include "ui/dynamic_cover_dialog.h"
#include "ui/header_management_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/stats_settings_dialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

namespace {

// Walks the widgets of the main window, the dialogs and the import preview, and asks Qt's
// accessibility layer for the name of each control. This function decides which widgets count as
// controls, and unnamed_controls lists those whose name is missing or blank. A test passes when
// the list is empty; otherwise the list is its failure message.
bool is_control(QWidget* widget) {
    return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
           qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           // A table's header view is announced as part of its table.
           (qobject_cast<QAbstractItemView*>(widget) && !qobject_cast<QHeaderView*>(widget)) ||
           // A combo box's or spin box's own line edit is part of it.
           (qobject_cast<QLineEdit*>(widget) && !qobject_cast<QComboBox*>(widget->parent()) &&
            !qobject_cast<QAbstractSpinBox*>(widget->parent()));
}

// The controls below root that a screen reader would announce without a name.
QStringList unnamed_controls(QWidget* root) {
    // An entry is the class and the object name, such as "QPushButton/ok". A control without an
    // object name still shows up, as "QPushButton/".
    QStringList unnamed;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if root were shown, so a dialog can be
        // checked without opening it. Widgets hidden on their own account, or on a page that is
        // not current, are passed over.
        if (!is_control(widget) || !widget->isVisibleTo(root))
            continue;
        // A control for which Qt has no accessible interface counts as unnamed, and so does one
        // whose name is only blanks.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('/') +
                           widget->objectName();
    }
    return unnamed;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void mainWindow() {
        auto window = quiet_window();
        window->show();
        QVERIFY2(unnamed_controls(window.get()).isEmpty(),
                 qPrintable(unnamed_controls(window.get()).join(QLatin1Char(' '))));
        // The walk accepts any name that is not blank, so these lines pin the exact words for
        // three title bar buttons.
        QCOMPARE(title_bar_of(*window)->settings_btn->accessibleName(), QStringLiteral("設定"));
        QCOMPARE(title_bar_of(*window)->minimize_btn->accessibleName(), QStringLiteral("最小化"));
        QCOMPARE(title_bar_of(*window)->close_btn->accessibleName(), QStringLiteral("閉じる"));
    }

    void dialogs() {
        auto window = quiet_window();
        // Added before the editor is built, so that the editor has an input for a user's own
        // header as well.
        window->header_manager->add_header(QStringLiteral("メモ"), HeaderType::TEXT);
        DynamicCoverDialog editor(*window->db, *window->header_manager, *window->image_manager,
                                  std::nullopt, window.get());
        QVERIFY2(unnamed_controls(&editor).isEmpty(),
                 qPrintable(unnamed_controls(&editor).join(QLatin1Char(' '))));
        HeaderManagementDialog headers(*window->header_manager, window.get());
        QVERIFY2(unnamed_controls(&headers).isEmpty(),
                 qPrintable(unnamed_controls(&headers).join(QLatin1Char(' '))));
        StatsSettingsDialog stats(*window->header_manager, window.get());
        QVERIFY2(unnamed_controls(&stats).isEmpty(),
                 qPrintable(unnamed_controls(&stats).join(QLatin1Char(' '))));
        SettingsDialog settings(window.get());
        QVERIFY2(unnamed_controls(&settings).isEmpty(),
                 qPrintable(unnamed_controls(&settings).join(QLatin1Char(' '))));
        const auto changelog = settings.create_changelog_dialog();
        QVERIFY2(unnamed_controls(changelog.get()).isEmpty(),
                 qPrintable(unnamed_controls(changelog.get()).join(QLatin1Char(' '))));
    }

    void dataPageAndImportPreview() {
        auto window = quiet_window();
        SettingsDialog settings(window.get(), window.get());
        // The dialog must really be shown here: isVisible below is true only when the page and
        // everything above it are shown.
        settings.show();
        settings.category_list->setCurrentRow(1); // the データ page
        // Without this check, a different page at row 1 would leave the data page hidden, its
        // controls would be skipped, and the test would pass without having looked at them.
        QVERIFY(settings.findChild<DataPage*>()->isVisible());
        QVERIFY2(unnamed_controls(&settings).isEmpty(),
                 qPrintable(unnamed_controls(&settings).join(QLatin1Char(' '))));

        // Matched, unknown and picture columns, so that every kind of control is there.
        const QByteArray csv = QStringLiteral("カバー名,色,数,画像\r\nA,赤,1,a.png\r\n").toUtf8();
        CsvImportDialog preview(csv, QStringLiteral("in.csv"),
                                window->header_manager->get_headers(), window.get());
        preview.show();
        // Both boxes must exist, or the walk would pass without having met this kind of control.
        QVERIFY(preview.use_box(1) && preview.use_box(2));
        QVERIFY2(unnamed_controls(&preview).isEmpty(),
                 qPrintable(unnamed_controls(&preview).join(QLatin1Char(' '))));
    }

private:
    PerCaseWorkingDir m_dir;
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
