// Changes taken back and made again: every command of the windows, done through the store's
// commands as the windows call them, then undone, redone and undone again, compared row by row and
// byte by byte; the picture trash; refusals; and a process killed between a delete and its undo.
#include "modules/database_integrity.h"

#include "change_support.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace {

using Command = std::function<void(Collection&)>;

// The values of the cover's name and price as the editor hands them over.
CoverEdit edit_of(Collection& c, const QString& name, const QString& price,
                  PictureChoice picture = {}) {
    CoverEdit edit;
    edit.values[c.name_id] = name;
    if (price.isEmpty())
        edit.emptied.push_back(c.price_id);
    else
        edit.values[c.price_id] = price;
    edit.cover_name = name;
    edit.picture = std::move(picture);
    return edit;
}

PictureChoice picture_file(const QString& path, const QByteArray& bytes) {
    return PictureChoice{PictureChoice::Kind::File, write_picture(path, bytes), {}};
}

// Every command of the windows, through the store's commands as the windows call them.
const std::map<QString, Command>& commands() {
    static const std::map<QString, Command> all = {
        {text("add cover"),
         [](Collection& c) {
             c.covers_commands().add_cover(
                 edit_of(c, text("New"), text("1.50"), picture_file(text("new.jpg"), "new")));
         }},
        {text("edit values"),
         [](Collection& c) {
             c.covers_commands().save_cover(c.covers[0], edit_of(c, text("Mint"), text("-3e2")));
             c.covers_commands().save_cover(c.covers[1], edit_of(c, text("Rose"), QString()));
         }},
        {text("edit picture under a new name"),
         [](Collection& c) {
             c.covers_commands().save_cover(c.covers[0],
                                            edit_of(c, text("Mint Two"), text("1000"),
                                                    picture_file(text("other.png"), "another")));
         }},
        {text("edit picture under the same name"),
         [](Collection& c) {
             c.covers_commands().save_cover(
                 c.covers[0],
                 edit_of(c, text("Mint"), text("1000"), picture_file(text("other.png"), "new")));
         }},
        {text("edit pasted picture"),
         [](Collection& c) {
             c.covers_commands().save_cover(
                 c.covers[2], edit_of(c, text("Sky"), text("2000"),
                                      PictureChoice{PictureChoice::Kind::Data, {}, "pasted"}));
         }},
        {text("remove picture"),
         [](Collection& c) {
             c.covers_commands().save_cover(
                 c.covers[1], edit_of(c, text("Rose"), text("1500"),
                                      PictureChoice{PictureChoice::Kind::Remove, {}, {}}));
         }},
        {text("delete cover"), [](Collection& c) { c.delete_cover(c.covers[1]); }},
        {text("move cover"), [](Collection& c) { c.covers_commands().move_cover(0, 2); }},
        {text("create header"),
         [](Collection& c) {
             HeaderCommands(c.store.hm)
                 .create_header(text("色"), HeaderType::TEXT, HeaderFlags{true, false, true});
         }},
        {text("update header"),
         [](Collection& c) {
             HeaderCommands(c.store.hm)
                 .update_header(c.price_id, text("値段"), HeaderType::TEXT,
                                HeaderFlags{false, false, true});
         }},
        {text("delete header"),
         [](Collection& c) { HeaderCommands(c.store.hm).delete_header(c.price_id); }},
        {text("set header flag"),
         [](Collection& c) {
             HeaderCommands(c.store.hm).set_header_flag(c.price_id, HeaderFlag::Visible, false);
         }},
        {text("reorder headers"),
         [](Collection& c) { HeaderCommands(c.store.hm).reorder_headers(c.price_id, 0); }},
        {text("statistics selection"),
         [](Collection& c) {
             HeaderCommands commands(c.store.hm);
             commands.set_header_flag(c.price_id, HeaderFlag::Statistics, false);
             commands.set_header_flag(c.store.id_of(text("使用中")), HeaderFlag::Statistics, true);
         }},
    };
    return all;
}

} // namespace

class TestStoreChanges : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void undoAndRedoAreExact_data();
    void undoAndRedoAreExact();
    void refusedAfterAnotherConnectionsWrite();
    void refusedWhenTheRowsChanged_data();
    void refusedWhenTheRowsChanged();
    void moveIsTakenBackWithoutItsRows_data();
    void moveIsTakenBackWithoutItsRows();
    void moveRecordedByItsRows_data();
    void moveRecordedByItsRows();
    void pictureThatCannotGoBackUndoesNothing();
    void purgeGivesBackWhatACoverStillNames();
    void integrityPassLeavesTheTrash();
    void secondRunLeavesTheFirstRunsTrash();
    void killedBetweenDeleteAndUndo();

