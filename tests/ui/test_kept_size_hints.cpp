// Widgets that keep their size hints between changes: the statistics row's one-line label and
// the cover table's column header give what Qt's own give for the same contents.

#include "test_support.h"

#include "ui/column_header_view.h"
#include "ui/one_line_label.h"

#include <QFrame>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>

#include <memory>

namespace {

// Counts how often the header lays out a label.
class CountingHeader : public ColumnHeaderView {
public:
    using ColumnHeaderView::ColumnHeaderView;
    // Mutable because the overridden function that counts is const.
    mutable int laid_out = 0;

protected:
    // Counts and then passes on ColumnHeaderView's own result, so counting does not alter the
    // sizes under test.
    QSize sectionSizeFromContents(int section) const override {
        ++laid_out;
        return ColumnHeaderView::sectionSizeFromContents(section);
    }
};

// A kept header and Qt's own on one model, each in a shown table.
struct TwoHeaders {
    // Declared before the views because members are destroyed in reverse order: both views are
    // gone before the model they show.
    QStandardItemModel model{3, 3};
    QTableView ours_view;
    QTableView theirs_view;
    // Needs ours_view to be constructed already, so it has to stay below it. The view is its
    // parent and deletes it.
    CountingHeader* ours = new CountingHeader(&ours_view);
    QHeaderView* theirs = nullptr;

    TwoHeaders() {
        model.setHorizontalHeaderLabels({text("カバー名"), text("作者名"), QStringLiteral("x")});
        // Installed before the loop, so that horizontalHeader() there returns the counting header
        // and it gets the same settings as Qt's.
        ours_view.setHorizontalHeader(ours);
        for (QTableView* view : {&ours_view, &theirs_view}) {
            view->setModel(&model);
            view->horizontalHeader()->setStretchLastSection(true);
            view->resize(400, 300);
            view->show();
        }
        // The second table keeps the header Qt made for it, which is the reference for the
        // comparisons.
        theirs = theirs_view.horizontalHeader();
    }
};

} // namespace

