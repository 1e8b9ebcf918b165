// Focus you can see: every control that takes the keys, in every window, is reached with Tab
// and rendered with and without the keys; on each of its four sides a line of pixels must
// change with a contrast of 3:1 or more, a closed frame around it.

#include "keyboard_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/custom_widgets.h"
#include "ui/header_management_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/stats_settings_dialog.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(QRgb colour) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
           0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    return la > lb ? la / lb : lb / la;
}

constexpr int kMargin = 8; // how far outside the control a frame may lie
constexpr int kCorner = 8; // rounded corners are left out of each side's line

// Whether some line along one side, from kMargin outside the control to kMargin inside it,
// changes by 3:1 or more over its whole length.
bool side_marked(const QImage& without, const QImage& with, const QRect& control, bool horizontal,
                 bool near_side) {
    for (int offset = -kMargin; offset < kMargin; ++offset) {
        bool whole = true;
        const int length = horizontal ? control.width() : control.height();
        for (int along = kCorner; along < length - kCorner && whole; ++along) {
            QPoint at;
            if (horizontal)
                at = QPoint(control.left() + along,
                            near_side ? control.top() + offset : control.bottom() - offset);
            else
                at = QPoint(near_side ? control.left() + offset : control.right() - offset,
                            control.top() + along);
            whole =
                without.rect().contains(at) && contrast(without.pixel(at), with.pixel(at)) >= 3.0;
        }
        if (whole)
            return true;
    }
    return false;
}

// "name:…" matches the accessible name only; anything else also a button's text or the text
// of the label that names the control.
bool named(QWidget* widget, const QString& key) {
    if (key.startsWith(QLatin1String("name:")))
        return widget->accessibleName() == key.mid(5);
    if (widget->accessibleName() == key)
        return true;
    if (const auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text() == key;
    for (const QLabel* label : widget->window()->findChildren<QLabel*>())
        if (label->buddy() == widget && label->text() == key)
            return true;
    return false;
}

// The control that shows the keys: a spin box's or combo box's own line edit is its box's.
QWidget* control_of(QWidget* focused) {
    QWidget* parent = focused->parentWidget();
    if (qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent))
        return parent;
    return focused;
}

} // namespace

class TestFocusVisible : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() {
        m_windows.clear();
        m_main.reset();
        m_dir.end();
    }

    void focusIsVisible_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        const std::vector<std::pair<const char*, std::vector<const char*>>> places{
            {"main",
             {"検索", "フィルター", "カバーを追加", "ヘッダー管理", "カバー一覧", "統計情報",
              "設定", "最小化", "name:閉じる"}},
            {"main without covers", {"カバー一覧"}},
            {"editor", {"カバー名", "生地", "使用中", "メモ", "画像を選択", "保存", "キャンセル"}},
            {"headers",
             {"新規ヘッダーを追加", "ヘッダー一覧",
              "ヘッダー名:", "データタイプ:", "一覧に表示する", "統計情報に表示する",
              "フィルターで使用する", "更新", "削除", "閉じる"}},
            {"statistics", {"数値項目", "全て選択", "全て解除", "保存", "キャンセル"}},
            {"settings", {"name:閉じる", "カテゴリー", "更新履歴を確認する"}},
            {"data page",
             {"カテゴリー", "コレクションの場所", "フォルダーを開く", "バックアップを作成...",
              "バックアップから復元...", "CSVにエクスポート...", "CSVからインポート..."}},
            {"history", {"name:閉じる", "更新履歴", "閉じる"}},
        };
        for (const auto& [window, controls] : places)
            for (const char* control : controls)
                QTest::addRow("%s: %s", window, control)
                    << QString::fromUtf8(window) << QString::fromUtf8(control);
    }

    void focusIsVisible() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QWidget* shown = open(window);
        QVERIFY(shown != nullptr);
        QVERIFY2(tab_to([&](QWidget* widget) { return named(control_of(widget), control); }),
                 "Tab never reaches the control");
        QWidget* target = control_of(QApplication::focusWidget());
        const QRect around(target->mapTo(shown, QPoint(0, 0)), target->size());
        const QRect grabbed = around.adjusted(-kMargin, -kMargin, kMargin, kMargin) & shown->rect();
        const QRect inside = around.translated(-grabbed.topLeft());

        const QImage with = shown->grab(grabbed).toImage();
        QApplication::focusWidget()->clearFocus();
        const QImage without = shown->grab(grabbed).toImage();

        QVERIFY2(side_marked(without, with, inside, true, true), "no frame along the top");
        QVERIFY2(side_marked(without, with, inside, true, false), "no frame along the bottom");
        QVERIFY2(side_marked(without, with, inside, false, true), "no frame on the left");
        QVERIFY2(side_marked(without, with, inside, false, false), "no frame on the right");
    }

    // Scroll areas hold controls; they are not stops of their own.
    void scrollAreasAreNoTabStops() {
        for (const QString& window : {QStringLiteral("editor"), QStringLiteral("data page")}) {
            QWidget* shown = open(window);
            QVERIFY(shown != nullptr);
            const auto areas = shown->findChildren<QScrollArea*>();
            QVERIFY(!areas.isEmpty());
            for (const QScrollArea* area : areas)
                QCOMPARE(area->focusPolicy(), Qt::NoFocus);
        }
    }

private:
    // Shows the window the row names, active, with the keys on its first control.
    QWidget* open(const QString& window) {
        if (!m_main) {
            m_main = window == QLatin1String("main without covers")
                         ? quiet_window()
                         : window_with_covers({QStringLiteral("Aurora")});
            m_main->header_manager->add_header(QStringLiteral("メモ"), HeaderType::TEXT);
        }
        std::unique_ptr<QWidget> dialog;
        if (window.startsWith(QLatin1String("main"))) {
            show_active(*m_main);
            return m_main.get();
        }
        if (window == QLatin1String("editor")) {
            dialog = std::make_unique<DynamicCoverDialog>(*m_main->db, *m_main->header_manager,
                                                          *m_main->image_manager, std::nullopt,
                                                          m_main.get());
        } else if (window == QLatin1String("headers")) {
            auto headers =
                std::make_unique<HeaderManagementDialog>(*m_main->header_manager, m_main.get());
            headers->header_list->setCurrentRow(3); // 使用中, a custom number header
            dialog = std::move(headers);
        } else if (window == QLatin1String("statistics")) {
            dialog = std::make_unique<StatsSettingsDialog>(*m_main->header_manager, m_main.get());
        } else {
            auto settings = std::make_unique<SettingsDialog>(m_main.get(), m_main.get());
            if (window == QLatin1String("data page"))
                settings->category_list->setCurrentRow(1);
            if (window == QLatin1String("history")) {
                // Owned by the settings window, as when its button opens it.
                QWidget* history = settings->create_changelog_dialog().release();
                m_windows.push_back(std::move(settings));
                show_active(*history);
                return history;
            } else {
                dialog = std::move(settings);
            }
        }
        QWidget* shown = dialog.get();
        m_windows.push_back(std::move(dialog));
        show_active(*shown);
        return shown;
    }

    PerCaseWorkingDir m_dir;
    std::unique_ptr<MainWindow> m_main;
    std::vector<std::unique_ptr<QWidget>> m_windows;
};

QTEST_MAIN(TestFocusVisible)
#include "test_focus_visible.moc"
