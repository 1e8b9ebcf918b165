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

// "「{name}」には数値を入力してください。": a number input holding text that is no number.
QString number_input_message(const QString& header_name);

// The values of one header that are not numbers by the store's parser (blank values aside):
// how many covers hold one, and the value of the earliest stored of them as an example.
struct NonNumberValues {
    int64_t covers = 0;
    QString example;
};
NonNumberValues non_number_values(const HeaderManager& headers, int64_t header_id);

// The editor's check of a required header's value: empty after trimming (the ideographic
// space counts as blank) gives the missing-value message; a number header's value that does
// not parse as a decimal number gives the not-a-number message. Nothing for a value that
// passes, and for any value of a header that is not required.
std::optional<QString> required_value_problem(const TableHeader& header, const QString& value);