private:
    PerCaseWorkingDir m_dir;
};

void TestStoreChanges::undoAndRedoAreExact_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("steps");
    const char* sequences[] = {"undo", "undo+redo", "undo+redo+undo"};
    for (const auto& [name, command] : commands())
        for (int steps = 1; steps <= 3; ++steps)
            QTest::addRow("%s: %s", qPrintable(name), sequences[steps - 1]) << name << steps;
}

void TestStoreChanges::undoAndRedoAreExact() {
    QFETCH(QString, command);
    QFETCH(int, steps);
    StdoutCapture quiet;
    Collection c;
    const QStringList before = c.dump();
    ChangeRecording recording(c.store.conn(), c.trash);
    commands().at(command)(c);
    std::optional<StoreChange> change = recording.finish();
    QVERIFY(change);
    const QStringList after = c.dump();
    QVERIFY(before != after);
    for (int step = 1; step <= steps; ++step) {
        const bool backwards = step % 2 == 1;
        change->apply(c.store.conn(), c.trash, backwards);
        QCOMPARE(c.dump(), backwards ? before : after);
        QCOMPARE(change->is_undone(), backwards);
    }
    // Whatever the step keeps in the trash goes with it, and nothing a cover names.
    change->purge(c.trash);
    QCOMPARE(trash_size(), 0);
    QCOMPARE(c.dump(), steps % 2 == 1 ? before : after);
}

void TestStoreChanges::refusedAfterAnotherConnectionsWrite() {
    StdoutCapture quiet;
    Collection c;
    ChangeRecording recording(c.store.conn(), c.trash);
    c.delete_cover(c.covers[0]);
    auto change = recording.finish();
    QVERIFY(change);
    {
        sql::Connection other(Database::kDatabasePath, sql::OPEN_READWRITE);
        other.exec("INSERT INTO cover_states (cover_id, state_type, quantity) "
                   "VALUES (999, 'elsewhere', 1)");
    }
    const QStringList now = c.dump();
    QVERIFY_THROWS_EXCEPTION(StepRefused, change->apply(c.store.conn(), c.trash, true));
    QCOMPARE(c.dump(), now);
    QVERIFY(!change->is_undone());
    QCOMPARE(trash_size(), 1); // the picture still waits for its step
}

// Rows this connection changed without a step (as the integrity pass mends them): a step that
// would write over them, or finds its rows gone or taken, is refused and changes nothing.
void TestStoreChanges::refusedWhenTheRowsChanged_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("redo");
    QTest::addColumn<QString>("unrecorded");
    QTest::newRow("a saved value changed since")
        << text("edit values") << false
        << QStringLiteral("UPDATE cover_fields SET value = 'other' WHERE value = 'Mint'");
    QTest::newRow("an added cover gone since")
        << text("add cover") << false
        << QStringLiteral("DELETE FROM covers WHERE id = (SELECT MAX(id) FROM covers)");
    QTest::newRow("a deleted cover's id taken since")
        << text("delete cover") << false
        << QStringLiteral("INSERT INTO covers (id, display_order) VALUES (%1, 99)");
    QTest::newRow("a restored cover's value changed since")
        << text("delete cover") << true
        << QStringLiteral("UPDATE cover_fields SET value = 'other' "
                          "WHERE id = (SELECT MIN(id) FROM cover_fields WHERE cover_id = %1)");
    QTest::newRow("a header renamed since")
        << text("update header") << false
        << QStringLiteral("UPDATE table_headers SET name = 'other' WHERE name = '値段'");
    QTest::newRow("a moved cover moved again since")
        << text("move cover") << false
        << QStringLiteral("UPDATE covers SET display_order = 7 WHERE id = %1");
}

void TestStoreChanges::refusedWhenTheRowsChanged() {
    QFETCH(QString, command);
    QFETCH(bool, redo);
    QFETCH(QString, unrecorded);
    StdoutCapture quiet;
    Collection c;
    ChangeRecording recording(c.store.conn(), c.trash);
    commands().at(command)(c);
    auto change = recording.finish();
    QVERIFY(change);
    if (redo)
        change->apply(c.store.conn(), c.trash, true);
    if (unrecorded.contains(QStringLiteral("%1")))
        unrecorded = unrecorded.arg(c.covers[1]);
    const int changed = c.store.conn().exec(unrecorded.toStdString());
    QCOMPARE(changed, 1);
    const QStringList now = c.dump();
    try {
        change->apply(c.store.conn(), c.trash, !redo);
        QFAIL("the step was made over the changed rows");
    } catch (const StepRefused& refused) {
        QCOMPARE(refused.reason(), StepRefused::Reason::RowsDiffer);
    }
    QCOMPARE(c.dump(), now);
    QCOMPARE(change->is_undone(), redo);
}

