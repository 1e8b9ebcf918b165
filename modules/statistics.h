#pragma once
// The figures of the statistics line: the number of covers and the sum of every statistics
// header (a number header with show_in_stats set).

#include "modules/database.h"
#include "modules/dynamic_headers.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

struct Statistics {
    int64_t total_covers = 0;
    // (header name, sum of its values), one per statistics header, in header order.
    std::vector<std::pair<QString, double>> header_values;
};

class StatisticsManager {
public:
    // Makes its own HeaderManager on the database's connection, which sets up the header
    // tables once more. Fails with StoreError; nothing is made then.
    explicit StatisticsManager(Database& db);

    // Reads afresh every time; errors pass on.
    Statistics get_statistics() const;

private:
    Database& m_db;
    HeaderManager m_headers;
};
