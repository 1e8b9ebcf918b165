// The statistics figures: the number of covers and the sums of the statistics headers.

#include "modules/statistics.h"

StatisticsManager::StatisticsManager(Database& db) : m_db(db), m_headers(db.conn()) {}

Statistics StatisticsManager::get_statistics() const {
    Statistics statistics;
    statistics.total_covers = m_db.get_total_cover_count();
    const std::vector<TableHeader> headers = m_headers.get_stats_headers();
    std::vector<int64_t> ids;
    for (const TableHeader& header : headers)
        ids.push_back(*header.id);
    const std::vector<double> sums = m_headers.get_stats_values(ids);
    for (size_t i = 0; i < headers.size(); ++i)
        statistics.header_values.emplace_back(headers[i].name, sums[i]);
    return statistics;
}
