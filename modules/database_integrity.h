#pragma once
// The integrity pass over the header catalogue and the field values: removes headers meant for
// picture paths and repeated statistics values, and logs the sums of the statistics headers.
// Everything is reported through the logging category "modules.database_integrity".

#include <QString>

#include "modules/sqlite_connection.h"
#include "modules/store_layout.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

// Runs one integrity pass on the connection; false only when an error escaped its steps.
bool check_database_integrity(sql::Connection& conn);

// The counts "total_covers", "total_headers", "numeric_headers" and, unless told not to,
// "total_field_values"; an empty map when any of them fails. Each count is kept on the
// connection until its table changes.
std::map<QString, int64_t> get_database_info(sql::Connection& conn, bool count_field_values = true);

// Carries a store recognised by has_version_1_0_1_layout (store_layout) into the header catalogue,
// which must exist by now: copies the old header names and initialises unset statistics flags,
// logging like the version-1.0.1 step of the pass. Catches and logs its own errors.
void carry_over_version_1_0_1(sql::Connection& conn);

class DatabaseIntegrityChecker {
public:
    explicit DatabaseIntegrityChecker(sql::Connection& conn);
    ~DatabaseIntegrityChecker();

    bool check_and_fix_database();
    std::map<QString, int64_t> get_database_info(bool count_field_values = true);

private:
    friend void carry_over_version_1_0_1(sql::Connection& conn);

    // The steps of a run, each logging what it finds and does.
    bool run_checks();
    // The picture-path cleanup and the version-1.0.1 step, or their lines again when the
    // header tables are as a run that mended nothing left them.
    void _check_headers();
    void _cleanup_image_path_fields();
    void _migrate_to_v1_0_1();
    // The duplicate and the statistics checks, or their lines again when nothing they read
    // changed since they last ran.
    void _check_values();
    bool _check_duplicate_data();
    bool _check_statistics_integrity();

    // Parts of the version-1.0.1 step.
    void _run_v1_0_1_migration(bool recognised_before);
    bool _is_version_1_0_1();
    void _fix_old_table_structure();
    void _migrate_old_headers();
    void _copy_old_header(const std::optional<QString>& name);
    void _initialize_stats_settings();
    static QString _determine_field_type(const QString& name);

    struct StatisticsRows;
    std::unique_ptr<StatisticsRows> _read_statistics_rows();
    bool _log_exact_sums(const StatisticsRows& rows);

    sql::Connection& m_conn;
    // The statistics headers' values as the duplicate check read them, for the statistics
    // check; dropped when the duplicate check changed them.
    std::unique_ptr<StatisticsRows> m_statistics_rows;
};