// A move is taken back and made again without its rows: by shifting when every value was its
// position, by the runs of its renumbering when the order had gaps. The store is exactly as
// before and after; once the covers changed without a step, the step is refused.
void TestStoreChanges::moveIsTakenBackWithoutItsRows_data() {
    QTest::addColumn<bool>("gaps");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("since"); // an unrecorded write after the move
    for (const bool gaps : {false, true}) {
        const QByteArray kind = gaps ? "renumbering: " : "shift: ";
        QTest::newRow((kind + "undo").constData()) << gaps << 1 << QString();
        QTest::newRow((kind + "undo+redo+undo").constData()) << gaps << 3 << QString();
        QTest::newRow((kind + "refused after an unrecorded move").constData())
            << gaps << 1 << QStringLiteral("move");
        QTest::newRow((kind + "refused after two values swapped").constData())
            << gaps << 1
            << QStringLiteral("UPDATE covers SET display_order = CASE display_order "
                              "WHEN 0 THEN 1 WHEN 1 THEN 0 ELSE display_order END");
        // The covers were written since, but back to the order the move left.
        QTest::newRow((kind + "after a delete made and taken back").constData())
            << gaps << 3 << QStringLiteral("delete and undo");
        QTest::newRow((kind + "after a write rolled back").constData())
            << gaps << 3 << QStringLiteral("rolled back");
    }
}

void TestStoreChanges::moveIsTakenBackWithoutItsRows() {
    QFETCH(bool, gaps);
    QFETCH(int, steps);
    QFETCH(QString, since);
    StdoutCapture quiet;
    Collection c;
    if (gaps)
        c.store.conn().exec("UPDATE covers SET display_order = 3 * display_order + 1");
    const QStringList before = c.dump();
    ChangeRecording recording(c.store.conn(), c.trash);
    const CoverMoved moved = c.covers_commands().move_cover(2, 0);
    QCOMPARE(moved.order.shifted, !gaps);
    QCOMPARE(moved.order.renumbered.has_value(), gaps);
    std::optional<StoreChange> change = recording.finish();
    QVERIFY(change);
    QVERIFY(change->is_order_move());
    const QStringList after = c.dump();
    if (since == QLatin1String("delete and undo")) {
        ChangeRecording deleting(c.store.conn(), c.trash);
        c.delete_cover(c.covers[0]);
        deleting.finish()->apply(c.store.conn(), c.trash, true);
        QCOMPARE(c.dump(), after);
    } else if (since == QLatin1String("rolled back")) {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, write_transaction(c.store.conn(), [&] {
                                     c.store.conn().exec("UPDATE covers SET display_order = 5");
                                     throw std::runtime_error("a command that failed");
                                 }));
    } else if (!since.isEmpty()) {
        if (since == QLatin1String("move"))
            c.store.db.update_display_order(0, 1);
        else
            c.store.conn().exec(since.toStdString());
        const QStringList now = c.dump();
        QVERIFY_THROWS_EXCEPTION(StepRefused, change->apply(c.store.conn(), c.trash, true));
        QCOMPARE(c.dump(), now);
        return;
    }
    for (int step = 1; step <= steps; ++step) {
        const bool backwards = step % 2 == 1;
        change->apply(c.store.conn(), c.trash, backwards);
        QCOMPARE(c.dump(), backwards ? before : after);
    }
}

// A move its description cannot tell (equal values), or one that comes after another change
// of the same step, is recorded row by row as any other change.
void TestStoreChanges::moveRecordedByItsRows_data() {
    QTest::addColumn<bool>("equal_values");
    QTest::addColumn<bool>("edited_first");
    QTest::newRow("equal values") << true << false;
    QTest::newRow("after an edit in the same step") << false << true;
}

void TestStoreChanges::moveRecordedByItsRows() {
    QFETCH(bool, equal_values);
    QFETCH(bool, edited_first);
    StdoutCapture quiet;
    Collection c;
    if (equal_values)
        c.store.conn().exec("UPDATE covers SET display_order = 0");
    const QStringList before = c.dump();
    ChangeRecording recording(c.store.conn(), c.trash);
    if (edited_first)
        c.covers_commands().save_cover(c.covers[1], edit_of(c, text("Rose"), text("7")));
    c.covers_commands().move_cover(2, 0);
    std::optional<StoreChange> change = recording.finish();
    QVERIFY(change);
    QVERIFY(!change->is_order_move());
    const QStringList after = c.dump();
    for (const bool backwards : {true, false, true}) {
        change->apply(c.store.conn(), c.trash, backwards);
        QCOMPARE(c.dump(), backwards ? before : after);
    }
}

