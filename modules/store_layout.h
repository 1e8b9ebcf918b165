#pragma once
// What the store's tables look like: the schema look-ups, and the recognition of the older
// layouts that opening the store converts. It sits below the database, the header catalogue and
// the integrity pass, which all ask it, and writes nothing.

#include "modules/sqlite_connection.h"

#include <QString>

#include <string>
#include <vector>

// True when the database has a table of that name (looked up in sqlite_master).
bool table_exists(sql::Connection& conn, const char* name);

// The name written as an SQL identifier, in double quotes: table and column names cannot be
// bound as parameters.
std::string quoted_identifier(const QString& name);

// Column names of a table, from the table-information pragma; empty for a missing table.
std::vector<QString> table_columns(sql::Connection& conn, const QString& table);

// True when `columns` (as table_columns gives them) hold one named `name`.
bool has_column(const std::vector<QString>& columns, const char* name);

// True when making a HeaderManager will convert the header table: flag columns to add, or
// "合計" headers to remove together with their values.
bool header_table_needs_conversion(sql::Connection& conn);

// True when the store has the layout of version 1.0.1: a table `headers`, no `table_headers`,
// and a table `covers`. Logs nothing; a failure to read the schema passes on as StoreError.
// HeaderManager asks this before it creates its tables.
bool has_version_1_0_1_layout(sql::Connection& conn);
