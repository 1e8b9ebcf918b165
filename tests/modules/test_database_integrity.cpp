// The integrity pass, the count report and the carry-over of version-1.0.1 stores, checked
// through the lines that the program's own log handler writes on standard error.

#include "modules/database.h"
#include "modules/database_integrity.h"
#include "modules/diagnostics.h"
#include "modules/dynamic_headers.h"
#include "modules/statistics.h"
#include "sql_support.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <QStringList>
#include <QTemporaryFile>
#include <QTest>

#include "modules/sqlite_connection.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Runs the integrity pass, the count report and the carry-over step against small stores built on
// disk, then compares the log lines and the stored rows with exact expectations. A typical case
// builds a store through Database and HeaderManager or with raw SQL, starts a LogCapture, calls
// the code under test and reads the captured lines. The helpers build the expected lines with the
// same level, category and message layout, so whole lists can be compared in order. Stores live
// under a relative path, so the cases depend on the working directory that the test class sets up
// around each of them.
const QString kCategory = QStringLiteral("modules.database_integrity");

// The three values are filled in by one arg call, in a single pass, so a percent sign and digit
// inside a message would stay as they are. The colons matter as well: LogCapture finds the
// category as the second field between colons.
QString line(const char* level, const QString& message) {
    return QStringLiteral("%1:%2:%3").arg(QLatin1String(level), kCategory, message);
}
// The text is taken as UTF-8, which the Japanese literals need. Messages that carry a variable
// part are built as a QString and go through line directly.
QString info(const char* message) {
    return line("INFO", QString::fromUtf8(message));
}
QString warning(const char* message) {
    return line("WARNING", QString::fromUtf8(message));
}
QString error(const char* message) {
    return line("ERROR", QString::fromUtf8(message));
}

// Runs the program's log handler with standard error redirected into a file, and hands back
// the lines of the integrity category exactly as written.
class LogCapture {
public:
    // Installing a null handler returns the one that was active, which is kept for the destructor,
    // and only then does the program's handler go in. Because m_stderr is declared before
    // m_previous, standard error is already redirected when the handler starts to write.
    LogCapture() : m_previous(qInstallMessageHandler(nullptr)) { install_log_handler(); }
    // The destructor body runs before the members are destroyed, so the earlier handler is back in
    // place before m_stderr goes away.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    // A copy would put the earlier handler back a second time, possibly while another capture is
    // still in use, so copying is ruled out.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() {
        QStringList lines;
        // Only the second field is compared, so colons later in the message do no harm:
        // "INFO:modules.database_integrity:統計情報: 使用中 = 6.0" still yields the category and is kept
        // whole. Lines from other categories are dropped.
        for (const QString& text : m_stderr.lines())
            if (text.section(QLatin1Char(':'), 1, 1) == kCategory)
                lines << text;
        return lines;
    }

private:
    StderrCapture m_stderr;
    QtMessageHandler m_previous;
};

// The lines a pass writes before its duplicate check, on a store without image headers.
QStringList pass_opening() {
    // Six lines: the start of the pass, two from the image header cleanup and three from the
    // carry-over step, which skips a store that has no old layout. Callers append the expected
    // lines of the later steps to the returned list, so a new log line in these steps has to be
    // added here once.
    return {
        info("データベースの整合性チェックを開始..."),
        info("画像パスフィールドのクリーンアップを開始..."),
        info("画像パス関連のヘッダーは見つかりませんでした"),
        info("バージョン1.0.1のマイグレーションを開始..."),
        info("バージョン1.0.1のデータベース構造ではありません"),
        info("バージョン1.0.1のデータベースではありません。マイグレーションをスキップします。")};
}

// These constants are built by info, which reads kCategory. Constants in one source file are
// initialised in the order of their definitions, so they have to stay below kCategory.
const QString kStatsChecked = info("統計情報の整合性を確認しました");
const QString kPassDone = info("データベースの整合性チェックが完了しました");

// Returns -1 when no header has that name, which the cases use as proof that a header was deleted.
int64_t header_id(sql::Connection& conn, const QString& name) {
    sql::Statement query(conn, "SELECT id FROM table_headers WHERE name = ?");
    query.bind(1, name.toStdString());
    if (!query.executeStep())
        return -1;
    return query.getColumn(0).getInt64();
}

// Adds a cover with default data and no field values. On a new store the ids run 1, 2, 3, and
// several expected lines and inserts name those numbers outright.
int64_t add_cover(Database& db) {
    return db.add_cover(Cover{}, {});
}

// Writes straight into the table instead of going through HeaderManager, so texts such as " 3 " or
// "abc" are stored exactly as given and a cover may get the same header twice where the table
// allows it.
void insert_field(sql::Connection& conn, int64_t cover_id, int64_t header, const QString& value) {
    sql::Statement insert(conn,
                          "INSERT INTO cover_fields (cover_id, header_id, value) VALUES (?, ?, ?)");
    insert.bind(1, cover_id);
    insert.bind(2, header);
    insert.bind(3, value.toStdString());
    insert.exec();
}

// Reads the first column of the first row, so the query has to return at least one row, as a
// COUNT(*) without grouping does.
int64_t count(sql::Connection& conn, const std::string& sql) {
    return conn.execAndGet(sql).getInt64();
}

// Lists the names by display position, with the id deciding between equal positions, so the result
// is the same on each call.
QStringList header_names(sql::Connection& conn) {
    QStringList names;
    sql::Statement query(conn, "SELECT name FROM table_headers ORDER BY display_order, id");
    while (query.executeStep())
        names << QString::fromStdString(query.getColumn(0).getString());
    return names;
}

// The headers that a HeaderManager creates on a new store, in display order. They fill positions 0
// to 5, so an added or carried-over header is expected from position 6 on; index 3 is 使用中, the
// numeric header that most value cases use.
QStringList default_names() {
    return {QStringLiteral("カバー名"),    QStringLiteral("作者名"),
            QStringLiteral("生地"),        QStringLiteral("使用中"),
            QStringLiteral("保管中 新品"), QStringLiteral("保管中 開封済み")};
}

