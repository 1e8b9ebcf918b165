// The statistics values read in one pass and kept on the connection, and the sums of values
// (see field_values.h).

#include "modules/field_values.h"

#include "modules/numbers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string_view>
#include <unordered_set>

namespace {

const std::string kStatisticsValues = "statistics values";
const std::string kStatisticsSums = "statistics sums";
const std::string kValuesTable = "cover_fields";
const std::string kCoversTable = "covers";
// The statistics' values depend on these tables alone; the values table comes first.
const std::vector<std::string> kStatisticsTables{kValuesTable, "table_headers"};
// Past this many changed values, reading them all again is as quick.
constexpr size_t kMostRowsToReread = 4096;

// The statistics headers: number headers with show_in_stats set, in header order.
std::vector<HeaderValues::Header> read_statistics_headers(sql::Connection& conn) {
    std::vector<HeaderValues::Header> headers;
    sql::Statement query(conn, "SELECT id, name FROM table_headers "
                               "WHERE field_type = 'number' AND show_in_stats = 1 "
                               "ORDER BY display_order, id");
    while (query.executeStep()) {
        const std::string name = query.getColumn(1).getString();
        headers.push_back(HeaderValues::Header{
            query.getColumn(0).getInt64(),
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), name});
    }
    return headers;
}

size_t find_header(const HeaderValues& values, int64_t header_id) {
    return static_cast<size_t>(
        std::find_if(values.headers.begin(), values.headers.end(),
                     [&](const HeaderValues::Header& header) { return header.id == header_id; }) -
        values.headers.begin());
}

