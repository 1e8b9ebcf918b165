// What a screen reader finds and hears, through Qt's accessibility interfaces: the filter box
// named by its label with its choice as value, the preview named and describing the cover
// shown, the change history's window named, the statistics row a named group whose figures are
// announced when they change, the count of shown covers announced where the user searches, and
// the inputs of the dialogs named by their labels.

#include "test_support.h"
#include "window_support.h"

#include "ui/custom_widgets.h"
#include "ui/header_management_dialog.h"
#include "ui/image_preview.h"
#include "ui/settings_dialog.h"
#include "ui/sortable_table.h"
#include "ui/statistics_row.h"

#include <QAccessible>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QtTest>

#include <algorithm>

#include <vector>

namespace {

// The events a screen reader would be sent, as (object, event type).
std::vector<std::pair<QObject*, QAccessible::Event>>& heard() {
    static std::vector<std::pair<QObject*, QAccessible::Event>> events;
    return events;
}

void record(QAccessibleEvent* event) {
    heard().emplace_back(event->object(), event->type());
}

bool was_heard(QObject* object, QAccessible::Event type) {
    for (const auto& [source, event] : heard())
        if (source == object && event == type)
            return true;
    return false;
}

// Qt hands events on only while a platform's accessibility is active: under Xvfb with the
// AT-SPI bus (QT_QPA_PLATFORM=xcb, QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). The offscreen platform
// has none, so there the texts the events carry are checked and the events themselves are not.
bool events_reach_screen_readers() {
    return QAccessible::isActive();
}

#define EXPECT_HEARD(object, type)                                                                 \
    do {                                                                                           \
        if (events_reach_screen_readers())                                                         \
            QVERIFY(was_heard(object, type));                                                      \
    } while (false)

#define EXPECT_NOT_HEARD(object, type)                                                             \
    do {                                                                                           \
        if (events_reach_screen_readers())                                                         \
            QVERIFY(!was_heard(object, type));                                                     \
    } while (false)

QString accessible_text(QObject* object, QAccessible::Text text) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible != nullptr ? accessible->text(text) : QStringLiteral("<none>");
}

// The names of the controls that label this one.
QStringList label_names(QObject* object) {
    QStringList names;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    if (accessible == nullptr)
        return names;
    for (const auto& [label, relation] : accessible->relations(QAccessible::Label))
        names << label->text(QAccessible::Name);
    return names;
}

QString picture(const QString& name) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = QStringLiteral("data/images/%1.png").arg(name);
    image.save(path);
    return path;
}

} // namespace

