#pragma once
// The input of a number header: a spin box whose value is the text itself, so every number the
// store accepts (negative, decimal, above 9999) is shown and saved back exactly as stored.

#include <QAbstractSpinBox>
#include <QString>
#include <QVariant>

// The text is never clamped or rewritten while the user types; what it holds is checked when
// the cover is saved. The arrow keys, the buttons and the wheel step it by whole numbers.
class NumberInput : public QAbstractSpinBox {
    Q_OBJECT
    // The number as a screen reader's value interface reads and sets it: invalid while the input
    // holds no number; a number set through it is written as the store writes numbers.
    Q_PROPERTY(QVariant value READ number_value WRITE set_number_value)
    // The step a screen reader's Increase and Decrease add to that value: one, as the keys step.
    Q_PROPERTY(double stepSize READ step_size CONSTANT)
public:
    explicit NumberInput(QWidget* parent = nullptr);

    // Shows a stored value as it is, even one that is not a number.
    void set_text(const QString& text);
    // The value to store: full-width digits, sign and point folded to ASCII and the text
    // trimmed; empty when the input is empty. Not necessarily a number.
    QString value() const;
    // True for an empty input and for a number the store's parser accepts.
    bool holds_number() const;

    QVariant number_value() const;
    static double step_size() { return 1.0; }
    void set_number_value(const QVariant& number);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    void show_folded();
};
