#pragma once
// The one place where decimal numbers are read from and written to text.

#include <QString>

#include <optional>
#include <string_view>

// Parses a decimal number: surrounding white space (Unicode, the ideographic space included),
// an optional sign, digits with an optional fraction (or a fraction alone) and an optional
// exponent; nothing else. The result is always finite ("inf", "nan" and overflow do not parse).
std::optional<double> parse_decimal(const QString& text);
// The same, on UTF-8 text as the store holds it; plain ASCII is read without a string copy.
std::optional<double> parse_decimal(std::string_view utf8);

// A number as typed or read from a file, in the form it is stored: compatibility forms folded
// (NFKC, so full-width digits, sign and point become ASCII: "－１２．５" gives "-12.5") and
// surrounding white space removed. The result still has to pass parse_decimal; text that is no
// number comes back folded and trimmed, never refused here.
QString normalize_number_input(const QString& typed);

// True for text that is empty or only white space (Unicode, as QString::trimmed sees it).
bool is_blank_utf8(std::string_view utf8);

// The shortest text that reads back as the same double, always with a fraction ("3.0", "12.5");
// exponent form with sign and at least two digits from 1e16 up and below 1e-4 ("1e+16", "1e-05").
QString format_number(double value);

// As format_number, but a whole number is written without fraction or exponent ("12").
QString format_number_plain(double value);
