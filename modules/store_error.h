#pragma once
// The one error type of the store. Its text is SQLite's own message for database failures
// (for example "UNIQUE constraint failed: table_headers.name"); the codes are SQLite's result
// codes (SQLITE_ERROR for failures that do not come from SQLite).

#include <stdexcept>
#include <string>

class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& message, int code = 1, int extended_code = 1)
        : std::runtime_error(message), m_code(code), m_extended_code(extended_code) {}

    int getErrorCode() const noexcept { return m_code; }
    int getExtendedErrorCode() const noexcept { return m_extended_code; }

private:
    int m_code;
    int m_extended_code;
};
