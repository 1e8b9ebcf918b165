#pragma once
// What the integrity pass's files share: its log, gathered while a run keeps its lines, the
// words of picture-path headers and the reading of text columns.

#include "modules/sqlite_connection.h"

#include <QString>

#include <exception>
#include <optional>

namespace integrity {

// Lines of the category "modules.database_integrity", at their levels.
void log_info(const QString& message);
void log_warning(const QString& message);
void log_error(const QString& message);

// True when the lower-cased header name holds a word of a picture path ("image", "path", ...).
bool contains_image_keyword(const QString& lowered_name);

inline QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

inline QString text_of(const sql::Column& column) {
    return QString::fromStdString(column.getString());
}

inline std::optional<QString> optional_text(const sql::Column& column) {
    if (column.isNull())
        return std::nullopt;
    return text_of(column);
}

} // namespace integrity
