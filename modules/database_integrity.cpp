// The integrity pass over the header catalogue and the field values, and the store's counts.

#include "modules/database_integrity.h"
#include "modules/integrity_parts.h"

#include "modules/database.h"
#include "modules/field_values.h"

#include "modules/numbers.h"
#include <memory>

#include <QLoggingCategory>

#include "modules/sqlite_connection.h"
#include "modules/store_layout.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace integrity;

namespace {

// Info and above are the pass's records; nothing here logs below info.
Q_LOGGING_CATEGORY(lcIntegrity, "modules.database_integrity", QtInfoMsg)

// A line of the log as it was written, to be written again.
struct LoggedLine {
    QtMsgType level;
    QString message;
};

// Where the lines are gathered while a run and its value checks go on, innermost last.
thread_local std::vector<std::vector<LoggedLine>*> t_gathered;

// The line goes to the message handler as it is: the logging macros' printf form turned it into
// UTF-8 and back, much of what the dozen lines of each run cost.
void log_line(QtMsgType level, const QString& message) {
    const QLoggingCategory& category = lcIntegrity();
    if (category.isEnabled(level))
        qt_message_output(level, QMessageLogContext(nullptr, 0, nullptr, category.categoryName()),
                          message);
    for (std::vector<LoggedLine>* lines : t_gathered)
        lines->push_back(LoggedLine{level, message});
}

const std::string kCheckedValues = "integrity: checked values";
const std::string kCheckedRun = "integrity: whole run";
const std::string kCheckedHeaders = "integrity: checked headers";
// The tables a run reads; the old header table only while a layout is carried over.
const std::vector<std::string> kRunTables{"covers", "cover_fields", "table_headers", "headers"};
// The tables the header steps read and write (the carrying over writes the settings too).
const std::vector<std::string> kHeaderTables{"table_headers", "headers", "settings"};

// Gathers the lines logged while it lives.
class GatheredLines {
public:
    GatheredLines() { t_gathered.push_back(&m_lines); }
    ~GatheredLines() { t_gathered.pop_back(); }
    GatheredLines(const GatheredLines&) = delete;
    GatheredLines& operator=(const GatheredLines&) = delete;
    std::vector<LoggedLine> take() { return std::move(m_lines); }

private:
    std::vector<LoggedLine> m_lines;
};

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
void log_sum(const QString& header_name, double total, size_t count) {
    const QString total_text = count == 0 ? QStringLiteral("0") : format_number(total);
    log_info(QStringLiteral("統計情報: %1 = %2 (カバー数: %3)")
                 .arg(header_name, total_text, QString::number(count)));
}

void log_sum(const HeaderNumbers& header) {
    double total = 0.0;
    for (const double number : header.numbers)
        total += number;
    log_sum(header.header_name, total, header.numbers.size());
}

bool is_unparsed(const HeaderValues::Value* value) {
    return !value->blank && !value->number;
}

// As SQLite's LIKE '%keyword%' sees it: ASCII letters in either case, all else exactly.
bool matches_image_keyword(std::string_view utf8_name) {
    std::string lowered(utf8_name);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return std::any_of(
        std::begin(kImageKeywords), std::end(kImageKeywords),
        [&](const char* keyword) { return lowered.find(keyword) != std::string::npos; });
}

} // namespace

namespace integrity {

bool contains_image_keyword(const QString& lowered_name) {
    return std::any_of(
        std::begin(kImageKeywords), std::end(kImageKeywords),
        [&](const char* keyword) { return lowered_name.contains(QLatin1String(keyword)); });
}

void log_info(const QString& message) {
    log_line(QtInfoMsg, message);
}
void log_warning(const QString& message) {
    log_line(QtWarningMsg, message);
}
void log_error(const QString& message) {
    log_line(QtCriticalMsg, message);
}

} // namespace integrity

// The values of the statistics headers whose names match no image keyword: the rows the
// duplicate check and the statistics check go through, each in an order of its own.
struct DatabaseIntegrityChecker::StatisticsRows {
    std::shared_ptr<const HeaderValues> all;
    std::vector<const HeaderValues::Value*> values;

    const HeaderValues::Header& header_of(const HeaderValues::Value& value) const {
        return all->headers[value.header];
    }
};