HeaderValues::Value read_value(sql::Statement& row, size_t header, std::vector<QString>& texts) {
    HeaderValues::Value value;
    value.header = header;
    value.field_id = row.getColumn(0).getInt64();
    value.cover_id = row.getColumn(1).getInt64();
    const sql::Column column = row.getColumn(3);
    const char* text = column.text(); // before bytes(), as SQLite asks
    const std::string_view bytes =
        text ? std::string_view(text, static_cast<size_t>(column.bytes())) : std::string_view();
    value.empty = text == nullptr || bytes.empty();
    value.blank = value.empty || is_blank_utf8(bytes);
    if (!value.blank) {
        value.number = parse_decimal(bytes);
        if (!value.number) {
            value.text = static_cast<uint32_t>(texts.size());
            texts.push_back(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
        }
    }
    return value;
}

// Every value of the given headers in one pass over the values table: a plain scan beats the
// header index's scattered lookups ("+header_id" keeps SQLite off the index).
HeaderValues read_header_values(sql::Connection& conn, std::vector<HeaderValues::Header> headers) {
    HeaderValues result;
    result.headers = std::move(headers);
    result.cover_changes = conn.change_count(kCoversTable);
    if (result.headers.empty())
        return result;
    std::string list;
    for (size_t i = 0; i < result.headers.size(); ++i)
        list += i == 0 ? "?" : ", ?";
    // About one value per cover and header: room made once is cheaper than growing into it.
    const int64_t covers = conn.execAndGet("SELECT COUNT(*) FROM covers").getInt64();
    result.values.reserve(static_cast<size_t>(covers) * result.headers.size());
    sql::Statement query(conn, "SELECT id, cover_id, header_id, value FROM cover_fields "
                               "WHERE +header_id IN (" +
                                   list + ")");
    for (size_t i = 0; i < result.headers.size(); ++i)
        query.bind(static_cast<int>(i) + 1, static_cast<long long>(result.headers[i].id));
    while (query.executeStep())
        result.values.push_back(
            read_value(query, find_header(result, query.getColumn(2).getInt64()), result.texts));
    count_all_values(result);
    return result;
}

// The sum of one header's values: per cover the value written last (highest row id) among
// its non-empty ones, parsed, added in ascending cover id; blank and unparsable values add
// nothing.
double sum_of_latest_values(const HeaderValues& values, size_t header) {
    if (values.one_value_per_cover && values.exact_in_any_order)
        return header < values.totals.size() ? values.totals[header].sum : 0.0;
    std::vector<const HeaderValues::Value*> latest;
    for (const HeaderValues::Value& value : values.values)
        if (value.header == header && !value.empty)
            latest.push_back(&value);
    std::sort(latest.begin(), latest.end(), [](const auto* a, const auto* b) {
        return std::pair(a->cover_id, a->field_id) < std::pair(b->cover_id, b->field_id);
    });
    double total = 0.0;
    for (size_t i = 0; i < latest.size(); ++i) {
        const bool last_of_cover =
            i + 1 == latest.size() || latest[i + 1]->cover_id != latest[i]->cover_id;
        if (last_of_cover && latest[i]->number)
            total += *latest[i]->number;
    }
    return total;
}

// Only rows of the values table changed, all of them by this connection.
bool only_values_changed(const sql::TablesStamp& kept, const sql::TablesStamp& now) {
    return kept.table_changes[1] == now.table_changes[1] && kept.unreported == now.unreported &&
           kept.data_version == now.data_version && kept.schema_version == now.schema_version;
}

// Takes the rows of `gone` that were the cover's kept values; true when there were any.
bool take_cover_rows(const HeaderValues& kept, int64_t cover, std::unordered_set<int64_t>& gone) {
    const auto found = kept.of_cover.find(cover);
    if (found == kept.of_cover.end())
        return false;
    bool taken = false;
    for (const uint32_t at : found->second)
        taken = gone.erase(kept.values[at].field_id) > 0 || taken;
    return taken;
}

// The covers whose values changed. The values table reports an inserted or updated row by its
// row id; a row that is gone since matters only when it was among the kept values, and is
// found there: first among those of the covers changed since (a deleted cover's values go with
// it) and of the covers found, and only then, for rows still unaccounted for (a value emptied
// on its own), among all of them.
std::unordered_set<int64_t> changed_covers(sql::Connection& conn, const HeaderValues& kept,
                                           const std::vector<int64_t>& rowids) {
    std::unordered_set<int64_t> covers;
    std::unordered_set<int64_t> gone;
    sql::Statement cover_of(conn, "SELECT cover_id FROM cover_fields WHERE id = ?");
    for (const int64_t rowid : rowids) {
        cover_of.bind(1, static_cast<long long>(rowid));
        if (cover_of.executeStep())
            covers.insert(cover_of.getColumn(0).getInt64());
        else if (kept.row_ids.may_hold(rowid))
            gone.insert(rowid);
        cover_of.reset();
    }
    if (gone.empty())
        return covers;
    std::vector<int64_t> likely(covers.begin(), covers.end());
    if (const auto changed = conn.changed_rowids(kCoversTable, kept.cover_changes))
        likely.insert(likely.end(), changed->begin(), changed->end());
    for (const int64_t cover : likely)
        if (take_cover_rows(kept, cover, gone))
            covers.insert(cover);
    if (gone.empty())
        return covers;
    // The rows of one change lie close together: most values fall outside their range at once.
    const auto [lowest, highest] = std::minmax_element(gone.begin(), gone.end());
    for (const HeaderValues::Value& value : kept.values)
        if (value.field_id >= *lowest && value.field_id <= *highest && gone.count(value.field_id))
            covers.insert(value.cover_id);
    return covers;
}

// The kept values brought up to date by reading again the covers whose values changed. A
// whole cover is read again, not only the rows reported: a value replaced by insert-or-replace
// takes the old row away without a report, and always within the same cover. `values` is
// changed in place: the caller owns it alone.
void reread_rows(sql::Connection& conn, HeaderValues& values, const std::vector<int64_t>& rowids) {
    const std::unordered_set<int64_t> covers = changed_covers(conn, values, rowids);
    for (const int64_t cover : covers)
        remove_cover_values(values, cover);
    const size_t first_new = values.values.size();
    sql::Statement cover_values(
        conn, "SELECT id, cover_id, header_id, value FROM cover_fields WHERE cover_id = ?");
    for (const int64_t cover : covers) {
        cover_values.bind(1, static_cast<long long>(cover));
        while (cover_values.executeStep()) {
            const size_t header = find_header(values, cover_values.getColumn(2).getInt64());
            if (header < values.headers.size())
                values.values.push_back(read_value(cover_values, header, values.texts));
        }
        cover_values.reset();
    }
    count_new_values(values, first_new);
}

} // namespace

namespace {

// Sums as they were last worked out, for the headers they were asked for.
struct KeptSums {
    std::vector<int64_t> header_ids;
    std::vector<double> totals;
};

std::vector<double> work_out_sums(sql::Connection& conn, const std::vector<int64_t>& header_ids) {
    const std::shared_ptr<const HeaderValues> statistics = read_statistics_values(conn);
    std::vector<HeaderValues::Header> others;
    for (const int64_t id : header_ids)
        if (find_header(*statistics, id) == statistics->headers.size())
            others.push_back(HeaderValues::Header{id, {}, {}});
    const HeaderValues other_values = read_header_values(conn, std::move(others));
    std::vector<double> totals;
    for (const int64_t id : header_ids) {
        const size_t in_statistics = find_header(*statistics, id);
        totals.push_back(in_statistics < statistics->headers.size()
                             ? sum_of_latest_values(*statistics, in_statistics)
                             : sum_of_latest_values(other_values, find_header(other_values, id)));
    }
    return totals;
}

} // namespace

