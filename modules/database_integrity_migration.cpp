// The integrity pass's carrying over of a version-1.0.1 store into the header catalogue.

#include "modules/database.h"
#include "modules/database_integrity.h"
#include "modules/integrity_parts.h"

#include <algorithm>
#include <optional>
#include <vector>

using namespace integrity;

// Brings the header names of an old store's "headers" table into table_headers, then fills in
// statistics flags that are still null. The pass and carry_over_version_1_0_1 both go through
// _run_v1_0_1_migration and differ only in whether the layout is tested there. The steps hand no
// result back: they catch their own errors and log them, and the error lines are what keeps
// _check_headers from storing the run as one to repeat unread.
void DatabaseIntegrityChecker::_migrate_to_v1_0_1() {
    _run_v1_0_1_migration(false);
}

// recognised_before: the layout was recognised before the header tables were made (by
// HeaderManager), so the schema no longer shows it; otherwise it is tested here.
void DatabaseIntegrityChecker::_run_v1_0_1_migration(bool recognised_before) {
    try {
        log_info(QStringLiteral("バージョン1.0.1のマイグレーションを開始..."));
        // Logs the same line that _is_version_1_0_1 logs on a match, so the log reads alike on
        // both paths.
        if (recognised_before) {
            log_info(QStringLiteral("バージョン1.0.1のデータベース構造を検出しました"));
        } else if (!_is_version_1_0_1()) {
            log_info(QStringLiteral(
                "バージョン1.0.1のデータベースではありません。マイグレーションをスキップします。"));
            return;
        }
        // The copy inserts its rows with show_in_stats 0, so the flag step after it changes only
        // rows whose flag was null in the catalogue already.
        _fix_old_table_structure();
        _initialize_stats_settings();
        log_info(QStringLiteral("バージョン1.0.1のマイグレーションが完了しました"));
    } catch (const std::exception& error) {
        log_error(QStringLiteral("マイグレーション中にエラーが発生: %1").arg(error_text(error)));
    }
}

// An error during the test counts as a layout not recognised: it is logged, and the caller then
// skips the migration.
bool DatabaseIntegrityChecker::_is_version_1_0_1() {
    try {
        if (has_version_1_0_1_layout(m_conn)) {
            log_info(QStringLiteral("バージョン1.0.1のデータベース構造を検出しました"));
            return true;
        }
        log_info(QStringLiteral("バージョン1.0.1のデータベース構造ではありません"));
        return false;
    } catch (const std::exception& error) {
        log_error(QStringLiteral("バージョン確認中にエラーが発生: %1").arg(error_text(error)));
        return false;
    }
}

// Without a "headers" table this returns with no log line, and the flag step still runs. The old
// table is only read, not dropped or emptied.
void DatabaseIntegrityChecker::_fix_old_table_structure() {
    try {
        if (!table_exists(m_conn, "headers"))
            return;
        log_info(QStringLiteral("古いテーブル構造を検出しました。修正を開始..."));
        _migrate_old_headers();
    } catch (const std::exception& error) {
        log_error(
            QStringLiteral("古いテーブル構造の確認中にエラーが発生: %1").arg(error_text(error)));
    }
}

// A name needs only to contain one of the words: "在庫数量" contains "数量" and gives "number", while
// "タイトル" matches none and gives "text".
QString DatabaseIntegrityChecker::_determine_field_type(const QString& name) {
    static const char* const kNumberWords[] = {"使用中", "保管中", "新品", "使用済み", "数量",
                                               "個数",   "冊数",   "本数", "枚数"};
    for (const char* word : kNumberWords)
        if (name.contains(QString::fromUtf8(word)))
            return QStringLiteral("number");
    return QStringLiteral("text");
}

void DatabaseIntegrityChecker::_migrate_old_headers() {
    // A name is the row's second column, "Unknown" for a row without one; null stays null.
    std::vector<std::optional<QString>> names;
    try {
        sql::Statement rows(m_conn, "SELECT * FROM headers");
        while (rows.executeStep())
            names.push_back(rows.getColumnCount() < 2 ? QStringLiteral("Unknown")
                                                      : optional_text(rows.getColumn(1)));
        log_info(QStringLiteral("古いヘッダーデータ %1件 を移行します").arg(names.size()));
        // _copy_old_header catches its own exceptions, so one failed name does not end this
        // transaction for the rest. The names are copied in the order they were read, which
        // becomes their display order.
        write_transaction(m_conn, [&] {
            for (const std::optional<QString>& name : names)
                _copy_old_header(name);
        });
        log_info(QStringLiteral("古いヘッダーデータの移行が完了しました"));
    } catch (const std::exception& error) {
        log_error(QStringLiteral("古いヘッダーテーブルの移行中にエラーが発生: %1")
                      .arg(error_text(error)));
    }
}