DatabaseIntegrityChecker::~DatabaseIntegrityChecker() = default;

std::unique_ptr<DatabaseIntegrityChecker::StatisticsRows>
DatabaseIntegrityChecker::_read_statistics_rows() {
    auto rows = std::make_unique<StatisticsRows>();
    rows->all = read_statistics_values(m_conn);
    std::vector<bool> included;
    for (const HeaderValues::Header& header : rows->all->headers)
        included.push_back(!matches_image_keyword(header.name_utf8));
    for (const HeaderValues::Value& value : rows->all->values)
        if (included[value.header])
            rows->values.push_back(&value);
    return rows;
}

bool check_database_integrity(sql::Connection& conn) {
    return DatabaseIntegrityChecker(conn).check_and_fix_database();
}

std::map<QString, int64_t> get_database_info(sql::Connection& conn, bool count_field_values) {
    return DatabaseIntegrityChecker(conn).get_database_info(count_field_values);
}

void carry_over_version_1_0_1(sql::Connection& conn) {
    DatabaseIntegrityChecker(conn)._run_v1_0_1_migration(true);
}

DatabaseIntegrityChecker::DatabaseIntegrityChecker(sql::Connection& conn) : m_conn(conn) {}

namespace {

// The stamp of the tables outside a transaction; nothing inside one or when it fails.
std::optional<sql::TablesStamp> stamp_of(sql::Connection& conn,
                                         const std::vector<std::string>& tables) {
    try {
        if (!conn.in_transaction())
            return conn.tables_stamp(tables);
    } catch (const std::exception&) {
        // the pass runs and reports what fails
    }
    return std::nullopt;
}

void write_again(const std::vector<LoggedLine>& lines) {
    for (const LoggedLine& line : lines)
        log_line(line.level, line.message);
}

bool failed(const std::vector<LoggedLine>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const LoggedLine& line) { return line.level == QtCriticalMsg; });
}

} // namespace

// The window runs the pass several times after one command: a run that finds the tables as
// the last run left them, when that run changed nothing, writes its lines again unread.
bool DatabaseIntegrityChecker::check_and_fix_database() {
    const std::optional<sql::TablesStamp> before = stamp_of(m_conn, kRunTables);
    if (const sql::Connection::Kept* kept = m_conn.kept(kCheckedRun);
        before && kept && kept->stamp == *before) {
        write_again(*std::static_pointer_cast<const std::vector<LoggedLine>>(kept->value));
        return true;
    }
    std::vector<LoggedLine> lines;
    bool passed = false;
    {
        GatheredLines gathered;
        passed = run_checks();
        lines = gathered.take();
    }
    // A run that mended something is never found again: its own changes moved the stamp on.
    if (before && passed && !failed(lines))
        m_conn.keep(kCheckedRun, *before,
                    std::make_shared<const std::vector<LoggedLine>>(std::move(lines)));
    return passed;
}

bool DatabaseIntegrityChecker::run_checks() {
    try {
        log_info(QStringLiteral("データベースの整合性チェックを開始..."));
        _check_headers();
        _check_values();
        log_info(QStringLiteral("データベースの整合性チェックが完了しました"));
        return true;
    } catch (const std::exception& error) {
        log_error(QStringLiteral("データベースの整合性チェック中にエラーが発生: %1")
                      .arg(error_text(error)));
        return false;
    }
}

// After a command on covers the header tables are as they were: the header steps' lines are
// written again unread. Kept only when the steps changed nothing (a mend moves the stamp).
void DatabaseIntegrityChecker::_check_headers() {
    const std::optional<sql::TablesStamp> before = stamp_of(m_conn, kHeaderTables);
    if (const sql::Connection::Kept* kept = m_conn.kept(kCheckedHeaders);
        before && kept && kept->stamp == *before) {
        write_again(*std::static_pointer_cast<const std::vector<LoggedLine>>(kept->value));
        return;
    }
    std::vector<LoggedLine> lines;
    {
        GatheredLines gathered;
        _cleanup_image_path_fields();
        _migrate_to_v1_0_1();
        lines = gathered.take();
    }
    if (before && !failed(lines) && stamp_of(m_conn, kHeaderTables) == before)
        m_conn.keep(kCheckedHeaders, *before,
                    std::make_shared<const std::vector<LoggedLine>>(std::move(lines)));
}

