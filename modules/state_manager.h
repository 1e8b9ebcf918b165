#pragma once
// The persisted column widths, the window's other remembered choices and the per-cover state
// rows.

#include "modules/database.h"

#include <QString>

#include <optional>
#include <vector>

class StateManager {
public:
    explicit StateManager(Database& db);

    void save_header_width(const QString& header_name, int width);
    std::optional<int> get_header_width(const QString& header_name) const;

    // Any other remembered choice of the window (such as the view last used), by its own key;
    // no such key begins with "header_width_".
    void save_setting(const std::string& key, const QString& value);
    std::optional<QString> get_setting(const std::string& key) const;

    StateCount get_total_states() const;
    void update_cover_state(int64_t cover_id, const std::vector<CoverState>& new_states);

private:
    void _ensure_settings_table();
    static std::string width_key(const QString& header_name);

    Database& db;
};