// Copies one old header name into the catalogue, at the end of the header order; a name that
// is there already is left alone. A failed copy is logged and the others go on.
void DatabaseIntegrityChecker::_copy_old_header(const std::optional<QString>& name) {
    const QString shown = name.value_or(QString());
    // The keywords are lower case, hence toLower: "Image" is left out as "image". In a pass the
    // picture-path cleanup has already run by now, so a name let through here would stay in the
    // catalogue until a later run.
    if (name && contains_image_keyword(name->toLower())) {
        log_info(QStringLiteral("画像パス関連のヘッダー '%1' を除外します").arg(shown));
        return;
    }
    try {
        const QString field_type = _determine_field_type(shown);
        // The subselect numbers the new row: with a highest display_order of 4 it gets 5, and in
        // an empty table -1 + 1 gives 0.
        sql::Statement insert(
            m_conn, "INSERT OR IGNORE INTO table_headers (name, field_type, display_order, "
                    "is_default, is_system, is_required, show_in_stats, is_visible, use_in_filter) "
                    "VALUES (?, ?, (SELECT COALESCE(MAX(display_order), -1) + 1 FROM "
                    "table_headers), 0, 0, 0, 0, 1, 0)");
        if (name)
            insert.bind(1, name->toStdString());
        else
            insert.bind(1); // refused by NOT NULL, and reported like any failed copy
        insert.bind(2, field_type.toStdString());
        insert.exec();
        log_info(QStringLiteral("ヘッダー '%1' を %2 タイプで移行しました").arg(shown, field_type));
    } catch (const std::exception& error) {
        log_warning(QStringLiteral("ヘッダー '%1' の移行中にエラーが発生: %2")
                        .arg(shown, error_text(error)));
    }
}

// Touches number headers with a null flag only; a stored 0 or 1 is kept.
void DatabaseIntegrityChecker::_initialize_stats_settings() {
    static const char* const kStatsWords[] = {"使用中", "保管中", "新品", "使用済み"};
    try {
        std::vector<std::pair<int64_t, QString>> headers;
        sql::Statement query(m_conn, "SELECT id, name FROM table_headers "
                                     "WHERE field_type = 'number' AND show_in_stats IS NULL "
                                     "ORDER BY display_order, id");
        while (query.executeStep())
            headers.emplace_back(query.getColumn(0).getInt64(), text_of(query.getColumn(1)));
        if (headers.empty())
            return;
        log_info(QStringLiteral("統計表示設定が未設定の数値フィールド %1件 を初期化します")
                     .arg(headers.size()));
        write_transaction(m_conn, [&] {
            sql::Statement update(m_conn,
                                  "UPDATE table_headers SET show_in_stats = ? WHERE id = ?");
            for (const auto& header : headers) {
                // Plain names: older clang cannot capture a structured binding in a lambda.
                const int64_t id = header.first;
                const QString& name = header.second;
                // Fewer words count here than make a header numeric: "新品冊数" contains "新品" and gets
                // 1, while "冊数" alone is a number header but gets 0.
                const bool counted = std::any_of(
                    std::begin(kStatsWords), std::end(kStatsWords),
                    [&](const char* word) { return name.contains(QString::fromUtf8(word)); });
                update.bind(1, counted ? 1 : 0);
                update.bind(2, id);
                update.exec();
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so the next header needs this.
                update.reset();
                log_info(QStringLiteral("ヘッダー '%1' の統計表示設定を %2 に設定しました")
                             .arg(name, QString::number(counted ? 1 : 0)));
            }
        });
        log_info(QStringLiteral("統計表示設定の初期化が完了しました"));
    } catch (const std::exception& error) {
        log_error(
            QStringLiteral("統計表示設定の初期化中にエラーが発生: %1").arg(error_text(error)));
    }
}