// The duplicate and the statistics checks find the same as last time when the values and the
// headers are as they were then: their lines are written again without reading the values.
void DatabaseIntegrityChecker::_check_values() {
    std::optional<sql::TablesStamp> now;
    try {
        if (!m_conn.in_transaction())
            now = statistics_stamp(m_conn);
    } catch (const std::exception&) {
        now.reset(); // the checks run and report what fails
    }
    if (const sql::Connection::Kept* kept = m_conn.kept(kCheckedValues);
        now && kept && kept->stamp == *now) {
        write_again(*std::static_pointer_cast<const std::vector<LoggedLine>>(kept->value));
        return;
    }
    std::vector<LoggedLine> lines;
    bool fixed = false;
    {
        GatheredLines gathered;
        fixed = _check_duplicate_data();
        if (fixed)
            log_info(QStringLiteral("重複データを修正しました"));
        if (_check_statistics_integrity())
            log_info(QStringLiteral("統計情報の整合性を確認しました"));
        lines = gathered.take();
    }
    // A repair changed the values since the stamp; a failure is tried again next time.
    if (now && !fixed && !failed(lines))
        m_conn.keep(kCheckedValues, *now,
                    std::make_shared<const std::vector<LoggedLine>>(std::move(lines)));
}

std::map<QString, int64_t> DatabaseIntegrityChecker::get_database_info(bool count_field_values) {
    struct Count {
        const char* key;
        const char* table;
        const char* sql;
    };
    static const Count kCounts[] = {
        {"total_covers", "covers", "SELECT COUNT(*) FROM covers"},
        {"total_headers", "table_headers", "SELECT COUNT(*) FROM table_headers"},
        {"numeric_headers", "table_headers",
         "SELECT COUNT(*) FROM table_headers WHERE field_type = 'number'"},
        {"total_field_values", "cover_fields", "SELECT COUNT(*) FROM cover_fields"},
    };
    try {
        std::map<QString, int64_t> info;
        for (const Count& count : kCounts)
            if (count_field_values || std::string_view(count.table) != "cover_fields")
                // Kept until the table changes: the counts are taken several times per command.
                info[QString::fromLatin1(count.key)] = m_conn.kept_count(count.table, count.sql);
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

namespace {

// Values whose checks need no sorting and no look at single values: every header is checked
// (none is meant for pictures), no cover holds two values of one header, every value is blank
// or a number, and the kept sums are exact. Their checks read the kept totals alone.
bool values_need_no_sorting(const HeaderValues& values) {
    return values.one_value_per_cover && values.exact_in_any_order && values.unparsed == 0 &&
           values.totals.size() == values.headers.size() &&
           std::none_of(values.headers.begin(), values.headers.end(),
                        [](const HeaderValues::Header& header) {
                            return matches_image_keyword(header.name_utf8);
                        });
}

} // namespace

bool DatabaseIntegrityChecker::_check_duplicate_data() {
    try {
        const std::shared_ptr<const HeaderValues> all = read_statistics_values(m_conn);
        if (values_need_no_sorting(*all)) {
            // Nothing repeats and nothing needs a warning.
            if (std::all_of(all->totals.begin(), all->totals.end(),
                            [](const HeaderValues::Totals& totals) { return totals.values == 0; }))
                log_info(QStringLiteral("重複チェック対象の数値フィールドが見つかりません"));
            return false;
        }
        m_statistics_rows = _read_statistics_rows();
        const StatisticsRows& rows = *m_statistics_rows;
        if (rows.values.empty()) {
            log_info(QStringLiteral("重複チェック対象の数値フィールドが見つかりません"));
            return false;
        }
        // By header name, then cover, then field value id. Without repeats only the warnings
        // are left to give, and only their rows need that order.
        const std::vector<HeaderValues::Header>& headers = rows.all->headers;
        std::vector<size_t> name_rank(headers.size());
        for (size_t i = 0; i < headers.size(); ++i)
            for (const HeaderValues::Header& other : headers)
                name_rank[i] += other.name_utf8 < headers[i].name_utf8 ? 1 : 0;
        std::vector<const HeaderValues::Value*> order = rows.values;
        if (rows.all->one_value_per_cover)
            std::erase_if(order, [](const auto* value) { return !is_unparsed(value); });
        std::sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
            return std::tuple(name_rank[a->header], a->cover_id, a->field_id) <
                   std::tuple(name_rank[b->header], b->cover_id, b->field_id);
        });
        std::vector<ValueGroup> groups;
        for (const HeaderValues::Value* value : order) {
            const QString& header_name = rows.header_of(*value).name;
            if (groups.empty() || groups.back().header_name != header_name ||
                groups.back().cover_id != value->cover_id)
                groups.push_back(ValueGroup{header_name, value->cover_id, {}});
            if (value->blank)
                continue;
            if (value->number)
                groups.back().entries.emplace_back(value->field_id, *value->number);
            else
                warn_unparsed(value->cover_id, header_name, rows.all->text_of(*value));
        }
        if (std::none_of(groups.begin(), groups.end(), has_repeats))
            return false;
        // The values change: the statistics check reads them again.
        m_statistics_rows.reset();
        write_transaction(m_conn, [&] {
            for (ValueGroup& group : groups)
                if (has_repeats(group))
                    delete_repeats(m_conn, group);
        });
        return true;
    } catch (const std::exception& error) {
        m_statistics_rows.reset();
        log_error(
            QStringLiteral("重複データのチェック中にエラーが発生: %1").arg(error_text(error)));
        return false;
    }
}

