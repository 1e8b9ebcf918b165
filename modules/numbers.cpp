// The one decimal parser and the one number writer of the store and the windows.

#include "modules/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <locale.h>
#include <stdlib.h>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// strtod reads by the process locale, which a Qt application takes from the user (a decimal
// comma in many); stored numbers always use a point.
double strtod_c_locale(const std::string& s) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(s.c_str(), nullptr, c_locale);
}

// Advances over a run of ASCII digits; returns how many there were.
size_t skip_digits(std::string_view s, size_t& pos) {
    const size_t start = pos;
    while (pos < s.size() && is_digit(s[pos]))
        ++pos;
    return pos - start;
}

// True when s is exactly: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits].
bool has_decimal_shape(std::string_view s) {
    size_t pos = 0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
        ++pos;
    size_t mantissa_digits = skip_digits(s, pos);
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        mantissa_digits += skip_digits(s, pos);
    }
    if (mantissa_digits == 0)
        return false;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
            ++pos;
        if (skip_digits(s, pos) == 0)
            return false;
    }
    return pos == s.size();
}

struct ShortestDigits {
    std::string digits; // significant digits, no dot, no sign
    int exponent = 0;   // decimal exponent of the first digit
    bool negative = false;
};

// Shortest round-trip digits from std::to_chars in scientific form, split into parts.
ShortestDigits shortest_digits(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    ShortestDigits out;
    size_t pos = 0;
    if (text[pos] == '-') {
        out.negative = true;
        ++pos;
    }
    const size_t e = text.find('e');
    for (size_t i = pos; i < e; ++i)
        if (text[i] != '.')
            out.digits += text[i];
    out.exponent = std::stoi(text.substr(e + 1));
    return out;
}

QString non_finite_text(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

std::string exponent_form(const ShortestDigits& d) {
    std::string mantissa = d.digits.substr(0, 1);
    if (d.digits.size() > 1)
        mantissa += "." + d.digits.substr(1);
    std::string exp = std::to_string(std::abs(d.exponent));
    if (exp.size() < 2)
        exp.insert(0, "0");
    return mantissa + "e" + (d.exponent < 0 ? "-" : "+") + exp;
}

std::string positional_form(const ShortestDigits& d) {
    const int point = d.exponent + 1; // digits before the decimal point
    if (point <= 0)
        return "0." + std::string(static_cast<size_t>(-point), '0') + d.digits;
    const auto npoint = static_cast<size_t>(point);
    if (npoint >= d.digits.size())
        return d.digits + std::string(npoint - d.digits.size(), '0') + ".0";
    return d.digits.substr(0, npoint) + "." + d.digits.substr(npoint);
}

// White space as QString::trimmed sees it, within ASCII.
bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view trimmed_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The number in trimmed ASCII text, by the decimal shape and the C locale.
std::optional<double> parse_trimmed_ascii(std::string_view text) {
    if (!has_decimal_shape(text))
        return std::nullopt;
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero (or the nearest subnormal); overflow does not parse.
        const double probe = strtod_c_locale(std::string(text));
        if (!std::isfinite(probe))
            return std::nullopt;
        return probe;
    }
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parse_decimal(const QString& text) {
    const QString trimmed = text.trimmed();
    // Anything outside ASCII is not part of a number (full-width digits included).
    for (const QChar c : trimmed)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    return parse_trimmed_ascii(trimmed.toStdString());
}

std::optional<double> parse_decimal(std::string_view utf8) {
    if (!is_ascii(utf8)) // Unicode white space may surround the number
        return parse_decimal(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    return parse_trimmed_ascii(trimmed_ascii(utf8));
}

QString normalize_number_input(const QString& typed) {
    return typed.normalized(QString::NormalizationForm_KC).trimmed();
}

bool is_blank_utf8(std::string_view utf8) {
    if (!is_ascii(utf8))
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
            .trimmed()
            .isEmpty();
    return trimmed_ascii(utf8).empty();
}

QString format_number(double value) {
    if (!std::isfinite(value))
        return non_finite_text(value);
    if (value == 0.0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    const ShortestDigits d = shortest_digits(value);
    const bool exponent = d.exponent < -4 || d.exponent >= 16;
    const std::string body = exponent ? exponent_form(d) : positional_form(d);
    return QString::fromStdString((d.negative ? "-" : "") + body);
}

QString format_number_plain(double value) {
    if (!std::isfinite(value) || value != std::trunc(value))
        return format_number(value);
    // Whole numbers in full, however large: the exact integer value of the double.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value == 0.0 ? 0.0 : value,
                                      std::chars_format::fixed, 0);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}
