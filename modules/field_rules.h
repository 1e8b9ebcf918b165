#pragma once
// The rules a cover's values must meet before they are saved, shared by the cover editor and
// the CSV import so that both accept the same covers.

#include "modules/dynamic_headers.h"

#include <QString>

#include <optional>

// "{name}は必須項目です。"
QString missing_value_message(const QString& header_name);

// "{name}には数値を入力してください。"
QString not_a_number_message(const QString& header_name);

// The editor's check of a required header's value: empty after trimming (the ideographic
// space counts as blank) gives the missing-value message; a number header's value that does
// not parse as a decimal number gives the not-a-number message. Nothing for a value that
// passes, and for any value of a header that is not required.
std::optional<QString> required_value_problem(const TableHeader& header, const QString& value);