// Every row of the catalogue and the field values, as text, to see that a pass changed nothing.
QStringList dump(sql::Connection& conn) {
    return rows(conn, QStringLiteral("SELECT * FROM table_headers ORDER BY id")) +
           rows(conn, QStringLiteral("SELECT * FROM cover_fields ORDER BY id")) +
           rows(conn, QStringLiteral("SELECT * FROM covers"));
}

// A store of version 1.0.1 in data/database.db: covers and an old `headers` table.
void make_version_1_0_1_store(const QString& create_headers, const QStringList& names) {
    // SQLite creates a missing database file when asked to, but not a missing directory, so the
    // directory is made first. The connection closes when the function returns, and the caller
    // opens its own.
    QDir().mkpath(QStringLiteral("data"));
    sql::Connection conn("data/database.db", sql::OPEN_READWRITE | sql::OPEN_CREATE);
    conn.exec("CREATE TABLE covers (id INTEGER PRIMARY KEY AUTOINCREMENT, image_path TEXT, "
              "display_order INTEGER DEFAULT 0)");
    conn.exec(create_headers.toStdString());
    // Only the name is given. An integer primary key fills itself in, and the same insert also
    // fits an old table that has no id column.
    sql::Statement insert(conn, "INSERT INTO headers (name) VALUES (?)");
    for (const QString& name : names) {
        insert.bind(1, name.toStdString());
        insert.exec();
        // A statement that has run must be reset before SQLite accepts new bindings, so without
        // this the second name would fail.
        insert.reset();
    }
}

} // namespace