// Qt's own widget serves as the expected value: both widgets go through the same changes and must
// report the same hints. No pixel sizes are written down, so the tests do not depend on the fonts
// or style of the machine.
class TestKeptSizeHints : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void hints_are_qt_labels_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("indent");
        QTest::addColumn<bool>("framed");
        QTest::addColumn<int>("align");
        QTest::newRow("total") << text("総カバー数: 12,345") << 0 << -1 << false
                               << int(Qt::AlignLeft | Qt::AlignVCenter);
        QTest::newRow("empty") << QString() << 0 << -1 << false
                               << int(Qt::AlignLeft | Qt::AlignVCenter);
        QTest::newRow("markup shown as typed") << text("<b>使用中</b>: 3") << 0 << -1 << false
                                               << int(Qt::AlignLeft | Qt::AlignVCenter);
        QTest::newRow("margin") << text("やり直しました: カバー「A」の削除") << 4 << -1 << false
                                << int(Qt::AlignLeft | Qt::AlignVCenter);
        // An indent counts at the edges the text is aligned to, here the right and the top, so it
        // adds to both width and height.
        QTest::newRow("indent, right")
            << QStringLiteral("Total: 7") << 0 << 6 << false << int(Qt::AlignRight | Qt::AlignTop);
        // With a negative indent Qt's label works out one of its own once it has a frame, a case
        // the unframed rows do not reach.
        QTest::newRow("frame, no indent") << QStringLiteral("Total: 7") << 1 << -1 << true
                                          << int(Qt::AlignLeft | Qt::AlignBottom);
        QTest::newRow("centred") << QStringLiteral("mixed 混在 text") << 0 << -1 << true
                                 << int(Qt::AlignCenter);
    }
    void hints_are_qt_labels() {
        QFETCH(QString, shown);
        QFETCH(int, margin);
        QFETCH(int, indent);
        QFETCH(bool, framed);
        QFETCH(int, align);
        OneLineLabel ours;
        QLabel theirs;
        // A QLabel left to guess the format would read the markup row as rich text and measure it
        // without its tags.
        theirs.setTextFormat(Qt::PlainText);
        // The cast gives both pointers one type, which the braced list needs.
        for (QLabel* label : {static_cast<QLabel*>(&ours), &theirs}) {
            label->setMargin(margin);
            label->setIndent(indent);
            label->setAlignment(Qt::Alignment(align));
            if (framed)
                label->setFrameStyle(QFrame::Box | QFrame::Plain);
            // Uneven margins, 5 px across and 1 px down, so that mixing up the two directions
            // shows as a wrong hint.
            label->setContentsMargins(2, 1, 3, 0);
            label->setText(QStringLiteral("an earlier text, longer than the next"));
        }
        // Asking here also makes the label work out and keep a hint for the long text. Without
        // this call, the text set next would have no stale hint to replace.
        QCOMPARE(ours.sizeHint(), theirs.sizeHint());
        for (QLabel* label : {static_cast<QLabel*>(&ours), &theirs})
            label->setText(shown);
        QCOMPARE(ours.sizeHint(), theirs.sizeHint());
        QCOMPARE(ours.minimumSizeHint(), theirs.minimumSizeHint());
        // A change of the font is a new size, as is a larger minimum size.
        QFont larger = ours.font();
        larger.setPointSize(larger.pointSize() + 6);
        for (QLabel* label : {static_cast<QLabel*>(&ours), &theirs}) {
            label->setFont(larger);
            label->setMinimumSize(0, 60);
        }
        QCOMPARE(ours.sizeHint(), theirs.sizeHint());
        QCOMPARE(ours.minimumSizeHint(), theirs.minimumSizeHint());
    }

    // Each change of what the hint depends on gives Qt's hint again.
    void header_hint_follows_its_contents() {
        TwoHeaders headers;
        // As with the labels, each comparison leaves a kept hint behind for the next change to
        // make invalid.
        QCOMPARE(headers.ours->sizeHint(), headers.theirs->sizeHint());
        // A second line in the first label makes the header taller.
        headers.model.setHorizontalHeaderLabels(
            {text("カバー名\n二行目"), text("作者名"), QStringLiteral("x")});
        QCOMPARE(headers.ours->sizeHint(), headers.theirs->sizeHint());
        // Section 0 holds the two-line label, so hiding it must bring the hint down to the
        // remaining one-line labels.
        for (QHeaderView* header : {static_cast<QHeaderView*>(headers.ours), headers.theirs})
            header->setSectionHidden(0, true);
        QCOMPARE(headers.ours->sizeHint(), headers.theirs->sizeHint());
        QFont larger = headers.ours->font();
        larger.setPointSize(larger.pointSize() + 8);
        for (QHeaderView* header : {static_cast<QHeaderView*>(headers.ours), headers.theirs})
            header->setFont(larger);
        QCOMPARE(headers.ours->sizeHint(), headers.theirs->sizeHint());
        for (QHeaderView* header : {static_cast<QHeaderView*>(headers.ours), headers.theirs}) {
            // Padding and the sort indicator both take room around a label; they are set together
            // and checked by one comparison.
            header->setStyleSheet(QStringLiteral("QHeaderView::section { padding: 12px; }"));
            header->setSortIndicatorShown(true);
            header->setSortIndicator(1, Qt::DescendingOrder);
        }
        QCOMPARE(headers.ours->sizeHint(), headers.theirs->sizeHint());
        // The model is shared, so one insertion reaches both headers through its signals. Until it
        // is given a label, the new column shows a default one.
        headers.model.insertColumn(1);
        headers.model.setHeaderData(1, Qt::Horizontal, text("生地"));
        QCOMPARE(headers.ours->sizeHint(), headers.theirs->sizeHint());
    }

    // Rows added, changed and taken away leave the labels as they were: they are not laid out
    // again (Qt's header forgets its hint on any change of a cell).
    void header_hint_is_kept_while_rows_change() {
        TwoHeaders headers;
        // Makes the header work out its hint before the counter is cleared; otherwise that first
        // layout would be counted against the row changes.
        const QSize before = headers.ours->sizeHint();
        headers.ours->laid_out = 0;
        for (int i = 0; i < 3; ++i) {
            // Inserting at 1 and removing 0 keeps the model at three rows, and the row added in
            // one round is the one removed in the next.
            headers.model.insertRow(1);
            headers.model.setData(headers.model.index(1, 0), QStringLiteral("added"));
            // Lays the table out now instead of on a later event, so any header work the change
            // causes falls within the count.
            headers.ours_view.doItemsLayout();
            headers.model.removeRow(0);
            headers.ours_view.doItemsLayout();
        }
        // Read before sizeHint() is asked again, so the count covers the row changes alone.
        QCOMPARE(headers.ours->laid_out, 0);
        QCOMPARE(headers.ours->sizeHint(), before);
        QCOMPARE(headers.ours->sizeHint(), headers.theirs->sizeHint());
    }

    // Given less room than its text, the label shows it elided where Qt's label would show the
    // whole of it: at its end for a figure, in its middle for a note that gives way.
    void squeezed_text_is_elided_data() {
        QTest::addColumn<bool>("gives_way");
        QTest::newRow("figure") << false;
        QTest::newRow("note") << true;
    }

    void squeezed_text_is_elided() {
        QFETCH(bool, gives_way);
        const QString full = text("保管中 開封済み: 1234567");
        OneLineLabel ours;
        ours.setText(full);
        ours.set_gives_way(gives_way);
        // A label that gives way may shrink to nothing, while a figure must report some minimum
        // width.
        QCOMPARE(ours.minimumSizeHint().width() == 0, gives_way);
        const auto qt_label = [&](const QString& shown) {
            auto label = std::make_unique<QLabel>();
            label->setTextFormat(Qt::PlainText);
            label->setText(shown);
            // Takes the size ours has at the time of the call, so the second use below gets the
            // halved width.
            label->resize(ours.size());
            return label;
        };
        ours.resize(ours.sizeHint());
        QCOMPARE(ours.grab().toImage(), qt_label(full)->grab().toImage());
        ours.resize(ours.sizeHint().width() / 2, ours.sizeHint().height());
        // The full width can serve for the expected text because this label has no margin, indent
        // or frame.
        const QString elided = ours.fontMetrics().elidedText(
            full, gives_way ? Qt::ElideMiddle : Qt::ElideRight, ours.width());
        // Makes sure the text really was shortened; if it still fitted, the comparison below would
        // pass without testing elision.
        QVERIFY(elided.contains(QChar(0x2026)));
        QCOMPARE(ours.grab().toImage(), qt_label(elided)->grab().toImage());
    }

    void markup_is_shown_as_typed() {
        OneLineLabel label;
        label.setText(text("<b>使用中</b>: 3"));
        // The label chooses plain text by itself; the test does not set it.
        QCOMPARE(label.textFormat(), Qt::PlainText);
        QLabel bold;
        // Left on Qt's automatic format, this label takes the tags as markup and measures only the
        // text between and after them.
        bold.setText(text("<b>使用中</b>: 3"));
        QVERIFY(label.sizeHint().width() > bold.sizeHint().width()); // the tags are shown
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestKeptSizeHints)
#include "test_kept_size_hints.moc"
