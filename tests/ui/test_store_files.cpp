// Database files as found at start-up: damaged ones end the start-up untouched, before any
// window, with SQLite's message; older layouts are copied aside before they are converted; a
// store of a newer program is left alone; a sound store is never copied.

#include "fault_support.h"
#include "sql_support.h"
#include "stdout_capture.h"
#include "test_support.h"
#include "window_support.h"

#include "modules/state_manager.h"
#include "ui/message_box.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

namespace {

// Relative, so the helpers act on whichever directory is current. The disk-full test relies on
// this when it makes its small disk the current directory.
const QString kDbPath = QStringLiteral("data/database.db");

// Replaces the whole file, and empty input leaves a file of zero length. A failed check marks the
// test as failed but returns only from this helper, so the calling test carries on.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A store of this program with `count` covers, each with a name and a count.
void make_current_store(int count) {
    // Declared first and so destroyed last: what the store objects print, even while they are
    // being destroyed, stays in this capture.
    StdoutCapture quiet;
    Database db;
    HeaderManager headers(db.conn());
    StateManager state(db);
    const int64_t name = header_id(headers, QStringLiteral("カバー名"));
    const int64_t in_use = header_id(headers, QStringLiteral("使用中"));
    // One write_transaction call spans the whole loop, since the damage test asks for 400 covers
    // at once.
    write_transaction(db.conn(), [&] {
        for (int i = 0; i < count; ++i) {
            const int64_t id = db.add_cover(Cover{}, {});
            // Each cover gets two field values, so 3 covers give the 6 cover_fields rows that the
            // newer-program test counts. The 40 padding letters help 400 covers grow past the 20
            // pages the damage test needs.
            headers.set_multiple_field_values(
                id, {{name, QStringLiteral("カバー %1 ").arg(i) + QString(40, QLatin1Char('x'))},
                     {in_use, QString::number(i)}});
        }
    });
    state.save_header_width(QStringLiteral("作者名"), 150);
}

// Written through a bare connection, because constructing a Database would already convert the
// layout. The headers sit in a table called headers, not table_headers, and one of the two covers
// has a NULL picture, so both cases go through the conversion.
void make_version_1_0_1_store() {
    QDir().mkpath(QStringLiteral("data"));
    sql::Connection conn(kDbPath.toStdString(), sql::OPEN_READWRITE | sql::OPEN_CREATE);
    conn.exec("CREATE TABLE covers (id INTEGER PRIMARY KEY AUTOINCREMENT, image_path TEXT, "
              "display_order INTEGER DEFAULT 0)");
    conn.exec("INSERT INTO covers (image_path, display_order) VALUES (NULL, 0), ('a.png', 1)");
    conn.exec("CREATE TABLE headers (id INTEGER PRIMARY KEY, name TEXT)");
    conn.exec("INSERT INTO headers (name) VALUES ('メモ'), ('購入数量')");
}

// Here a cover's name is a column of covers itself, whereas the current layout keeps it as a field
// value under the カバー名 header. The disk-full test uses this store too, as one that is sure to need
// converting.
void make_old_covers_store() {
    QDir().mkpath(QStringLiteral("data"));
    sql::Connection conn(kDbPath.toStdString(), sql::OPEN_READWRITE | sql::OPEN_CREATE);
    conn.exec("CREATE TABLE covers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, "
              "image_path TEXT, display_order INTEGER DEFAULT 0)");
    conn.exec("INSERT INTO covers (name, image_path, display_order) VALUES "
              "('ひつじ', 'a.png', 0), ('うさぎ', NULL, 1)");
}

// Only table_headers exists here, with no covers or cover_fields table beside it. One header is
// marked system and required and the other is not, so both settings occur in the old rows.
void make_flagless_header_store() {
    QDir().mkpath(QStringLiteral("data"));
    sql::Connection conn(kDbPath.toStdString(), sql::OPEN_READWRITE | sql::OPEN_CREATE);
    conn.exec("CREATE TABLE table_headers (id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "name TEXT NOT NULL UNIQUE, field_type TEXT NOT NULL, display_order INTEGER "
              "NOT NULL, is_default BOOLEAN NOT NULL DEFAULT 0, is_system BOOLEAN NOT NULL "
              "DEFAULT 0, is_required BOOLEAN NOT NULL DEFAULT 0, is_visible BOOLEAN NOT NULL "
              "DEFAULT 1)");
    conn.exec("INSERT INTO table_headers (name, field_type, display_order, is_system, "
              "is_required) VALUES ('カバー名', 'text', 0, 1, 1), ('作者名', 'text', 1, 0, 0)");
}

// What a newer program might have added: columns and a table of its own, with data in them.
void add_newer_program_extras() {
    // Opened without OPEN_CREATE, so a current store must have been made first.
    sql::Connection conn(kDbPath.toStdString(), sql::OPEN_READWRITE);
    conn.exec("ALTER TABLE covers ADD COLUMN rating INTEGER DEFAULT 0");
    // Gives covers 1 to 3 the ratings 10, 20 and 30, which differ from the default of 0. A table
    // rebuilt without this column's data would therefore show up.
    conn.exec("UPDATE covers SET rating = id * 10");
    conn.exec("ALTER TABLE table_headers ADD COLUMN colour TEXT DEFAULT 'blue'");
    conn.exec("ALTER TABLE cover_fields ADD COLUMN edited_at TEXT");
    // Stamps only the rows that exist now. The column has no default, so field values inserted
    // later without naming it hold NULL and can be told apart.
    conn.exec("UPDATE cover_fields SET edited_at = '2030-01-01'");
    conn.exec("CREATE TABLE cover_tags (cover_id INTEGER, tag TEXT)");
    conn.exec("INSERT INTO cover_tags VALUES (1, 'favourite'), (2, 'summer')");
}

// Opens read-only, so taking a snapshot cannot alter the store under test. It compares contents,
// while file_bytes compares the file itself; a start-up that may write to the file without
// changing its data needs the former.
QStringList store_snapshot(const QString& path) {
    sql::Connection conn(path.toStdString(), sql::OPEN_READONLY);
    return snapshot(conn);
}

// Sorted by name, which puts the time-stamped copies in order of age. The list is empty if there
// are no copies or no data folder.
QStringList backups() {
    return QDir(QStringLiteral("data"))
        .entryList({QStringLiteral("database.db.bak-*")}, QDir::Files, QDir::Name);
}

// An exit code of -1 stands for a crash or a timeout. The tests ask for a code above 0, so neither
// can pass for an orderly failure.
struct Started {
    int exit_code = -1;
    QString out;
    QString err;
};

// The real program, to see how a start-up that fails ends.
Started start_program(const QString& folder) {
    QProcess program;
    program.setWorkingDirectory(folder);
    program.start(QStringLiteral(CORVANE_EXECUTABLE), {});
    Started started;
    // A start-up that succeeds shows a window and waits for a user, so it would never end by
    // itself. After 60 seconds it is killed, and the second wait lets the process finish before
    // the QProcess object is destroyed.
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished();
        started.err = QStringLiteral("<still running: a window was shown>");
        return started;
    }
    // After a crash exitCode() has no useful meaning, so the exit status is looked at first.
    started.exit_code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    started.out = QString::fromUtf8(program.readAllStandardOutput());
    started.err = QString::fromUtf8(program.readAllStandardError());
    return started;
}