// The statistics refresh asks for the same sums several times after one change: they are
// worked out once and kept until the values or the headers change.
std::vector<double> sum_header_values(sql::Connection& conn,
                                      const std::vector<int64_t>& header_ids) {
    if (conn.in_transaction())
        return work_out_sums(conn, header_ids);
    const sql::TablesStamp now = conn.tables_stamp(kStatisticsTables);
    if (const sql::Connection::Kept* kept = conn.kept(kStatisticsSums);
        kept && kept->stamp == now) {
        const auto& sums = *std::static_pointer_cast<const KeptSums>(kept->value);
        if (sums.header_ids == header_ids)
            return sums.totals;
    }
    std::vector<double> totals = work_out_sums(conn, header_ids);
    conn.keep(kStatisticsSums, now, std::make_shared<const KeptSums>(KeptSums{header_ids, totals}));
    return totals;
}

sql::TablesStamp statistics_stamp(sql::Connection& conn) {
    return conn.tables_stamp(kStatisticsTables);
}

StatisticsOnTheWay::StatisticsOnTheWay(sql::Connection& conn, size_t cover_count) : m_conn(conn) {
    if (conn.in_transaction())
        return; // changes that may still be rolled back are never kept
    m_read_at = conn.tables_stamp(kStatisticsTables);
    const sql::Connection::Kept* kept = conn.kept(kStatisticsValues);
    if (kept && kept->stamp == *m_read_at)
        return;
    m_values.emplace();
    m_values->headers = read_statistics_headers(conn);
    m_values->cover_changes = conn.change_count(kCoversTable);
    m_values->values.reserve(cover_count * m_values->headers.size());
}

void StatisticsOnTheWay::take(sql::Statement& row, int64_t header_id) {
    if (!m_values)
        return;
    const size_t in_statistics = find_header(*m_values, header_id);
    if (in_statistics < m_values->headers.size())
        m_values->values.push_back(read_value(row, in_statistics, m_values->texts));
}

void StatisticsOnTheWay::keep() {
    if (!m_values)
        return;
    count_all_values(*m_values);
    m_conn.keep(kStatisticsValues, *m_read_at,
                std::make_shared<HeaderValues>(std::move(*m_values)));
    m_values.reset();
}

namespace {

// The kept values with the changed covers read again: in place when only the connection held
// them (every kept HeaderValues is made mutable), else in a copy, as a caller still reads the
// old ones. They are no longer kept meanwhile, so a read that fails half-way leaves nothing
// half-done behind.
std::shared_ptr<const HeaderValues> brought_up_to_date(sql::Connection& conn,
                                                       const std::vector<int64_t>& rowids) {
    auto old = std::static_pointer_cast<const HeaderValues>(conn.kept(kStatisticsValues)->value);
    conn.forget(kStatisticsValues);
    std::shared_ptr<HeaderValues> values = old.use_count() == 1
                                               ? std::const_pointer_cast<HeaderValues>(old)
                                               : std::make_shared<HeaderValues>(*old);
    old.reset();
    reread_rows(conn, *values, rowids);
    values->cover_changes = conn.change_count(kCoversTable);
    return values;
}

} // namespace

std::shared_ptr<const HeaderValues> read_statistics_values(sql::Connection& conn) {
    // Made mutable, so that kept values nobody else holds can be brought up to date in place.
    const auto read_all = [&conn] {
        return std::make_shared<HeaderValues>(
            read_header_values(conn, read_statistics_headers(conn)));
    };
    if (conn.in_transaction())
        return read_all(); // changes that may still be rolled back are never kept
    const sql::TablesStamp now = conn.tables_stamp(kStatisticsTables);
    const sql::Connection::Kept* kept = conn.kept(kStatisticsValues);
    if (kept && kept->stamp == now)
        return std::static_pointer_cast<const HeaderValues>(kept->value);
    std::shared_ptr<const HeaderValues> values;
    if (kept && only_values_changed(kept->stamp, now)) {
        const auto rowids = conn.changed_rowids(kValuesTable, kept->stamp.table_changes[0]);
        if (rowids && rowids->size() <= kMostRowsToReread)
            values = brought_up_to_date(conn, *rowids);
    }
    if (!values)
        values = read_all();
    conn.keep(kStatisticsValues, now, values);
    return values;
}
