#pragma once
// The persisted column widths and the per-cover state rows.

#include "modules/database.h"

#include <QString>

#include <optional>
#include <vector>

class StateManager {
public:
    explicit StateManager(Database& db);

    void save_header_width(const QString& header_name, int width);
    std::optional<int> get_header_width(const QString& header_name) const;

    StateCount get_total_states() const;
    void update_cover_state(int64_t cover_id, const std::vector<CoverState>& new_states);

private:
    void _ensure_settings_table();
    static std::string width_key(const QString& header_name);

    Database& db;
};
