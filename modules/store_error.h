#pragma once
// The one error type of the store. Its text is SQLite's own message for database failures
// (for example "UNIQUE constraint failed: table_headers.name").

#include <SQLiteCpp/Exception.h>

using StoreError = SQLite::Exception;