void TestStoreChanges::pictureThatCannotGoBackUndoesNothing() {
    StdoutCapture quiet;
    Collection c;
    const QString path = c.picture_of(c.covers[2]);
    ChangeRecording recording(c.store.conn(), c.trash);
    c.delete_cover(c.covers[2]);
    auto change = recording.finish();
    QVERIFY(change);
    QVERIFY(!write_picture(path, "someone else's file").isEmpty());
    const QStringList now = c.dump();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, change->apply(c.store.conn(), c.trash, true));
    QCOMPARE(c.dump(), now); // no rows back, the other file untouched
    QVERIFY(!change->is_undone());
    QCOMPARE(trash_size(), 1);
}

// A run killed after moving a picture but before committing its row leaves a cover naming a
// picture in the trash: that one goes back, the others go for good.
void TestStoreChanges::purgeGivesBackWhatACoverStillNames() {
    StdoutCapture quiet;
    Collection c;
    const QStringList before = c.dump();
    const QString named = c.picture_of(c.covers[0]);
    QVERIFY(c.trash.put(named));
    const QString orphan = write_picture(QStringLiteral("data/images/orphan.png"), "orphan");
    QVERIFY(c.trash.put(orphan));
    QCOMPARE(trash_size(), 2);
    c.trash.purge_all();
    QCOMPARE(trash_size(), 0);
    QCOMPARE(c.dump(), before);
    QVERIFY(!QFile::exists(orphan));
    // Nothing outside the image folder is ever taken.
    const QString outside = write_picture(QStringLiteral("outside.png"), "mine");
    QVERIFY(!c.trash.put(outside));
    QVERIFY(QFile::exists(outside));
}

void TestStoreChanges::integrityPassLeavesTheTrash() {
    StdoutCapture quiet;
    Collection c;
    c.delete_cover(c.covers[0]); // its picture waits in the trash
    QCOMPARE(trash_size(), 1);
    const QStringList before = c.dump();
    check_database_integrity(c.store.conn());
    QCOMPARE(trash_size(), 1);
    QCOMPARE(c.dump(), before);
}

// Two Corvanes on one collection: the one that ends first deletes only its own pictures.
void TestStoreChanges::secondRunLeavesTheFirstRunsTrash() {
    StdoutCapture quiet;
    Collection c;
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(PictureTrash::kTrashDir))); // made when needed
    const auto first = c.trash.put(c.picture_of(c.covers[0]));
    QVERIFY(first);
    PictureTrash second_run(c.store.conn());
    const auto second = second_run.put(c.picture_of(c.covers[1]));
    QVERIFY(second);
    QCOMPARE(trash_size(), 2);
    second_run.purge_all(); // its own entry goes; a cover still names it, so it goes back
    QCOMPARE(trash_size(), 1);
    QVERIFY(QFile::exists(c.picture_of(c.covers[1])));
    c.trash.purge_all();
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(PictureTrash::kTrashDir)));
    QVERIFY(QFile::exists(c.picture_of(c.covers[0])));
}

// The child deletes a cover, says so and waits to be killed; run as
// "test_store_changes --delete-and-wait".
int delete_and_wait() {
    StdoutCapture quiet;
    Collection c;
    ChangeRecording recording(c.store.conn(), c.trash);
    c.delete_cover(c.covers[1]);
    auto change = recording.finish();
    quiet.lines();
    std::fputs(change && trash_size() == 1 ? "DELETED\n" : "FAILED\n", stdout);
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

void TestStoreChanges::killedBetweenDeleteAndUndo() {
    QProcess child;
    child.setWorkingDirectory(m_dir.path());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--delete-and-wait")});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    while (!said.contains('\n') && child.waitForReadyRead(30000))
        said += child.readAllStandardOutput();
    QCOMPARE(said, QByteArray("DELETED\n"));
    child.kill(); // SIGKILL
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(trash_size(), 1);

    // The next start: a sound store, the two covers kept with their pictures, the trash empty.
    StdoutCapture quiet;
    Store store;
    check_store_is_sound(store.conn());
    PictureTrash trash(store.conn());
    trash.purge_all();
    QCOMPARE(trash_size(), 0);
    const auto covers = store.db.get_all_covers();
    QCOMPARE(covers.size(), size_t(2));
    for (const Cover& cover : covers)
        QVERIFY(QFile::exists(*cover.image_path));
    QCOMPARE(dump_pictures().size(), 2);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--delete-and-wait") == 0)
        return delete_and_wait();
    TestStoreChanges test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_store_changes.moc"
