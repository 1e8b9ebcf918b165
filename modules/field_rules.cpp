// The rules a cover's values must meet before they are saved (see field_rules.h).

#include "modules/field_rules.h"

#include "modules/numbers.h"

// Builds the Japanese messages for rejected values and applies two checks: one scans a header's
// stored values for text that is not a number, the other judges a single value before saving.
QString missing_value_message(const QString& header_name) {
    return header_name + QStringLiteral("は必須項目です。");
}

QString not_a_number_message(const QString& header_name) {
    return header_name + QStringLiteral("には数値を入力してください。");
}

QString number_input_message(const QString& header_name) {
    return QStringLiteral("「%1」には数値を入力してください。").arg(header_name);
}

NonNumberValues non_number_values(const HeaderManager& headers, int64_t header_id) {
    NonNumberValues found;
    std::optional<int64_t> first_cover;
    for (const auto& [cover_id, value] : headers.get_header_values(header_id)) {
        if (value.trimmed().isEmpty() || parse_decimal(value))
            continue;
        ++found.covers;
        // Comparing ids makes the example independent of the order values arrive in: bad values
        // from covers 7, 3, 5 leave cover 3's.
        if (!first_cover || cover_id < *first_cover) {
            first_cover = cover_id;
            found.example = value;
        }
    }
    return found;
}

std::optional<QString> required_value_problem(const TableHeader& header, const QString& value) {
    // An optional number header holding "abc" passes here, though non_number_values would still
    // count it.
    if (!header.is_required)
        return std::nullopt;
    const QString trimmed = value.trimmed();
    // Tested before the number check, so a blank number is reported as missing.
    if (trimmed.isEmpty())
        return missing_value_message(header.name);
    if (header.field_type == HeaderType::NUMBER && !parse_decimal(trimmed))
        return not_a_number_message(header.name);
    return std::nullopt;
}
