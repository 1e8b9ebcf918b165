#include "modules/field_rules.h"

#include "modules/numbers.h"

QString missing_value_message(const QString& header_name) {
    return header_name + QStringLiteral("は必須項目です。");
}

QString not_a_number_message(const QString& header_name) {
    return header_name + QStringLiteral("には数値を入力してください。");
}

std::optional<QString> required_value_problem(const TableHeader& header, const QString& value) {
    if (!header.is_required)
        return std::nullopt;
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return missing_value_message(header.name);
    if (header.field_type == HeaderType::NUMBER && !parse_decimal(trimmed))
        return not_a_number_message(header.name);
    return std::nullopt;
}
