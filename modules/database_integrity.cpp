#include "modules/database_integrity.h"

#include "modules/database.h"
#include "modules/numbers.h"

#include <QLoggingCategory>

#include "modules/sqlite_connection.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Info and above are the pass's records; nothing here logs below info.
Q_LOGGING_CATEGORY(lcIntegrity, "modules.database_integrity", QtInfoMsg)

void log_info(const QString& message) {
    qCInfo(lcIntegrity, "%s", qUtf8Printable(message));
}
void log_warning(const QString& message) {
    qCWarning(lcIntegrity, "%s", qUtf8Printable(message));
}
void log_error(const QString& message) {
    qCCritical(lcIntegrity, "%s", qUtf8Printable(message));
}

QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

QString text_of(const sql::Column& column) {
    return QString::fromStdString(column.getString());
}

// Header names containing one of these words are meant for picture paths.
constexpr const char* kImageKeywords[] = {"image", "path", "file", "photo", "picture"};

// SQL condition on th.name: true when the name contains an image keyword. LIKE folds ASCII
// letters only, so "IMAGE" and "Profile" match and no Japanese name does.
std::string image_keyword_condition() {
    std::string condition;
    for (const char* keyword : kImageKeywords) {
        if (!condition.empty())
            condition += " OR ";
        condition += std::string("th.name LIKE '%") + keyword + "%'";
    }
    return "(" + condition + ")";
}

// Statistics headers whose names match no image keyword, joined to their field values as cf.
std::string statistics_field_rows(const char* columns, const char* order) {
    return std::string("SELECT ") + columns +
           " FROM cover_fields cf JOIN table_headers th ON cf.header_id = th.id "
           "WHERE th.field_type = 'number' AND th.show_in_stats = 1 AND NOT " +
           image_keyword_condition() + " ORDER BY " + order;
}

bool is_blank(const std::optional<QString>& value) {
    return !value || value->trimmed().isEmpty();
}

std::optional<QString> optional_text(const sql::Column& column) {
    if (column.isNull())
        return std::nullopt;
    return text_of(column);
}

void warn_unparsed(int64_t cover_id, const QString& header_name, const QString& value) {
    log_warning(QStringLiteral("カバーID %1 の %2 フィールドで数値変換エラー: '%3'")
                    .arg(cover_id)
                    .arg(header_name, value));
}

// One cover's parsed values for one statistics header, in ascending field value id.
struct ValueGroup {
    QString header_name;
    int64_t cover_id = 0;
    std::vector<std::pair<int64_t, double>> entries; // field value id, number
};

// A statistics header's parsed values, in cover order.
struct HeaderNumbers {
    QString header_name;
    std::vector<double> numbers;
};

// Deletes every entry of the group but the one written last (highest field value id).
void delete_repeats(sql::Connection& conn, ValueGroup& group) {
    log_info(QStringLiteral("%1 フィールドのカバーID %2 で %3個の重複値を発見")
                 .arg(group.header_name, QString::number(group.cover_id),
                      QString::number(group.entries.size())));
    std::sort(group.entries.begin(), group.entries.end());
    group.entries.pop_back();
    sql::Statement remove(conn, "DELETE FROM cover_fields WHERE id = ?");
    for (const auto& [field_id, number] : group.entries) {
        remove.bind(1, field_id);
        remove.exec();
        remove.reset();
        log_info(QStringLiteral("  フィールドID %1 の値 %2 を削除しました")
                     .arg(field_id)
                     .arg(format_number(number)));
    }
}

bool has_repeats(const ValueGroup& group) {
    return group.entries.size() > 1;
}

// Sum line of one statistics header; without any parsed value the total is a plain 0.
void log_sum(const HeaderNumbers& header) {
    double total = 0.0;
    for (const double number : header.numbers)
        total += number;
    const QString total_text = header.numbers.empty() ? QStringLiteral("0") : format_number(total);
    log_info(QStringLiteral("統計情報: %1 = %2 (カバー数: %3)")
                 .arg(header.header_name, total_text, QString::number(header.numbers.size())));
}

bool contains_image_keyword(const QString& lowered_name) {
    return std::any_of(
        std::begin(kImageKeywords), std::end(kImageKeywords),
        [&](const char* keyword) { return lowered_name.contains(QLatin1String(keyword)); });
}

} // namespace

