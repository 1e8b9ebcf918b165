// The input of a number header's value.

#include "ui/number_input.h"

#include "modules/numbers.h"

#include <QLineEdit>

#include <optional>

namespace {

// The digits after the point of a number written without exponent; 0 for any other.
int fraction_digits(const QString& number) {
    if (number.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return 0;
    const qsizetype point = number.indexOf(QLatin1Char('.'));
    return point < 0 ? 0 : static_cast<int>(number.size() - point - 1);
}

// `number` moved by whole steps, written by the store's writer. The sum is rounded to the
// number's own decimals first, so that 4.35 + 1 gives 5.35 and not a binary neighbour of it.
QString stepped(const QString& number, double value, int steps) {
    const double sum = value + steps;
    const int decimals = fraction_digits(number);
    if (decimals == 0)
        return format_number_plain(sum);
    const std::optional<double> rounded = parse_decimal(QString::number(sum, 'f', decimals));
    return format_number_plain(rounded.value_or(sum));
}

} // namespace

NumberInput::NumberInput(QWidget* parent) : QAbstractSpinBox(parent) {
    // Full-width input is shown as it will be stored once the user leaves the input.
    connect(this, &QAbstractSpinBox::editingFinished, this, &NumberInput::show_folded);
}

void NumberInput::set_text(const QString& text) {
    lineEdit()->setText(text);
}

QString NumberInput::value() const {
    return normalize_number_input(lineEdit()->text());
}

bool NumberInput::holds_number() const {
    const QString current = value();
    return current.isEmpty() || parse_decimal(current).has_value();
}

QVariant NumberInput::number_value() const {
    const std::optional<double> number = parse_decimal(value());
    return number ? QVariant(*number) : QVariant();
}

void NumberInput::set_number_value(const QVariant& number) {
    bool ok = false;
    const double given = number.toDouble(&ok);
    if (ok && !isReadOnly())
        lineEdit()->setText(format_number_plain(given));
}

void NumberInput::stepBy(int steps) {
    const QString current = value();
    double number = 0.0;
    if (!current.isEmpty()) {
        const std::optional<double> parsed = parse_decimal(current);
        if (!parsed)
            return;
        number = *parsed;
    }
    lineEdit()->setText(stepped(current, number, steps));
    lineEdit()->selectAll();
}

// Anything may be typed: a half-typed number ("-", "1e") must not be refused, and a stored text
// that is not a number must stay editable.
QValidator::State NumberInput::validate(QString& input, int& /*pos*/) const {
    const QString folded = normalize_number_input(input);
    if (folded.isEmpty() || parse_decimal(folded))
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

QAbstractSpinBox::StepEnabled NumberInput::stepEnabled() const {
    if (isReadOnly() || !holds_number())
        return StepNone;
    return StepUpEnabled | StepDownEnabled;
}

void NumberInput::show_folded() {
    const QString folded = value();
    if (folded != lineEdit()->text() && parse_decimal(folded))
        lineEdit()->setText(folded);
}