// Starts the window in this process and closes it; returns what it printed.
QStringList start_and_close_window() {
    // The capture lives outside the inner block, so the window is fully destroyed before the lines
    // are read, and anything printed during its destruction is included.
    StdoutCapture out;
    {
        MainWindow window;
        window.show();
        // Lets the window handle its pending show and layout events before it is closed; without
        // this the first layout might never take place.
        QApplication::processEvents();
        window.close();
    }
    return out.lines();
}

// Keeps only the notices that a copy was made. Start-up may print other lines, and tests that care
// only about copies should not depend on them.
QStringList backup_lines(const QStringList& lines) {
    return lines.filter(QStringLiteral("変換の前にデータベースを保存しました: "));
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a matching _data slot exists, with
// init and cleanup around every run. Each row thus starts in its own working directory, and no
// store or copy is left over from the row before.
class TestStoreFiles : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void damagedFileEndsStartUpUntouched_data();
    void damagedFileEndsStartUpUntouched();
    void unknownFieldTypeEndsStartUpWithNothingLost();
    void emptyFileStartsAsANewStore();
    void olderLayoutIsCopiedBeforeItIsConverted_data();
    void olderLayoutIsCopiedBeforeItIsConverted();
    void soundStoreIsNeverCopied();
    void newerProgramsStoreIsLeftAlone();
    void copyThatCannotBeMadeStopsTheConversion();

private:
    PerCaseWorkingDir m_dir;
};