// The statistics check when the sums come out the same in any order: the warnings in their
// order, then each header's sum, without sorting the numbers.
bool DatabaseIntegrityChecker::_log_exact_sums(const StatisticsRows& rows) {
    std::vector<const HeaderValues::Value*> unparsed;
    const size_t header_count = rows.all->headers.size();
    std::vector<double> totals(header_count, 0.0);
    std::vector<size_t> counts(header_count, 0);
    std::vector<bool> listed(header_count, false);
    for (const HeaderValues::Value* value : rows.values) {
        listed[value->header] = true;
        if (value->number) {
            totals[value->header] += *value->number;
            ++counts[value->header];
        } else if (!value->blank) {
            unparsed.push_back(value);
        }
    }
    std::stable_sort(unparsed.begin(), unparsed.end(), [](const auto* a, const auto* b) {
        return std::tuple(a->header, a->cover_id, a->field_id) <
               std::tuple(b->header, b->cover_id, b->field_id);
    });
    for (const HeaderValues::Value* value : unparsed)
        warn_unparsed(value->cover_id, rows.header_of(*value).name, rows.all->text_of(*value));
    for (size_t header = 0; header < header_count; ++header)
        if (listed[header])
            log_sum(rows.all->headers[header].name, totals[header], counts[header]);
    return true;
}

bool DatabaseIntegrityChecker::_check_statistics_integrity() {
    try {
        if (!m_statistics_rows) {
            const std::shared_ptr<const HeaderValues> all = read_statistics_values(m_conn);
            if (values_need_no_sorting(*all)) {
                for (size_t header = 0; header < all->headers.size(); ++header)
                    if (all->totals[header].values > 0)
                        log_sum(all->headers[header].name, all->totals[header].sum,
                                all->totals[header].numbers);
                return true;
            }
        }
        if (!m_statistics_rows)
            m_statistics_rows = _read_statistics_rows();
        const StatisticsRows& rows = *m_statistics_rows;
        if (rows.all->exact_in_any_order)
            return _log_exact_sums(rows);
        // By header order, then cover; the headers are in header order already.
        std::vector<const HeaderValues::Value*> order = rows.values;
        std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
            return std::tuple(a->header, a->cover_id, a->field_id) <
                   std::tuple(b->header, b->cover_id, b->field_id);
        });
        std::vector<HeaderNumbers> headers;
        for (const HeaderValues::Value* value : order) {
            const QString& header_name = rows.header_of(*value).name;
            if (headers.empty() || headers.back().header_name != header_name)
                headers.push_back(HeaderNumbers{header_name, {}});
            if (value->blank)
                continue;
            if (value->number)
                headers.back().numbers.push_back(*value->number);
            else
                warn_unparsed(value->cover_id, header_name, rows.all->text_of(*value));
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