bool check_database_integrity(sql::Connection& conn) {
    return DatabaseIntegrityChecker(conn).check_and_fix_database();
}

std::map<QString, int64_t> get_database_info(sql::Connection& conn) {
    return DatabaseIntegrityChecker(conn).get_database_info();
}

bool has_version_1_0_1_layout(sql::Connection& conn) {
    std::vector<QString> tables;
    sql::Statement query(conn, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (query.executeStep())
        tables.push_back(text_of(query.getColumn(0)));
    const auto has = [&](const char* name) {
        return std::find(tables.begin(), tables.end(), QLatin1String(name)) != tables.end();
    };
    return has("headers") && !has("table_headers") && has("covers");
}

void carry_over_version_1_0_1(sql::Connection& conn) {
    DatabaseIntegrityChecker(conn)._run_v1_0_1_migration(true);
}

DatabaseIntegrityChecker::DatabaseIntegrityChecker(sql::Connection& conn) : m_conn(conn) {}

bool DatabaseIntegrityChecker::check_and_fix_database() {
    try {
        log_info(QStringLiteral("データベースの整合性チェックを開始..."));
        _cleanup_image_path_fields();
        _migrate_to_v1_0_1();
        if (_check_duplicate_data())
            log_info(QStringLiteral("重複データを修正しました"));
        if (_check_statistics_integrity())
            log_info(QStringLiteral("統計情報の整合性を確認しました"));
        log_info(QStringLiteral("データベースの整合性チェックが完了しました"));
        return true;
    } catch (const std::exception& error) {
        log_error(QStringLiteral("データベースの整合性チェック中にエラーが発生: %1")
                      .arg(error_text(error)));
        return false;
    }
}

std::map<QString, int64_t> DatabaseIntegrityChecker::get_database_info() {
    static const std::pair<const char*, const char*> kCounts[] = {
        {"total_covers", "SELECT COUNT(*) FROM covers"},
        {"total_headers", "SELECT COUNT(*) FROM table_headers"},
        {"numeric_headers", "SELECT COUNT(*) FROM table_headers WHERE field_type = 'number'"},
        {"total_field_values", "SELECT COUNT(*) FROM cover_fields"},
    };
    try {
        std::map<QString, int64_t> info;
        for (const auto& [key, sql] : kCounts)
            info[QString::fromLatin1(key)] = m_conn.execAndGet(sql).getInt64();
        return info;
    } catch (const std::exception& error) {
        log_error(
            QStringLiteral("データベース情報の取得中にエラーが発生: %1").arg(error_text(error)));
        return {};
    }
}

void DatabaseIntegrityChecker::_cleanup_image_path_fields() {
    log_info(QStringLiteral("画像パスフィールドのクリーンアップを開始..."));
    try {
        std::vector<std::pair<int64_t, QString>> headers;
        sql::Statement query(m_conn, "SELECT th.id, th.name FROM table_headers th WHERE " +
                                         image_keyword_condition());
        while (query.executeStep())
            headers.emplace_back(query.getColumn(0).getInt64(), text_of(query.getColumn(1)));
        if (headers.empty()) {
            log_info(QStringLiteral("画像パス関連のヘッダーは見つかりませんでした"));
            return;
        }
        log_info(QStringLiteral("画像パス関連のヘッダー %1件 を検出しました").arg(headers.size()));
        write_transaction(m_conn, [&] {
            sql::Statement values(m_conn, "DELETE FROM cover_fields WHERE header_id = ?");
            sql::Statement header(m_conn, "DELETE FROM table_headers WHERE id = ?");
            for (const auto& [id, name] : headers) {
                values.bind(1, id);
                const int deleted = values.exec();
                values.reset();
                header.bind(1, id);
                header.exec();
                header.reset();
                log_info(QStringLiteral(
                             "画像パス関連のヘッダー '%1' と関連フィールド %2件 を削除しました")
                             .arg(name, QString::number(deleted)));
            }
        });
        log_info(QStringLiteral("画像パスフィールドのクリーンアップが完了しました"));
    } catch (const std::exception& error) {
        log_error(QStringLiteral("画像パスフィールドのクリーンアップ中にエラーが発生: %1")
                      .arg(error_text(error)));
    }
}

void DatabaseIntegrityChecker::_migrate_to_v1_0_1() {
    _run_v1_0_1_migration(false);
}

// recognised_before: the layout was recognised before the header tables were made (by
// HeaderManager), so the schema no longer shows it; otherwise it is tested here.
void DatabaseIntegrityChecker::_run_v1_0_1_migration(bool recognised_before) {
    try {
        log_info(QStringLiteral("バージョン1.0.1のマイグレーションを開始..."));
        if (recognised_before) {
            log_info(QStringLiteral("バージョン1.0.1のデータベース構造を検出しました"));
        } else if (!_is_version_1_0_1()) {
            log_info(QStringLiteral(
                "バージョン1.0.1のデータベースではありません。マイグレーションをスキップします。"));
            return;
        }
        _fix_old_table_structure();
        _initialize_stats_settings();
        log_info(QStringLiteral("バージョン1.0.1のマイグレーションが完了しました"));
    } catch (const std::exception& error) {
        log_error(QStringLiteral("マイグレーション中にエラーが発生: %1").arg(error_text(error)));
    }
}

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
    if (name && contains_image_keyword(name->toLower())) {
        log_info(QStringLiteral("画像パス関連のヘッダー '%1' を除外します").arg(shown));
        return;
    }
    try {
        const QString field_type = _determine_field_type(shown);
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
                const bool counted = std::any_of(
                    std::begin(kStatsWords), std::end(kStatsWords),
                    [&](const char* word) { return name.contains(QString::fromUtf8(word)); });
                update.bind(1, counted ? 1 : 0);
                update.bind(2, id);
                update.exec();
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

bool DatabaseIntegrityChecker::_check_duplicate_data() {
    try {
        std::vector<ValueGroup> groups;
        sql::Statement query(
            m_conn, statistics_field_rows("th.name, cf.cover_id, cf.header_id, cf.value, cf.id",
                                          "th.name, cf.cover_id, cf.id"));
        while (query.executeStep()) {
            const QString header_name = text_of(query.getColumn(0));
            const int64_t cover_id = query.getColumn(1).getInt64();
            // Rows come sorted by header name and cover, so a group's rows are adjacent.
            if (groups.empty() || groups.back().header_name != header_name ||
                groups.back().cover_id != cover_id)
                groups.push_back(ValueGroup{header_name, cover_id, {}});
            const std::optional<QString> value = optional_text(query.getColumn(3));
            if (is_blank(value))
                continue;
            if (const auto number = parse_decimal(*value))
                groups.back().entries.emplace_back(query.getColumn(4).getInt64(), *number);
            else
                warn_unparsed(cover_id, header_name, *value);
        }
        if (groups.empty()) {
            log_info(QStringLiteral("重複チェック対象の数値フィールドが見つかりません"));
            return false;
        }
        if (std::none_of(groups.begin(), groups.end(), has_repeats))
            return false;
        write_transaction(m_conn, [&] {
            for (ValueGroup& group : groups)
                if (has_repeats(group))
                    delete_repeats(m_conn, group);
        });
        return true;
    } catch (const std::exception& error) {
        log_error(
            QStringLiteral("重複データのチェック中にエラーが発生: %1").arg(error_text(error)));
        return false;
    }
}

bool DatabaseIntegrityChecker::_check_statistics_integrity() {
    try {
        std::vector<HeaderNumbers> headers;
        sql::Statement query(m_conn, statistics_field_rows("th.name, cf.value, cf.cover_id",
                                                           "th.display_order, cf.cover_id"));
        while (query.executeStep()) {
            const QString header_name = text_of(query.getColumn(0));
            auto header = std::find_if(headers.begin(), headers.end(), [&](const HeaderNumbers& h) {
                return h.header_name == header_name;
            });
            if (header == headers.end())
                header = headers.insert(headers.end(), HeaderNumbers{header_name, {}});
            const std::optional<QString> value = optional_text(query.getColumn(1));
            if (is_blank(value))
                continue;
            if (const auto number = parse_decimal(*value))
                header->numbers.push_back(*number);
            else
                warn_unparsed(query.getColumn(2).getInt64(), header_name, *value);
        }
        for (const HeaderNumbers& header : headers)
            log_sum(header);
        return true;
    } catch (const std::exception& error) {
        log_error(
            QStringLiteral("統計情報の整合性チェック中にエラーが発生: %1").arg(error_text(error)));
        return false;
    }
}