void TestStoreFiles::damagedFileEndsStartUpUntouched_data() {
    QTest::addColumn<QString>("damage");
    // An empty message means that the wording is not pinned down for that kind of damage; the test
    // then only asks that something reached standard error.
    QTest::addColumn<QString>("message"); // a part of SQLite's report
    QTest::newRow("random bytes") << QStringLiteral("random")
                                  << QStringLiteral("file is not a database");
    QTest::newRow("truncated") << QStringLiteral("truncated") << QString();
    QTest::newRow("one damaged page") << QStringLiteral("page") << QString();
    QTest::newRow("damaged header") << QStringLiteral("header") << QString();
}

void TestStoreFiles::damagedFileEndsStartUpUntouched() {
    QFETCH(QString, damage);
    QFETCH(QString, message);
    if (damage == QStringLiteral("random")) {
        // The fixed seed gives the same bytes on every run, so a failure can be repeated. The 8192
        // bytes are filled as 2048 numbers of four bytes each.
        QRandomGenerator random(42);
        QByteArray bytes(8192, '\0');
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        write_bytes(kDbPath, bytes);
    } else {
        make_current_store(400);
        QByteArray bytes = file_bytes(kDbPath);
        // Makes sure the damage below lands inside the file. The page case overwrites bytes 24576
        // to 28671, well short of 81920, and the truncated case still keeps over 40960 bytes, so
        // the start of the file survives and later pages are missing.
        QVERIFY(bytes.size() > 20 * 4096);
        if (damage == QStringLiteral("truncated"))
            bytes.truncate(bytes.size() / 2);
        else if (damage == QStringLiteral("page"))
            bytes.replace(6 * 4096, 4096, QByteArray(4096, '\xa5'));
        else
            bytes.replace(0, 16, QByteArray(16, 'Z')); // the "SQLite format 3" mark
        write_bytes(kDbPath, bytes);
    }
    const QByteArray before = file_bytes(kDbPath);

    // Run as a separate process, because the exit code and the standard error of the whole program
    // are what is being tested.
    const Started started = start_program(m_dir.path());

    QVERIFY2(started.exit_code > 0, qPrintable(started.err));
    QVERIFY2(!started.err.trimmed().isEmpty(), "SQLite's message goes to standard error");
    if (!message.isEmpty())
        QVERIFY2(started.err.contains(message), qPrintable(started.err));
    // Ended before the store objects were all made: no integrity run, no window.
    QCOMPARE(started.out, QString());
    // Compared byte for byte: even a rewrite that left the same rows would count as touching the
    // damaged file. The folder check below also rules out a leftover journal or a copy.
    QCOMPARE(file_bytes(kDbPath), before);
    QCOMPARE(folder_entries(QStringLiteral("data")), QStringList{QStringLiteral("database.db")});
}

void TestStoreFiles::unknownFieldTypeEndsStartUpWithNothingLost() {
    make_current_store(5);
    {
        // The inner block closes this connection before the program opens the file. The store
        // stays sound for SQLite; only the program's own reading of the field type can reject it.
        sql::Connection conn(kDbPath.toStdString(), sql::OPEN_READWRITE);
        conn.exec("UPDATE table_headers SET field_type = 'date' WHERE name = '作者名'");
    }
    const QStringList before = store_snapshot(kDbPath);

    const Started started = start_program(m_dir.path());

    QVERIFY2(started.exit_code > 0, qPrintable(started.err));
    QVERIFY2(started.err.contains(QStringLiteral("'date' is not a valid HeaderType")),
             qPrintable(started.err));
    QCOMPARE(store_snapshot(kDbPath), before);
    // No conversion began, so no copy may have been made either.
    QVERIFY(backups().isEmpty());
}

void TestStoreFiles::emptyFileStartsAsANewStore() {
    // SQLite takes a file of zero bytes as a valid database without tables. Start-up must
    // therefore fill it like a new store and not treat it as damaged or as an older layout to be
    // copied.
    write_bytes(kDbPath, QByteArray());
    const QStringList printed = start_and_close_window();
    QCOMPARE(backup_lines(printed), QStringList());
    QVERIFY(backups().isEmpty());
    const StoreView view = read_store(m_dir.path());
    QCOMPARE(view.integrity, QStringLiteral("ok"));
    // The headers that a new store begins with.
    QCOMPARE(view.headers.size(), 6);
    QVERIFY(view.covers.isEmpty());
}

