// Changes taken back and made again: every command of the windows, done on the store as the
// windows do it, then undone, redone and undone again, compared row by row and byte by byte;
// the picture trash; refusals; and a process killed between a delete and its undo.
#include "modules/collection_backup.h"
#include "modules/collection_csv.h"
#include "modules/database_integrity.h"
#include "modules/picture_trash.h"
#include "modules/store_changes.h"
#include "modules/zip_archive.h"

#include "stdout_capture.h"
#include "store_dump.h"
#include "store_support.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace {

QString write_picture(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The store objects with a trash, as the main window makes them, and three covers with
// pictures and prices.
struct Collection {
    Store store;
    PictureTrash trash{store.conn()};
    int64_t name_id = 0;
    int64_t price_id = 0;
    std::vector<int64_t> covers;

    Collection() {
        store.im.use_trash(&trash);
        name_id = store.id_of(QStringLiteral("カバー名"));
        price_id = store.hm.add_header(QStringLiteral("価格"), HeaderType::NUMBER);
        store.hm.update_stats_display(price_id, true);
        int n = 0;
        for (const char* name : {"Mint", "Rose", "Sky"}) {
            const QString cover_name = QString::fromLatin1(name);
            const int64_t id = store.db.add_cover(Cover{}, {});
            const QString source = write_picture(cover_name + QStringLiteral("-source.png"),
                                                 QByteArray("picture of ") + name);
            const auto path = store.im.save_image(source, id, cover_name);
            store.db.update_cover(Cover{id, path});
            store.hm.set_multiple_field_values(
                id, {{name_id, cover_name}, {price_id, QString::number(1000 + 500 * n++)}});
            covers.push_back(id);
        }
    }

    QString picture_of(int64_t cover) const { return *store.db.get_cover(cover)->image_path; }
    QStringList dump() { return dump_store(store.conn()); }

    // The cover deleted as the main window deletes it.
    void delete_cover(int64_t cover) {
        const auto stored = store.db.get_cover(cover);
        write_transaction(store.conn(), [&] {
            store.hm.delete_field_values(cover);
            store.db.delete_cover(cover);
        });
        store.im.delete_image(*stored->image_path);
    }
};

using Command = std::function<void(Collection&)>;

const std::map<QString, Command>& commands() {
    static const std::map<QString, Command> all = {
        {text("add cover"),
         [](Collection& c) {
             const int64_t id = c.store.db.add_cover(Cover{}, {});
             const QString source = write_picture(QStringLiteral("new.jpg"), "new picture");
             c.store.db.update_cover(Cover{id, c.store.im.save_image(source, id, text("New"))});
             c.store.hm.set_multiple_field_values(
                 id, {{c.name_id, text("New")}, {c.price_id, text("1.50")}});
         }},
        {text("edit values"),
         [](Collection& c) {
             c.store.hm.set_field_value(c.covers[0], c.price_id, text("-3e2"));
             c.store.hm.remove_field_values(c.covers[1], {c.price_id});
         }},
        {text("edit picture under a new name"),
         [](Collection& c) {
             const int64_t id = c.covers[0];
             const QString source = write_picture(QStringLiteral("other.png"), "another");
             const auto path =
                 c.store.im.update_image(c.picture_of(id), source, id, text("Mint Two"));
             c.store.db.update_cover(Cover{id, path});
             c.store.hm.set_field_value(id, c.name_id, text("Mint Two"));
         }},
        {text("edit picture under the same name"),
         [](Collection& c) {
             const int64_t id = c.covers[0];
             const QString source = write_picture(QStringLiteral("other.png"), "replaced");
             const auto path = c.store.im.update_image(c.picture_of(id), source, id, text("Mint"));
             c.store.db.update_cover(Cover{id, path});
         }},
        {text("remove picture"),
         [](Collection& c) {
             const int64_t id = c.covers[1];
             c.store.im.delete_image(c.picture_of(id));
             c.store.db.update_cover(Cover{id, std::nullopt});
         }},
        {text("delete cover"), [](Collection& c) { c.delete_cover(c.covers[1]); }},
        {text("move cover"), [](Collection& c) { c.store.db.update_display_order(0, 2); }},
        {text("create header"),
         [](Collection& c) {
             write_transaction(c.store.conn(), [&] {
                 const int64_t id = c.store.hm.add_header(text("色"), HeaderType::TEXT);
                 c.store.hm.update_filter_usage(id, true);
             });
         }},
        {text("update header"),
         [](Collection& c) {
             c.store.hm.update_header(c.price_id, text("値段"), HeaderType::TEXT);
         }},
        {text("delete header"), [](Collection& c) { c.store.hm.delete_header(c.price_id); }},
        {text("set header flag"),
         [](Collection& c) { c.store.hm.update_header_visibility(c.price_id, false); }},
        {text("reorder headers"),
         [](Collection& c) { c.store.hm.update_header_order(c.price_id, 0); }},
        {text("statistics selection"),
         [](Collection& c) {
             c.store.hm.update_stats_display(c.price_id, false);
             c.store.hm.update_stats_display(c.store.id_of(text("使用中")), true);
         }},
        {text("import covers"),
         [](Collection& c) {
             write_picture(QStringLiteral("a1.png"), "imported one");
             const QByteArray csv = "カバー名,価格,色,画像\nA1,5,赤,a1.png\nA2,6,青,\n";
             const CsvImport import = read_csv_import(csv, CsvEncoding::Utf8, text("import.csv"),
                                                      c.store.hm.get_headers());
             import_csv_rows(c.store.db, c.store.hm, c.store.im, import);
         }},
    };
    return all;
}

int trash_size() {
    return static_cast<int>(QDir(QString::fromLatin1(PictureTrash::kTrashDir))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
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
    void refusedWhenTheRowsChanged();
    void pictureThatCannotGoBackUndoesNothing();
    void purgeGivesBackWhatACoverStillNames();
    void trashIsNoPartOfBackupExportOrIntegrity();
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

void TestStoreChanges::refusedWhenTheRowsChanged() {
    StdoutCapture quiet;
    Collection c;
    ChangeRecording recording(c.store.conn(), c.trash);
    c.store.db.update_display_order(0, 2);
    auto change = recording.finish();
    QVERIFY(change);
    c.store.db.update_display_order(2, 1); // not recorded: the moved cover is elsewhere now
    const QStringList now = c.dump();
    QVERIFY_THROWS_EXCEPTION(StepRefused, change->apply(c.store.conn(), c.trash, true));
    QCOMPARE(c.dump(), now);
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

void TestStoreChanges::trashIsNoPartOfBackupExportOrIntegrity() {
    StdoutCapture quiet;
    Collection c;
    c.delete_cover(c.covers[0]); // its picture waits in the trash
    QCOMPARE(trash_size(), 1);
    QCOMPARE(count_pictures(), 2);

    const BackupSummary backup = write_backup(c.store.conn(), QStringLiteral("backup.zip"));
    QCOMPARE(backup.pictures, 2);
    ZipReader zip(QStringLiteral("backup.zip"));
    for (const ZipEntry& entry : zip.entries())
        QVERIFY2(!entry.name.contains(QStringLiteral(".trash")), qPrintable(entry.name));

    export_collection_csv(c.store.db, c.store.hm, QStringLiteral("export.csv"));
    QFile csv(QStringLiteral("export.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray exported = csv.readAll();
    QVERIFY(!exported.contains(".trash"));
    QVERIFY(!exported.contains("Mint"));

    check_database_integrity(c.store.conn());
    QCOMPARE(trash_size(), 1);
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
