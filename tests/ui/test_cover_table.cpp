// The cover table widget and its read-only cell editor.

#include "test_support.h"

#include "ui/readonly_cell_editor.h"
#include "ui/sortable_table.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

class TestCoverTable : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void resizeRelaysSectionAndNewWidth() {
        SortableTableWidget table;
        table.cover_model()->set_column_labels(
            {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QSignalSpy spy(&table, &SortableTableWidget::header_resized);
        table.setColumnWidth(1, 142);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toInt(), 1);
        QCOMPARE(spy.first().at(1).toInt(), 142);
    }

    void editorIsReadOnlyAndNeverWritesBack() {
        QStandardItemModel model(1, 1);
        model.setItem(0, 0, new QStandardItem(QStringLiteral("Mint")));
        const QModelIndex index = model.index(0, 0);
        QWidget parent;
        ReadOnlyCellEditor delegate;
        QWidget* editor = delegate.createEditor(&parent, QStyleOptionViewItem(), index);
        auto* line = qobject_cast<QLineEdit*>(editor);
        QVERIFY(line);
        QCOMPARE(line->parent(), &parent);
        QVERIFY(line->isReadOnly());
        QCOMPARE(line->text(), QStringLiteral("Mint"));
        QCOMPARE(line->selectedText(), QStringLiteral("Mint"));
        QCOMPARE(line->contextMenuPolicy(), Qt::CustomContextMenu);

        line->setText(QStringLiteral("changed"));
        delegate.setModelData(line, &model, index);
        QCOMPARE(model.item(0, 0)->text(), QStringLiteral("Mint"));
        delegate.setEditorData(line, index);
        QCOMPARE(line->selectedText(), QStringLiteral("Mint"));
    }

    void controlCCopiesNonEmptyCells_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("clipboard");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("ctrl+c") << QStringLiteral("白いカバー") << ctrl << true
                                << QStringLiteral("白いカバー");
        QTest::newRow("empty cell") << QString() << ctrl << false << QStringLiteral("before");
        QTest::newRow("ctrl+shift+c")
            << QStringLiteral("x") << int(Qt::ControlModifier | Qt::ShiftModifier) << false
            << QStringLiteral("before");
        QTest::newRow("plain c") << QStringLiteral("x") << int(Qt::NoModifier) << false
                                 << QStringLiteral("before");
    }

    void controlCCopiesNonEmptyCells() {
        QFETCH(QString, cell);
        QFETCH(int, modifiers);
        QFETCH(bool, handled);
        QFETCH(QString, clipboard);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QStandardItemModel model(1, 1);
        model.setItem(0, 0, new QStandardItem(cell));
        ReadOnlyCellEditor delegate;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(delegate.editorEvent(&press, &model, QStyleOptionViewItem(), model.index(0, 0)),
                 handled);
        QCOMPARE(QApplication::clipboard()->text(), clipboard);
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestCoverTable)
#include "test_cover_table.moc"