// Qt Test runs each private slot as a case and feeds it the rows of the slot with the same name
// plus "_data". Most cases finish their set-up before creating a LogCapture, which keeps the lines
// of the set-up out of the comparison; where the set-up itself is examined, the capture comes
// first.
class TestDatabaseIntegrity : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each data row as well as each plain case, so
    // begin and end always come in pairs and one row's store does not reach the next.
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void pass_on_new_store_writes_nine_lines_and_changes_nothing() {
        Database db;
        // The constructor creates the header catalogue. It has to run before the first dump, which
        // reads table_headers and cover_fields.
        HeaderManager headers(db.conn());
        const QStringList before = dump(db.conn());
        // SQLite's running total of rows inserted, updated or deleted on this connection. It
        // catches a write that puts back the same values, which the comparison of the two dumps
        // cannot see. The dumps only read and leave the total alone.
        const int changes_before = db.conn().getTotalChanges();

        LogCapture log;
        QVERIFY(check_database_integrity(db.conn()));

        QCOMPARE(log.lines(), pass_opening()
                                  << info("重複チェック対象の数値フィールドが見つかりません")
                                  << kStatsChecked << kPassDone);
        QCOMPARE(dump(db.conn()), before);
        QCOMPARE(db.conn().getTotalChanges(), changes_before);
    }

    // The rows fix the matching rule: a header goes when its name contains file, photo, image,
    // path or picture anywhere and in either case, so "Profile" goes because of its last four
    // letters. Japanese words and full-width letters do not match, and the system flag gives no
    // protection.
    void image_keyword_headers_are_removed_with_their_values_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("removed");
        QTest::newRow("Profile contains file") << QStringLiteral("Profile") << false << true;
        QTest::newRow("Photo date") << QStringLiteral("Photo date") << false << true;
        QTest::newRow("IMAGE in capitals") << QStringLiteral("IMAGE") << false << true;
        QTest::newRow("path inside a word") << QStringLiteral("xpathy") << false << true;
        QTest::newRow("picture") << QStringLiteral("My Picture") << false << true;
        QTest::newRow("system header too") << QStringLiteral("生地 photo") << true << true;
        QTest::newRow("画像 stays") << QStringLiteral("画像") << false << false;
        QTest::newRow("写真 stays") << QStringLiteral("写真") << false << false;
        QTest::newRow("full-width letters stay") << QStringLiteral("ｉｍａｇｅ") << false << false;
    }

    void image_keyword_headers_are_removed_with_their_values() {
        QFETCH(QString, name);
        QFETCH(bool, system);
        QFETCH(bool, removed);
        Database db;
        HeaderManager headers(db.conn());
        sql::Connection& conn = db.conn();
        const int64_t id = headers.add_header(name, HeaderType::TEXT);
        // add_header is given only a name and a type here, so the system flag is set with SQL
        // afterwards.
        if (system)
            conn.exec("UPDATE table_headers SET is_system = 1 WHERE id = " + std::to_string(id));
        const int64_t author = header_id(conn, QStringLiteral("作者名"));
        // Two covers each get a value for the tested header and one for 作者名. The log must then
        // report 2 deleted fields, while the two author values show that the deletion is limited
        // to the matched header.
        for (int i = 0; i < 2; ++i) {
            const int64_t cover = add_cover(db);
            headers.set_multiple_field_values(
                cover, {{id, QStringLiteral("x")}, {author, QStringLiteral("a")}});
        }

        LogCapture log;
        QVERIFY(check_database_integrity(conn));
        const QStringList lines = log.lines();

        // Both sides are booleans: the header must be missing exactly when the row says it is
        // removed.
        QCOMPARE(header_id(conn, name) == -1, removed);
        const std::string values_of = "SELECT COUNT(*) FROM cover_fields WHERE header_id = ";
        QCOMPARE(count(conn, values_of + std::to_string(id)), removed ? 0 : 2);
        QCOMPARE(count(conn, values_of + std::to_string(author)), 2);
        QStringList expected_names = default_names();
        if (!removed)
            expected_names << name;
        QCOMPARE(header_names(conn), expected_names);

        // Skips the opening line of the pass. In the removal case the five lines run on into the
        // first line of the next step, which shows that nothing else is logged between the end of
        // the cleanup and that step; otherwise the cleanup writes just two lines.
        const QStringList cleanup = lines.mid(1, removed ? 5 : 2);
        const QStringList expected_cleanup =
            removed ? QStringList{info("画像パスフィールドのクリーンアップを開始..."),
                                  info("画像パス関連のヘッダー 1件 を検出しました"),
                                  line("INFO", QStringLiteral("画像パス関連のヘッダー '%1' "
                                                              "と関連フィールド 2件 を削除しました")
                                                   .arg(name)),
                                  info("画像パスフィールドのクリーンアップが完了しました"),
                                  info("バージョン1.0.1のマイグレーションを開始...")}
                    : QStringList{info("画像パスフィールドのクリーンアップを開始..."),
                                  info("画像パス関連のヘッダーは見つかりませんでした")};
        QCOMPARE(cleanup, expected_cleanup);
        QCOMPARE(lines.last(), kPassDone);
    }

    void several_image_headers_are_counted_and_removed_in_one_run() {
        Database db;
        HeaderManager headers(db.conn());
        sql::Connection& conn = db.conn();
        // Names that match and names that do not are interleaved, so the survivors also show that
        // the order is kept. The headers are numeric and have no values, hence the count of 0
        // fields in each deletion line.
        for (const char* name : {"Profile", "画像", "Photo date", "写真", "IMAGE"})
            headers.add_header(QString::fromUtf8(name), HeaderType::NUMBER);

        LogCapture log;
        QVERIFY(check_database_integrity(conn));
        const QStringList lines = log.lines();

        QCOMPARE(header_names(conn), default_names()
                                         << QStringLiteral("画像") << QStringLiteral("写真"));
        QVERIFY(lines.contains(info("画像パス関連のヘッダー 3件 を検出しました")));
        for (const char* name : {"Profile", "Photo date", "IMAGE"})
            QVERIFY(lines.contains(line(
                "INFO",
                QStringLiteral("画像パス関連のヘッダー '%1' と関連フィールド 0件 を削除しました")
                    .arg(QString::fromUtf8(name)))));
    }

    // A run after no change writes the last run's lines again; any change since, by this
    // connection or by another program, is found and mended.
    void runs_after_a_change_see_it_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("elsewhere");
        // Each change is made once through the connection under test and once through a second
        // one. A write from elsewhere does not raise this connection's own change total, so
        // noticing both needs more than that total.
        for (const bool elsewhere : {false, true}) {
            const char* by = elsewhere ? "by another program" : "by this connection";
            QTest::addRow("picture header %s", by)
                << QStringLiteral("INSERT INTO table_headers (name, field_type, display_order, "
                                  "is_system) VALUES ('Photo', 'text', 99, 0)")
                << elsewhere;
            // A rename keeps the number of headers the same, so a comparison of row counts would
            // miss it. The run then deletes the renamed default header; later runs still log the
            // same lines as the first because none of those lines names 作者名.
            QTest::addRow("header renamed %s", by)
                << QStringLiteral("UPDATE table_headers SET name = 'IMAGE' WHERE name = '作者名'")
                << elsewhere;
        }
    }

    void runs_after_a_change_see_it() {
        QFETCH(QString, change);
        QFETCH(bool, elsewhere);
        Database db;
        HeaderManager headers(db.conn());
        sql::Connection& conn = db.conn();
        // Each call has its own capture, so the returned list holds the lines of that run alone.
        const auto run = [&] {
            LogCapture log;
            check_database_integrity(conn);
            return log.lines();
        };
        const QStringList first = run();
        // Nothing has changed between these two runs, so the second must write the complete set of
        // lines again and not fall silent.
        QCOMPARE(run(), first);
        // The second connection is a temporary that closes at the end of the statement, so its
        // change is committed and its locks are gone before the next run.
        if (elsewhere)
            sql::Connection(Database::kDatabasePath, sql::OPEN_READWRITE)
                .exec(change.toStdString());
        else
            conn.exec(change.toStdString());
        const QStringList mended = run();
        QVERIFY(mended.contains(info("画像パス関連のヘッダー 1件 を検出しました")));
        QCOMPARE(header_id(conn, QStringLiteral("Photo")), -1);
        QCOMPARE(header_id(conn, QStringLiteral("IMAGE")), -1);
        QCOMPARE(run(), first); // the catalogue is as it was
    }

    // After a change of covers and values alone the header steps are not read again: the run
    // logs what a fresh connection's run logs.
    void a_run_after_a_cover_change_logs_as_a_fresh_run() {
        Database db;
        HeaderManager headers(db.conn());
        sql::Connection& conn = db.conn();
        // Takes the connection as a parameter so that the same steps can run on the one that
        // already made a pass and on a new one.
        const auto run = [](sql::Connection& on) {
            LogCapture log;
            check_database_integrity(on);
            return log.lines();
        };
        const int64_t cover = db.add_cover(Cover{}, {});
        headers.set_field_value(cover, header_id(conn, QStringLiteral("使用中")),
                                QStringLiteral("2"));
        // The first run gives this connection a completed pass to build on; its lines are not
        // compared.
        run(conn);
        // Adding and deleting a cover leaves the number of covers as it was, and the value then
        // goes from 2 to 5. The next run must report 5.0, so figures from the earlier run cannot
        // be used again.
        db.delete_cover(db.add_cover(Cover{}, {}));
        headers.set_field_value(cover, header_id(conn, QStringLiteral("使用中")),
                                QStringLiteral("5"));
        const QStringList after_change = run(conn);
        QVERIFY(after_change.contains(info("統計情報: 使用中 = 5.0 (カバー数: 1)")));
        // A connection that has not made a pass before has to read everything, so its lines are
        // the standard for the run above.
        sql::Connection fresh(Database::kDatabasePath, sql::OPEN_READWRITE);
        QCOMPARE(after_change, run(fresh));
    }

    void failing_cleanup_deletes_nothing() {
        Database db;
        HeaderManager headers(db.conn());
        sql::Connection& conn = db.conn();
        const int64_t profile = headers.add_header(QStringLiteral("Profile"), HeaderType::TEXT);
        const int64_t image = headers.add_header(QStringLiteral("IMAGE"), HeaderType::TEXT);
        const int64_t cover = add_cover(db);
        headers.set_multiple_field_values(
            cover, {{profile, QStringLiteral("p")}, {image, QStringLiteral("i")}});
        // The second header deletion fails, after the first has gone through.
        conn.exec("CREATE TABLE deletions (n INTEGER)");
        // On the first deletion the table of deletions is empty, so the SELECT returns no row,
        // nothing is raised and one row is noted. On the second deletion the count is 1 and the
        // statement aborts with the given text, which must then turn up in the error line.
        conn.exec("CREATE TRIGGER second_fails BEFORE DELETE ON table_headers BEGIN "
                  "SELECT RAISE(ABORT, 'refused by the test') "
                  "WHERE (SELECT COUNT(*) FROM deletions) > 0; "
                  "INSERT INTO deletions VALUES (1); END");
        const QStringList before = dump(conn);

        LogCapture log;
        // A failed cleanup is logged but does not stop the pass: the result is still true and the
        // closing line is still written.
        QVERIFY(check_database_integrity(conn));
        const QStringList lines = log.lines();

        QCOMPARE(dump(conn), before);
        // The row noted by the trigger belongs to the same transaction as the first deletion.
        // Finding 0 here shows that the rollback undid both.
        QCOMPARE(count(conn, "SELECT COUNT(*) FROM deletions"), 0);
        const QStringList removed =
            lines.filter(QStringLiteral("と関連フィールド 1件 を削除しました"));
        QCOMPARE(removed.size(), 1); // logged inside the transaction, then rolled back
        QVERIFY(lines.contains(
            error("画像パスフィールドのクリーンアップ中にエラーが発生: refused by the test")));
        QVERIFY(!lines.contains(info("画像パスフィールドのクリーンアップが完了しました")));
        QCOMPARE(lines.last(), kPassDone);
    }

    // A cover with several numbers under one header keeps the one with the highest id. Texts that
    // are not numbers and blanks are neither counted as repeats nor deleted. Each bad text is
    // warned about once in the duplicate check and once in the statistics, while blanks give no
    // warning.
    void repeated_values_keep_the_last_written_data() {
        QTest::addColumn<QStringList>("values"); // rows 10, 11, 12, ... of one cover for 使用中
        QTest::addColumn<QStringList>("checks"); // lines between the opening and the pass's end
        QTest::addColumn<QList<qint64>>("kept");
        QTest::newRow("two numbers")
            << QStringList{QStringLiteral("2"), QStringLiteral("5")}
            << QStringList{info("使用中 フィールドのカバーID 1 で 2個の重複値を発見"),
                           info("  フィールドID 10 の値 2.0 を削除しました"),
                           info("重複データを修正しました"),
                           info("統計情報: 使用中 = 5.0 (カバー数: 1)"), kStatsChecked}
            << QList<qint64>{11};
        // The last value, 1.5, is the smallest of the three, so the row tells keeping the last
        // written apart from keeping the largest or the first.
        QTest::newRow("three numbers")
            << QStringList{QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("1.5")}
            << QStringList{info("使用中 フィールドのカバーID 1 で 3個の重複値を発見"),
                           info("  フィールドID 10 の値 2.0 を削除しました"),
                           info("  フィールドID 11 の値 5.0 を削除しました"),
                           info("重複データを修正しました"),
                           info("統計情報: 使用中 = 1.5 (カバー数: 1)"),
                           kStatsChecked}
            << QList<qint64>{12};
        // Only one of the two values is a number, so there is no repeat to mend and both rows
        // stay.
        QTest::newRow("a number and a word")
            << QStringList{QStringLiteral("2"), QStringLiteral("abc")}
            << QStringList{warning("カバーID 1 の 使用中 フィールドで数値変換エラー: 'abc'"),
                           warning("カバーID 1 の 使用中 フィールドで数値変換エラー: 'abc'"),
                           info("統計情報: 使用中 = 2.0 (カバー数: 1)"), kStatsChecked}
            << QList<qint64>{10, 11};
        // Rows 10 and 12 count as 2 repeats although row 11 lies between them. Row 10 goes, the
        // word stays, and the total is the remaining 6.0.
        QTest::newRow("word between numbers")
            << QStringList{QStringLiteral("4"), QStringLiteral("x"), QStringLiteral("6")}
            << QStringList{warning("カバーID 1 の 使用中 フィールドで数値変換エラー: 'x'"),
                           info("使用中 フィールドのカバーID 1 で 2個の重複値を発見"),
                           info("  フィールドID 10 の値 4.0 を削除しました"),
                           info("重複データを修正しました"),
                           warning("カバーID 1 の 使用中 フィールドで数値変換エラー: 'x'"),
                           info("統計情報: 使用中 = 6.0 (カバー数: 1)"),
                           kStatsChecked}
            << QList<qint64>{11, 12};
        QTest::newRow("blank and number")
            << QStringList{QStringLiteral("  "), QStringLiteral("4")}
            << QStringList{info("統計情報: 使用中 = 4.0 (カバー数: 1)"), kStatsChecked}
            << QList<qint64>{10, 11};
    }

    void repeated_values_keep_the_last_written() {
        QFETCH(QStringList, values);
        QFETCH(QStringList, checks);
        QFETCH(QList<qint64>, kept);
        Database db;
        sql::Connection& conn = db.conn();
        // A field table from an earlier layout: no one-value-per-cover-and-header rule.
        conn.exec("CREATE TABLE cover_fields (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "cover_id INTEGER NOT NULL, header_id INTEGER NOT NULL, value TEXT)");
        // Constructed after the looser table exists, so the set-up finds cover_fields already
        // there. With a rule of one value per cover and header, the repeated inserts below would
        // be refused.
        HeaderManager headers(conn);
        const int64_t cover = add_cover(db);
        const int64_t in_use = header_id(conn, QStringLiteral("使用中"));
        sql::Statement insert(
            conn, "INSERT INTO cover_fields (id, cover_id, header_id, value) VALUES (?, ?, ?, ?)");
        for (int i = 0; i < values.size(); ++i) {
            // Ids are given outright from 10 upwards, so the ids in the expected log lines and in
            // the kept list are known beforehand.
            insert.bind(1, 10 + i);
            insert.bind(2, cover);
            insert.bind(3, in_use);
            insert.bind(4, values[i].toStdString());
            insert.exec();
            insert.reset();
        }

        LogCapture log;
        QVERIFY(check_database_integrity(conn));

        // Compares the whole log, so an extra, missing or reordered line fails the row too.
        QCOMPARE(log.lines(), pass_opening() << checks << kPassDone);
        QList<qint64> remaining;
        sql::Statement ids(conn, "SELECT id FROM cover_fields ORDER BY id");
        while (ids.executeStep())
            remaining << ids.getColumn(0).getInt64();
        QCOMPARE(remaining, kept);
    }

    void failing_duplicate_check_deletes_nothing() {
        Database db;
        sql::Connection& conn = db.conn();
        conn.exec("CREATE TABLE cover_fields (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "cover_id INTEGER NOT NULL, header_id INTEGER NOT NULL, value TEXT)");
        HeaderManager headers(conn);
        const int64_t in_use = header_id(conn, QStringLiteral("使用中"));
        const int64_t stored = header_id(conn, QStringLiteral("保管中 新品"));
        const int64_t cover = add_cover(db);
        // The new table numbers the rows 1 to 4: 1 and 2 belong to 使用中, 3 and 4 to 保管中 新品. The
        // first group is mended by deleting row 1, and the trigger then refuses the deletion in
        // the second group.
        for (const int64_t header : {in_use, in_use, stored, stored})
            insert_field(conn, cover, header, QStringLiteral("1"));
        // The second group's deletion fails after the first group's went through.
        conn.exec("CREATE TRIGGER keep_stored BEFORE DELETE ON cover_fields WHEN old.header_id = " +
                  std::to_string(stored) +
                  " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
        const QStringList before = dump(conn);

        LogCapture log;
        QVERIFY(check_database_integrity(conn));
        const QStringList lines = log.lines();

        QCOMPARE(dump(conn), before);
        // This line was written before the failure and stays in the log, although the unchanged
        // dump shows that row 1 is back.
        QVERIFY(lines.contains(info("  フィールドID 1 の値 1.0 を削除しました")));
        QVERIFY(lines.contains(error("重複データのチェック中にエラーが発生: refused by the test")));
        QVERIFY(!lines.contains(info("重複データを修正しました")));
        // The statistics run after the rollback and see both rows again: 1 + 1 gives 2.0. The
        // figure in brackets counts numeric values, so a single cover with two rows counts as 2.
        QVERIFY(lines.contains(info("統計情報: 使用中 = 2.0 (カバー数: 2)")));
    }

    // The rows pin down how totals are written. Whole sums get one decimal, as in 6.0, and very
    // large or small ones use an exponent. A header whose values are all unusable shows a plain 0
    // with a count of 0, unlike a real sum of zero, which is written 0.0. A header without stored
    // values gets no line.
    void statistics_lines_data() {
        QTest::addColumn<QStringList>("in_use");     // one value per cover, null for "<null>"
        QTest::addColumn<QStringList>("stored_new"); // one value per cover, none when empty
        QTest::addColumn<QStringList>("checks");     // lines between the opening and the end
        QTest::newRow("1, 2, 3") << QStringList{QStringLiteral("1"), QStringLiteral("2"),
                                                QStringLiteral("3")}
                                 << QStringList{}
                                 << QStringList{info("統計情報: 使用中 = 6.0 (カバー数: 3)"),
                                                kStatsChecked};
        QTest::newRow("blanks around 3")
            << QStringList{QStringLiteral(" 3 ")} << QStringList{}
            << QStringList{info("統計情報: 使用中 = 3.0 (カバー数: 1)"), kStatsChecked};
        QTest::newRow("abc warned twice")
            << QStringList{QStringLiteral("abc")} << QStringList{}
            << QStringList{warning("カバーID 1 の 使用中 フィールドで数値変換エラー: 'abc'"),
                           warning("カバーID 1 の 使用中 フィールドで数値変換エラー: 'abc'"),
                           info("統計情報: 使用中 = 0 (カバー数: 0)"), kStatsChecked};
        // Both covers have a row for the header, one with an empty text and one with NULL. That is
        // enough for the header to be listed, yet neither counts as a value or causes a warning.
        QTest::newRow("empty and null listed without warning")
            << QStringList{QString(), QStringLiteral("<null>")} << QStringList{}
            << QStringList{info("統計情報: 使用中 = 0 (カバー数: 0)"), kStatsChecked};
        // The second header's values add up as 6e15 + 4e15 = 1e16, which is written as 1e+16; the
        // leading blank in " 4e15" is ignored. All warnings, from both steps, come before the
        // first total.
        QTest::newRow("two headers in header order")
            << QStringList{QStringLiteral("1"), QStringLiteral("x")}
            << QStringList{QStringLiteral("6e15"), QStringLiteral(" 4e15")}
            << QStringList{warning("カバーID 2 の 使用中 フィールドで数値変換エラー: 'x'"),
                           warning("カバーID 2 の 使用中 フィールドで数値変換エラー: 'x'"),
                           info("統計情報: 使用中 = 1.0 (カバー数: 1)"),
                           info("統計情報: 保管中 新品 = 1e+16 (カバー数: 2)"), kStatsChecked};
        // 0.00001 - 0.00002 gives -0.00001, written as -1e-05.
        QTest::newRow("small numbers")
            << QStringList{QStringLiteral("0.00001"), QStringLiteral("-0.00002")} << QStringList{}
            << QStringList{info("統計情報: 使用中 = -1e-05 (カバー数: 2)"), kStatsChecked};
    }

    void statistics_lines() {
        QFETCH(QStringList, in_use);
        QFETCH(QStringList, stored_new);
        QFETCH(QStringList, checks);
        Database db;
        HeaderManager headers(db.conn());
        sql::Connection& conn = db.conn();
        const int64_t in_use_id = header_id(conn, QStringLiteral("使用中"));
        const int64_t stored_id = header_id(conn, QStringLiteral("保管中 新品"));
        // The lists may differ in length, so covers are added up to the longer one and a cover
        // beyond the end of a list gets no row for that header.
        for (qsizetype i = 0; i < std::max(in_use.size(), stored_new.size()); ++i) {
            const int64_t cover = add_cover(db);
            // insert_field binds text and so cannot store NULL; the marker is turned into a
            // literal NULL here.
            if (i < in_use.size() && in_use[i] == QLatin1String("<null>"))
                conn.exec("INSERT INTO cover_fields (cover_id, header_id, value) VALUES (" +
                          std::to_string(cover) + ", " + std::to_string(in_use_id) + ", NULL)");
            else if (i < in_use.size())
                insert_field(conn, cover, in_use_id, in_use[i]);
            if (i < stored_new.size())
                insert_field(conn, cover, stored_id, stored_new[i]);
        }
        const QStringList before = dump(conn);

        LogCapture log;
        QVERIFY(check_database_integrity(conn));

        QCOMPARE(log.lines(), pass_opening() << checks << kPassDone);
        QCOMPARE(dump(conn), before); // values that do not parse stay stored
    }

    // Adding 1e16, 1 and -1e16 gives 0 in cover order but 1 in another: the sums follow the
    // covers however the values were written, and the statistics agree with the log.
    void sums_follow_cover_order_whatever_the_writing_order() {
        Database db;
        HeaderManager headers(db.conn());
        StatisticsManager statistics(db);
        sql::Connection& conn = db.conn();
        const int64_t in_use = header_id(conn, QStringLiteral("使用中"));
        for (int i = 0; i < 3; ++i)
            add_cover(db);
        // The covers are written in the order 3, 1, 2. Near 1e16 neighbouring doubles lie 2 apart,
        // so 1e16 + 1 rounds back to 1e16 and cover order ends at 0. Adding in writing order would
        // cancel the two large values first and leave 1.
        insert_field(conn, 3, in_use, QStringLiteral("-1e16"));
        insert_field(conn, 1, in_use, QStringLiteral("1e16"));
        insert_field(conn, 2, in_use, QStringLiteral("1"));

        LogCapture log;
        QVERIFY(check_database_integrity(conn));
        QVERIFY(log.lines().contains(info("統計情報: 使用中 = 0.0 (カバー数: 3)")));
        // 使用中 is expected as the first entry of the header values. The log, the statistics and the
        // header manager must agree on the same sum, so a change to the order of adding in one of
        // them shows up here.
        QCOMPARE(statistics.get_statistics().header_values.front().second, 0.0);
        QCOMPARE(headers.get_stats_value(in_use), 0.0);
    }

    void raw_version_1_0_1_store_runs_every_step() {
        make_version_1_0_1_store(
            QStringLiteral("CREATE TABLE headers (id INTEGER PRIMARY KEY, name TEXT)"),
            {QStringLiteral("メモ"), QStringLiteral("Image path")});
        // Opens the file directly, without Database or HeaderManager, so no header catalogue is
        // created. The steps that need one then fail in turn, and the pass must log each failure,
        // go on and still return true.
        sql::Connection conn("data/database.db", sql::OPEN_READWRITE);

        LogCapture log;
        QVERIFY(check_database_integrity(conn));

        const QString missing = QStringLiteral("no such table: table_headers");
        const QStringList lines = log.lines();
        // The outer brackets keep the commas of the list from being read as further macro
        // arguments. The old header メモ fails with a warning because it has nowhere to go, while
        // 'Image path' is left out by its name alone and so causes no error.
        QCOMPARE(
            lines.mid(0, 12),
            (QStringList{
                info("データベースの整合性チェックを開始..."),
                info("画像パスフィールドのクリーンアップを開始..."),
                line("ERROR",
                     QStringLiteral("画像パスフィールドのクリーンアップ中にエラーが発生: ") +
                         missing),
                info("バージョン1.0.1のマイグレーションを開始..."),
                info("バージョン1.0.1のデータベース構造を検出しました"),
                info("古いテーブル構造を検出しました。修正を開始..."),
                info("古いヘッダーデータ 2件 を移行します"),
                line("WARNING",
                     QStringLiteral("ヘッダー 'メモ' の移行中にエラーが発生: ") + missing),
                info("画像パス関連のヘッダー 'Image path' を除外します"),
                info("古いヘッダーデータの移行が完了しました"),
                line("ERROR", QStringLiteral("統計表示設定の初期化中にエラーが発生: ") + missing),
                info("バージョン1.0.1のマイグレーションが完了しました")}));
        // The twelve lines above, one error each from the duplicate check and the statistics, and
        // the closing line.
        QCOMPARE(lines.size(), 15);
        // Only the start of the message is compared, which leaves open which missing table SQLite
        // names.
        QVERIFY(
            lines[12].startsWith(error("重複データのチェック中にエラーが発生: no such table: ")));
        QVERIFY(lines[13].startsWith(
            error("統計情報の整合性チェック中にエラーが発生: no such table: ")));
        QCOMPARE(lines[14], kPassDone);
    }

    void database_info_counts() {
        Database db;
        HeaderManager headers(db.conn());
        const int64_t cover = add_cover(db);
        add_cover(db);
        headers.add_header(QStringLiteral("枚数"), HeaderType::NUMBER);
        headers.set_multiple_field_values(
            cover, {{header_id(db.conn(), QStringLiteral("カバー名")), QStringLiteral("a")},
                    {header_id(db.conn(), QStringLiteral("使用中")), QStringLiteral("1")}});

        LogCapture log;
        const std::map<QString, int64_t> counts = get_database_info(db.conn());

        // Seven headers are the six defaults plus 枚数. Four are numeric: 使用中, the two 保管中 headers
        // and 枚数. Two covers exist, but only the first has values, one for each of two headers.
        const std::map<QString, int64_t> expected = {{QStringLiteral("total_covers"), 2},
                                                     {QStringLiteral("total_headers"), 7},
                                                     {QStringLiteral("numeric_headers"), 4},
                                                     {QStringLiteral("total_field_values"), 2}};
        QVERIFY(counts == expected);
        QCOMPARE(log.lines(), QStringList());
    }

    void database_info_without_header_table_is_empty() {
        Database db;
        // The cover could be counted, but the header table is missing because no HeaderManager was
        // made. The report must then come back empty, with one error line, and not half filled.
        add_cover(db);

        LogCapture log;
        const std::map<QString, int64_t> counts = get_database_info(db.conn());

        QVERIFY(counts.empty());
        QCOMPARE(log.lines(),
                 QStringList{error(
                     "データベース情報の取得中にエラーが発生: no such table: table_headers")});
    }

    void version_1_0_1_store_is_carried_over_data() {
        QTest::addColumn<QString>("create_headers");
        QTest::addColumn<QStringList>("old_names");
        QTest::addColumn<QStringList>("checks");  // lines logged while opening
        QTest::addColumn<QStringList>("carried"); // names after the six defaults
        QTest::addColumn<QStringList>("types");   // their field types
        const QString id_and_name =
            QStringLiteral("CREATE TABLE headers (id INTEGER PRIMARY KEY, name TEXT)");
        // Old names that match a default, such as 使用中, are logged as carried over but gain no
        // second header, and the two image names are left out. Of six old headers only メモ and 購入数量
        // are new, with the field types text and number.
        QTest::newRow("id and name")
            << id_and_name << QStringList{QStringLiteral("使用中"),     QStringLiteral("メモ"),
                                          QStringLiteral("Image path"), QStringLiteral("カバー名"),
                                          QStringLiteral("購入数量"),   QStringLiteral("Profile")}
            << QStringList{info("古いヘッダーデータ 6件 を移行します"),
                           info("ヘッダー '使用中' を number タイプで移行しました"),
                           info("ヘッダー 'メモ' を text タイプで移行しました"),
                           info("画像パス関連のヘッダー 'Image path' を除外します"),
                           info("ヘッダー 'カバー名' を text タイプで移行しました"),
                           info("ヘッダー '購入数量' を number タイプで移行しました"),
                           info("画像パス関連のヘッダー 'Profile' を除外します")}
            << QStringList{QStringLiteral("メモ"), QStringLiteral("購入数量")}
            << QStringList{QStringLiteral("text"), QStringLiteral("number")};
        QTest::newRow("old order kept")
            << id_and_name
            << QStringList{QStringLiteral("冊数"), QStringLiteral("ブランド"),
                           QStringLiteral("保管中 中古")}
            << QStringList{info("古いヘッダーデータ 3件 を移行します"),
                           info("ヘッダー '冊数' を number タイプで移行しました"),
                           info("ヘッダー 'ブランド' を text タイプで移行しました"),
                           info("ヘッダー '保管中 中古' を number タイプで移行しました")}
            << QStringList{QStringLiteral("冊数"), QStringLiteral("ブランド"),
                           QStringLiteral("保管中 中古")}
            << QStringList{QStringLiteral("number"), QStringLiteral("text"),
                           QStringLiteral("number")};
        // With a single column the stored names are not used and each row is taken as 'Unknown'.
        // Two rows are logged, but the catalogue ends up with one such header.
        QTest::newRow("one column only")
            << QStringLiteral("CREATE TABLE headers (name TEXT)")
            << QStringList{QStringLiteral("メモ"), QStringLiteral("数量")}
            << QStringList{info("古いヘッダーデータ 2件 を移行します"),
                           info("ヘッダー 'Unknown' を text タイプで移行しました"),
                           info("ヘッダー 'Unknown' を text タイプで移行しました")}
            << QStringList{QStringLiteral("Unknown")} << QStringList{QStringLiteral("text")};
        QTest::newRow("empty old table") << id_and_name << QStringList{}
                                         << QStringList{info("古いヘッダーデータ 0件 を移行します")}
                                         << QStringList{} << QStringList{};
    }

    void version_1_0_1_store_is_carried_over() {
        QFETCH(QString, create_headers);
        QFETCH(QStringList, old_names);
        QFETCH(QStringList, checks);
        QFETCH(QStringList, carried);
        QFETCH(QStringList, types);
        // The old store has to be in place before Database opens the same path, or there would be
        // nothing to carry over.
        make_version_1_0_1_store(create_headers, old_names);
        Database db;
        sql::Connection& conn = db.conn();

        LogCapture log;
        // Constructing the manager is what starts the carry-over, so the capture begins just
        // before it.
        HeaderManager headers(conn);
        const QStringList lines = log.lines();

        QStringList expected{info("バージョン1.0.1のマイグレーションを開始..."),
                             info("バージョン1.0.1のデータベース構造を検出しました"),
                             info("古いテーブル構造を検出しました。修正を開始...")};
        expected << checks << info("古いヘッダーデータの移行が完了しました")
                 << info("バージョン1.0.1のマイグレーションが完了しました");
        QCOMPARE(lines, expected);

        const std::vector<TableHeader> listed = headers.get_headers();
        QCOMPARE(header_names(conn), default_names() << carried);
        // Carried headers follow the six defaults without gaps. For 購入数量, with i = 1, the header
        // is expected at index 7 with display order 7.
        for (qsizetype i = 0; i < carried.size(); ++i) {
            const TableHeader& header = listed[static_cast<size_t>(6 + i)];
            QCOMPARE(header_type_name(header.field_type), types[i]);
            QCOMPARE(header.display_order, 6 + i);
            // Carried headers are ordinary visible ones. The numeric ones stay out of the
            // statistics as well.
            QVERIFY(!header.is_default && !header.is_system && !header.is_required);
            QVERIFY(!header.show_in_stats && header.is_visible);
        }
        // Names present already keep their own settings.
        QVERIFY(listed[0].is_system && listed[0].is_required);
        // Index 3 is the default 使用中. It must still be shown in the statistics, even in the row
        // where the old table also lists that name.
        QVERIFY(listed[3].show_in_stats);
        QCOMPARE(count(conn, "SELECT COUNT(*) FROM table_headers WHERE use_in_filter != 0"), 0);
        // The old table is left as it was.
        QCOMPARE(count(conn, "SELECT COUNT(*) FROM headers"), old_names.size());

        // A second set-up, as the statistics part makes one, finds nothing more to carry.
        const QStringList catalogue = dump(conn);
        LogCapture second_log;
        HeaderManager second(conn);
        QCOMPARE(second_log.lines(), QStringList());
        QCOMPARE(dump(conn), catalogue);
    }

    void store_with_a_catalogue_is_not_carried_over() {
        Database db;
        HeaderManager first(db.conn());
        // The old table is added once the catalogue exists. The second manager must then leave its
        // メモ alone, or headers would be carried into a store already in use.
        db.conn().exec("CREATE TABLE headers (id INTEGER PRIMARY KEY, name TEXT)");
        db.conn().exec("INSERT INTO headers (name) VALUES ('メモ')");

        LogCapture log;
        HeaderManager second(db.conn());

        QCOMPARE(log.lines(), QStringList());
        QCOMPARE(header_names(db.conn()), default_names());
    }

    void unset_statistics_flags_are_initialised() {
        make_version_1_0_1_store(
            QStringLiteral("CREATE TABLE headers (id INTEGER PRIMARY KEY, name TEXT)"),
            {QStringLiteral("使用済み 枚数")});
        sql::Connection conn("data/database.db", sql::OPEN_READWRITE);
        // The layout check holds while the old table stands without a catalogue and fails once
        // table_headers exists, as checked again below. The carry-over is therefore called
        // directly to reach a store that has both.
        QVERIFY(has_version_1_0_1_layout(conn));
        // A catalogue whose statistics flag may be unset.
        conn.exec("CREATE TABLE table_headers (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "name TEXT NOT NULL UNIQUE, field_type TEXT NOT NULL, "
                  "display_order INTEGER NOT NULL, is_default BOOLEAN NOT NULL DEFAULT 0, "
                  "is_system BOOLEAN NOT NULL DEFAULT 0, is_required BOOLEAN NOT NULL DEFAULT 0, "
                  "show_in_stats BOOLEAN, is_visible BOOLEAN NOT NULL DEFAULT 1, "
                  "use_in_filter BOOLEAN NOT NULL DEFAULT 0)");
        // Only numeric headers with an unset flag may be filled in: 保管中 新品 becomes 1 and 重さ
        // becomes 0. The text header keeps its NULL, and 使用中 keeps the 0 that was set on purpose.
        conn.exec(
            "INSERT INTO table_headers (name, field_type, display_order, show_in_stats) VALUES "
            "('保管中 新品', 'number', 0, NULL), ('重さ', 'number', 1, NULL), "
            "('メモ', 'text', 2, NULL), ('使用中', 'number', 3, 0)");
        QVERIFY(!has_version_1_0_1_layout(conn));

        LogCapture log;
        carry_over_version_1_0_1(conn);

        QCOMPARE(log.lines(),
                 (QStringList{info("バージョン1.0.1のマイグレーションを開始..."),
                              info("バージョン1.0.1のデータベース構造を検出しました"),
                              info("古いテーブル構造を検出しました。修正を開始..."),
                              info("古いヘッダーデータ 1件 を移行します"),
                              info("ヘッダー '使用済み 枚数' を number タイプで移行しました"),
                              info("古いヘッダーデータの移行が完了しました"),
                              info("統計表示設定が未設定の数値フィールド 2件 を初期化します"),
                              info("ヘッダー '保管中 新品' の統計表示設定を 1 に設定しました"),
                              info("ヘッダー '重さ' の統計表示設定を 0 に設定しました"),
                              info("統計表示設定の初期化が完了しました"),
                              info("バージョン1.0.1のマイグレーションが完了しました")}));
        QStringList flags;
        // IFNULL turns an unset flag into the text null, so it can be told apart from a stored 0.
        // The carried header comes last by id with the flag 0 and is not among the 2 unset ones in
        // the log.
        sql::Statement query(
            conn, "SELECT name, IFNULL(show_in_stats, 'null') FROM table_headers ORDER BY id");
        while (query.executeStep())
            flags << QString::fromStdString(query.getColumn(0).getString() + "=" +
                                            query.getColumn(1).getString());
        QCOMPARE(flags, (QStringList{QStringLiteral("保管中 新品=1"), QStringLiteral("重さ=0"),
                                     QStringLiteral("メモ=null"), QStringLiteral("使用中=0"),
                                     QStringLiteral("使用済み 枚数=0")}));
    }

private:
    // Qt Test uses one object for the whole run, so this member is shared by the cases and relies
    // on init and cleanup to start and end each of them.
    PerCaseWorkingDir m_dir;
};

// Provides a main function with a core application and no window system, so the cases run without
// a display. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestDatabaseIntegrity)
#include "test_database_integrity.moc"