void TestStoreFiles::olderLayoutIsCopiedBeforeItIsConverted_data() {
    QTest::addColumn<QString>("layout");
    QTest::newRow("covers with a name column") << QStringLiteral("covers");
    QTest::newRow("header table without its flags") << QStringLiteral("flags");
    QTest::newRow("version 1.0.1") << QStringLiteral("1.0.1");
    QTest::newRow("a 合計 header") << QStringLiteral("total");
}

void TestStoreFiles::olderLayoutIsCopiedBeforeItIsConverted() {
    QFETCH(QString, layout);
    if (layout == QStringLiteral("covers")) {
        make_old_covers_store();
    } else if (layout == QStringLiteral("flags")) {
        make_flagless_header_store();
    } else if (layout == QStringLiteral("1.0.1")) {
        make_version_1_0_1_store();
    } else {
        // The tables already have the current layout here; the 合計 header alone must be enough to
        // cause a copy and a conversion.
        make_current_store(3);
        sql::Connection conn(kDbPath.toStdString(), sql::OPEN_READWRITE);
        conn.exec("INSERT INTO table_headers (name, field_type, display_order) "
                  "VALUES ('合計', 'number', 6)");
        // last_insert_rowid() is the id of the 合計 header inserted just above on this same
        // connection, so no other insert may come between the two. The value belongs to cover 1,
        // the first one made.
        conn.exec("INSERT INTO cover_fields (cover_id, header_id, value) "
                  "VALUES (1, last_insert_rowid(), '42')");
    }
    // Must be read before the window starts, since start-up converts the file in place.
    const QStringList original = store_snapshot(kDbPath);

    const QStringList printed = start_and_close_window();

    // One copy, said in one line, made before anything was converted: it holds the file as it
    // was.
    const QStringList copies = backups();
    QCOMPARE(copies.size(), 1);
    // Date and time as 8 and 6 digits, for example database.db.bak-20300102-030405.
    QVERIFY2(QRegularExpression(QStringLiteral("^database\\.db\\.bak-\\d{8}-\\d{6}$"))
                 .match(copies[0])
                 .hasMatch(),
             qPrintable(copies[0]));
    QCOMPARE(
        backup_lines(printed),
        QStringList{QStringLiteral("変換の前にデータベースを保存しました: data/") + copies[0]});
    QCOMPARE(store_snapshot(QStringLiteral("data/") + copies[0]), original);
    // Shows that a conversion really happened; without this check a start-up that only made the
    // copy would pass.
    QVERIFY(store_snapshot(kDbPath) != original);
    QCOMPARE(read_store(m_dir.path()).integrity, QStringLiteral("ok"));

    // Converted once: the next start copies nothing.
    QCOMPARE(backup_lines(start_and_close_window()), QStringList());
    // Compares names as well as number, so replacing the first copy with a newer one would also
    // fail.
    QCOMPARE(backups(), copies);
}

void TestStoreFiles::soundStoreIsNeverCopied() {
    make_current_store(3);
    const QStringList before = store_snapshot(kDbPath);
    // The second start opens the store as the first one left it, widths included, so saving those
    // must not make it look like an older layout.
    for (int start = 0; start < 2; ++start)
        QCOMPARE(backup_lines(start_and_close_window()), QStringList());
    QVERIFY(backups().isEmpty());
    // Only the widths that the first layout saves may differ.
    QStringList after = store_snapshot(kDbPath);
    // Makes sure that width lines are present under this prefix, so that the filter below really
    // has something to remove.
    QCOMPARE(after.filter(QStringLiteral("header_width_")).isEmpty(), false);
    const auto without_widths = [](QStringList lines) {
        lines.removeIf(
            [](const QString& line) { return line.startsWith(QStringLiteral("header_width_")); });
        return lines;
    };
    // Widths are removed from both sides, because make_current_store already saves one (150 for
    // 作者名) and the window may change it or add more. Everything else must match line for line.
    QCOMPARE(without_widths(after), without_widths(before));
}

