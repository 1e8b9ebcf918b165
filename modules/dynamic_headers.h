#pragma once
// The header catalogue (user-definable columns) and the covers' field values: HeaderManager,
// whose catalogue half is in dynamic_headers.cpp and whose field-value half is in
// dynamic_headers_values.cpp.

#include "modules/field_values.h"
#include "modules/sqlite_connection.h"
#include "modules/store_error.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class HeaderType { TEXT, NUMBER };

// "text" / "number", as stored in table_headers.field_type.
QString header_type_name(HeaderType type);
// Fails with StoreError for any other stored text.
HeaderType header_type_from_name(const QString& name);

struct TableHeader {
    std::optional<int64_t> id;
    QString name;
    HeaderType field_type = HeaderType::TEXT;
    int64_t display_order = 0;
    bool is_default = false;
    bool is_system = false;
    bool is_required = false;
    bool show_in_stats = false;
    bool is_visible = true;
    bool use_in_filter = false;
};

class HeaderManager {
public:
    // Sets up the header tables, seeds the default headers into an empty catalogue and
    // converts an earlier layout. Fails with StoreError; nothing is made then.
    explicit HeaderManager(sql::Connection& connection);

    std::vector<TableHeader> get_headers(bool visible_only = false) const;
    std::vector<TableHeader> get_filter_headers() const;
    std::vector<TableHeader> get_stats_headers() const;
    // One header with all ten fields, use_in_filter included; none when no header has the id.
    std::optional<TableHeader> get_header(int64_t header_id) const;

    int64_t add_header(const QString& name, HeaderType field_type);
    void update_header_visibility(int64_t header_id, bool is_visible);
    void update_stats_display(int64_t header_id, bool show_in_stats);
    void update_filter_usage(int64_t header_id, bool use_in_filter);
    void update_header_order(int64_t header_id, int64_t new_order);
    void delete_header(int64_t header_id);
    void update_header(int64_t header_id, const QString& name, HeaderType field_type);
    // Name, type and the three flags of one header in one statement, system headers included
    // (their name and type are sent back unchanged by the header form).
    void update_header_settings(int64_t header_id, const QString& name, HeaderType field_type,
                                bool is_visible, bool show_in_stats, bool use_in_filter);

    std::optional<QString> get_field_value(int64_t cover_id, int64_t header_id) const;
    FieldValues get_all_field_values(int64_t cover_id) const;
    // One header's non-null values of every cover, by cover id, in one query.
    std::unordered_map<int64_t, QString> get_header_values(int64_t header_id) const;
    // The header's non-null values as stored (UTF-8), without making a string of each: of every
    // cover in the values' order (several of one cover are all given, the first written
    // first), or, with `cover_ids`, of those covers alone and the first of each.
    void
    read_header_values(int64_t header_id,
                       const std::function<void(int64_t cover_id, std::string_view utf8)>& on_value,
                       const std::vector<int64_t>* cover_ids = nullptr) const;
    void set_multiple_field_values(int64_t cover_id, const std::map<int64_t, QString>& values);
    void set_field_value(int64_t cover_id, int64_t header_id, const QString& value);
    void delete_field_values(int64_t cover_id);
    // One transaction: removes the cover's values of the given headers (an emptied input).
    void remove_field_values(int64_t cover_id, const std::vector<int64_t>& header_ids);
    double get_stats_value(int64_t header_id) const;
    // get_stats_value for several headers with one query, in the order given.
    std::vector<double> get_stats_values(const std::vector<int64_t>& header_ids) const;

    // Every cover and its values of the given headers: on_cover(id) for each cover in cover
    // order, then on_value(cover id, column, utf8, bytes) for each non-null value, column being
    // the header's index in header_ids. Values come in no particular order; of two values of one
    // cover and header the one written last comes last.
    void read_cover_table(const std::vector<int64_t>& header_ids,
                          const std::function<void(int64_t cover_id)>& on_cover,
                          const std::function<void(int64_t cover_id, int column, const char* utf8,
                                                   int bytes)>& on_value) const;
    // The values of the given headers of some covers only, as read_cover_table gives them: for
    // bringing a few rows up to date after a change.
    void read_cover_values(const std::vector<int64_t>& header_ids,
                           const std::vector<int64_t>& cover_ids,
                           const std::function<void(int64_t cover_id, int column, const char* utf8,
                                                    int bytes)>& on_value) const;

    void initialize_tables();
    void create_default_headers();
    void migrate_tables();

    sql::Connection& conn;

private:
    void set_flag(const char* sql, int64_t header_id, bool value);
    void renumber_headers();
};