class TestScreenReader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QAccessible::installUpdateHandler(record);
        // On X the AT-SPI bridge becomes active once it has reached the bus; offscreen has none.
        const bool active = QGuiApplication::platformName() != QLatin1String("offscreen") &&
                            QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
        // The run on the AT-SPI bus must never fall back to checking the texts alone.
        if (qEnvironmentVariableIsSet("CORVANE_EXPECT_SCREEN_READER"))
            QVERIFY2(active, "the AT-SPI bridge did not become active");
        if (!active)
            qInfo("No accessibility on this platform: the announced texts are checked, the "
                  "events are not");
    }
    void cleanupTestCase() { QAccessible::installUpdateHandler(nullptr); }
    void init() {
        m_dir.begin();
        m_window = window_with_covers({QStringLiteral("Aurora"), QStringLiteral("Borealis")});
        m_window->show();
        heard().clear();
    }
    void cleanup() {
        m_window.reset();
        m_dir.end();
    }

    // On Linux a choice box's name is taken from its label; its value is the current choice.
    void filterBoxIsNamedByItsLabel() {
        QCOMPARE(label_names(filter_box(*m_window)), QStringList{QStringLiteral("フィルター:")});
        QCOMPARE(filter_box(*m_window)->accessibleName(), QStringLiteral("フィルター"));
        QCOMPARE(accessible_text(filter_box(*m_window), QAccessible::Value),
                 QStringLiteral("すべて"));
        m_window->header_manager->update_filter_usage(
            header_id(*m_window, QStringLiteral("使用中")), true);
        {
            StdoutCapture quiet;
            m_window->on_headers_updated();
        }
        filter_box(*m_window)->setCurrentIndex(1);
        QCOMPARE(accessible_text(filter_box(*m_window), QAccessible::Value),
                 QStringLiteral("使用中"));
    }

    void previewSaysWhoseCoverItShows_data() {
        QTest::addColumn<int>("row"); // -1: none selected
        QTest::addColumn<bool>("with_picture");
        QTest::addColumn<QString>("description");
        QTest::newRow("nothing selected") << -1 << false << QStringLiteral("画像なし");
        QTest::newRow("a cover with its picture")
            << 0 << true << QStringLiteral("「Aurora」の画像");
        QTest::newRow("a cover without a picture")
            << 1 << false << QStringLiteral("「Borealis」: 画像なし");
    }

    void previewSaysWhoseCoverItShows() {
        QFETCH(int, row);
        QFETCH(bool, with_picture);
        QFETCH(QString, description);
        if (with_picture) {
            const int64_t id = cover_table(*m_window)->cover_model()->cover_id(row);
            m_window->db->conn().exec(QStringLiteral("UPDATE covers SET image_path = '%1' WHERE "
                                                     "id = %2")
                                          .arg(picture(QStringLiteral("aurora")))
                                          .arg(id)
                                          .toStdString());
        }
        cover_table(*m_window)->selectRow(1 - std::max(row, 0)); // another row first
        cover_table(*m_window)->clearSelection();
        heard().clear();
        if (row >= 0)
            cover_table(*m_window)->selectRow(row);
        QCOMPARE(accessible_text(preview_of(*m_window), QAccessible::Name),
                 QStringLiteral("画像プレビュー"));
        QCOMPARE(accessible_text(preview_of(*m_window), QAccessible::Description), description);
        if (row >= 0)
            EXPECT_HEARD(preview_of(*m_window), QAccessible::DescriptionChanged);
    }

    void historyWindowIsNamed() {
        SettingsDialog settings(m_window.get());
        const auto history = settings.create_changelog_dialog();
        QCOMPARE(accessible_text(history.get(), QAccessible::Name), QStringLiteral("更新履歴"));
    }

    // A named group whose description reads its figures; a change is announced on the group
    // and on the label that changed.
    void statisticsRowAnnouncesItsFigures() {
        QAccessibleInterface* row =
            QAccessible::queryAccessibleInterface(statistics_row_of(*m_window));
        QVERIFY(row != nullptr);
        QCOMPARE(row->role(), QAccessible::Grouping);
        QCOMPARE(row->text(QAccessible::Name), QStringLiteral("統計情報"));
        QCOMPARE(
            row->text(QAccessible::Description),
            QStringLiteral("総カバー情報数: 2、使用中: 0、保管中 新品: 0、保管中 開封済み: 0"));
        QVERIFY(row->state().focusable);

        add_cover_with(*m_window, {{QStringLiteral("カバー名"), QStringLiteral("Cygnus")},
                                   {QStringLiteral("使用中"), QStringLiteral("4")}});
        heard().clear();
        quiet_reload(*m_window);
        QCOMPARE(
            row->text(QAccessible::Description),
            QStringLiteral("総カバー情報数: 3、使用中: 4、保管中 新品: 0、保管中 開封済み: 0"));
        EXPECT_HEARD(statistics_row_of(*m_window), QAccessible::DescriptionChanged);
        EXPECT_HEARD(m_window->stats_labels.find(QStringLiteral("total_info")),
                     QAccessible::NameChanged);

        // The same figures again announce nothing.
        heard().clear();
        quiet_reload(*m_window);
        EXPECT_NOT_HEARD(statistics_row_of(*m_window), QAccessible::DescriptionChanged);
    }

    // Where the user types the search or chooses the filter, the count is announced.
    void shownCountIsAnnounced() {
        QVERIFY(accessible_text(search_box(*m_window), QAccessible::Description)
                    .startsWith(QStringLiteral("全2件を表示中")));
        search_box(*m_window)->setText(QStringLiteral("bor"));
        EXPECT_HEARD(search_box(*m_window), QAccessible::DescriptionChanged);
        EXPECT_HEARD(filter_box(*m_window), QAccessible::DescriptionChanged);
        const QString description =
            accessible_text(search_box(*m_window), QAccessible::Description);
        QVERIFY2(description.startsWith(QStringLiteral("表示中: 1 / 2件")),
                 qPrintable(description));
        // The search box's keys stay in its description.
        QVERIFY(description.contains(QStringLiteral("Ctrl+F")));
        QCOMPARE(accessible_text(filter_box(*m_window), QAccessible::Description),
                 QStringLiteral("表示中: 1 / 2件"));
        // The statistics row reads the count among its figures while it shows it.
        const auto row_description = [this] {
            return QAccessible::queryAccessibleInterface(statistics_row_of(*m_window))
                ->text(QAccessible::Description);
        };
        QVERIFY2(row_description().endsWith(QStringLiteral("、表示中: 1 / 2件")),
                 qPrintable(row_description()));

        heard().clear();
        search_box(*m_window)->clear();
        EXPECT_HEARD(search_box(*m_window), QAccessible::DescriptionChanged);
        QCOMPARE(accessible_text(filter_box(*m_window), QAccessible::Description),
                 QStringLiteral("全2件を表示中"));
        QVERIFY(!row_description().contains(QStringLiteral("表示中")));
    }

    // The table and the header list say how to use them; the inputs of the dialogs are named
    // by their labels.
    void controlsSayWhatTheyAreAndHowToUseThem() {
        QCOMPARE(accessible_text(cover_table(*m_window), QAccessible::Name),
                 QStringLiteral("カバー一覧"));
        QVERIFY(accessible_text(cover_table(*m_window), QAccessible::Description)
                    .contains(QStringLiteral("Ctrl+上下キー")));

        HeaderManagementDialog headers(*m_window->header_manager, m_window.get());
        QVERIFY(accessible_text(headers.header_list, QAccessible::Description)
                    .contains(QStringLiteral("Ctrl+上下キー")));
        // Named by their labels, within the settings group.
        QCOMPARE(label_names(headers.name_input),
                 (QStringList{QStringLiteral("ヘッダー名:"), QStringLiteral("ヘッダー設定")}));
        QCOMPARE(label_names(headers.type_combo),
                 (QStringList{QStringLiteral("データタイプ:"), QStringLiteral("ヘッダー設定")}));

        DynamicCoverDialog editor(*m_window->db, *m_window->header_manager,
                                  *m_window->image_manager, std::nullopt, m_window.get());
        QCOMPARE(label_names(input_named(editor, QStringLiteral("カバー名"))),
                 QStringList{QStringLiteral("カバー名: *")});
        QCOMPARE(label_names(input_named(editor, QStringLiteral("使用中"))),
                 QStringList{QStringLiteral("使用中:")});
    }

private:
    PerCaseWorkingDir m_dir;
    std::unique_ptr<MainWindow> m_window;
};

QTEST_MAIN(TestScreenReader)
#include "test_screen_reader.moc"
