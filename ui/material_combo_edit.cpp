// The editable choice box of the fabric.

#include "ui/material_combo_edit.h"

#include <QLineEdit>

#include <limits>

const QStringList MaterialComboEdit::default_materials = {
    QStringLiteral("A&J ライクトロン"),      QStringLiteral("A&J ライクトロンリッチ"),
    QStringLiteral("フレス アクアヴェール"), QStringLiteral("フレス アクアプレミア"),
    QStringLiteral("しろもうふ 白桜"),       QStringLiteral("しろもうふ 桜餅"),
    QStringLiteral("国内ノーブランド品"),    QStringLiteral("国外ノーブランド品"),
};

MaterialComboEdit::MaterialComboEdit(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // A line edit cuts text at 32767 characters by default; a stored value must come back whole.
    lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    addItems(default_materials);
    // A new cover starts without a fabric.
    setCurrentText(QString());
}