void TestStoreFiles::newerProgramsStoreIsLeftAlone() {
    make_current_store(3);
    add_newer_program_extras();
    MessageBox::setAnsweringMode(true);

    QStringList printed;
    {
        StdoutCapture out;
        MainWindow window;
        window.show();
        QApplication::processEvents();
        // Writes go on as usual around the unknown columns.
        add_cover_with(window, {{QStringLiteral("カバー名"), QStringLiteral("新しい")}});
        // Changes the order in which covers are shown, so existing rows are updated too. The
        // checks below sort by id and are not affected by the move.
        window.db->update_display_order(0, 2);
        window.header_manager->add_header(QStringLiteral("追加"), HeaderType::TEXT);
        window.close();
        // Read after the window is closed but before it is destroyed. The block then ends the
        // window, so its connection is gone when the file is opened again below.
        printed = out.lines();
    }

    QCOMPARE(backup_lines(printed), QStringList());
    QVERIFY(backups().isEmpty());
    sql::Connection conn(kDbPath.toStdString(), sql::OPEN_READONLY);
    // The three old ratings survive both the insert and the reordering. Cover 4 was added without
    // naming the column and so takes its default, 0.
    QCOMPARE(rows(conn, QStringLiteral("SELECT id, rating FROM covers ORDER BY id")),
             (QStringList{QStringLiteral("1|10"), QStringLiteral("2|20"), QStringLiteral("3|30"),
                          QStringLiteral("4|0")}));
    // A single distinct value covers the old headers and the new 追加 header, which takes the
    // column's default.
    QCOMPARE(rows(conn, QStringLiteral("SELECT DISTINCT colour FROM table_headers")),
             QStringList{QStringLiteral("blue")});
    // 3 covers with 2 values each make 6. The new cover's values have no edited_at and are not
    // counted, so a lower number would mean that old rows were replaced.
    QCOMPARE(rows(conn, QStringLiteral("SELECT COUNT(*) FROM cover_fields "
                                       "WHERE edited_at = '2030-01-01'")),
             QStringList{QStringLiteral("6")});
    QCOMPARE(rows(conn, QStringLiteral("SELECT * FROM cover_tags ORDER BY cover_id")),
             (QStringList{QStringLiteral("1|favourite"), QStringLiteral("2|summer")}));
    QCOMPARE(rows(conn, QStringLiteral("PRAGMA integrity_check")),
             QStringList{QStringLiteral("ok")});
}

void TestStoreFiles::copyThatCannotBeMadeStopsTheConversion() {
    // A file system of 1 MiB that can be filled completely without touching the real disk. Where
    // it cannot be mounted, the test is skipped.
    TmpfsMount disk(1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skip_reason()));
    // From here kDbPath means the file on the small disk, until the directory is set back below.
    QDir::setCurrent(disk.path());
    make_old_covers_store();
    const QByteArray before = file_bytes(kDbPath);
    // The store is made first and the filler then takes all the remaining space, so reading the
    // old store still works and the copy is the step that runs out of room.
    QVERIFY(fill_disk(QStringLiteral("filler"), 0));

    QString message;
    StdoutCapture out;
    try {
        // Constructed directly, without a window, because the constructor runs the conversion and
        // throws. If it did not throw, message would stay empty and the comparison below would
        // fail.
        Database db;
    } catch (const StoreError& error) {
        message = QString::fromUtf8(error.what());
    }
    // Results are gathered and the directory is set back before anything is compared, because a
    // failed QCOMPARE returns at once. A current directory inside the mount would keep it busy
    // when the mount is taken down.
    const QStringList printed = out.lines();
    QFile::remove(QStringLiteral("filler"));
    const QStringList entries = folder_entries(QStringLiteral("data"));
    QDir::setCurrent(m_dir.path());

    QCOMPARE(message, QStringLiteral("database or disk is full"));
    // The failure is the only line printed; in particular there is no notice that a copy was
    // saved.
    QCOMPARE(printed, QStringList{QStringLiteral("マイグレーション中にエラーが発生: database or "
                                                 "disk is full")});
    // The path is spelled out in full, because the current directory is no longer on the small
    // disk.
    QCOMPARE(file_bytes(disk.path() + QStringLiteral("/") + kDbPath), before);
    QCOMPARE(entries, QStringList{QStringLiteral("database.db")}); // no half-made copy
}

QTEST_MAIN(TestStoreFiles)
#include "test_store_files.moc"
