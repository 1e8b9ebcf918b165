#include "modules/statistics.h"

StatisticsManager::StatisticsManager(Database& db) : m_db(db), m_headers(db.conn()) {}

Statistics StatisticsManager::get_statistics() const {
    Statistics statistics;
    statistics.total_covers = m_db.get_total_cover_count();
    for (const TableHeader& header : m_headers.get_stats_headers())
        statistics.header_values.emplace_back(header.name, m_headers.get_stats_value(*header.id));
    return statistics;
}
