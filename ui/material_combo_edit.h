#pragma once

#include <QComboBox>
#include <QStringList>

// The editable choice box of the fabric: one of the common fabrics, or any text typed in.
class MaterialComboEdit : public QComboBox {
    Q_OBJECT
public:
    explicit MaterialComboEdit(QWidget* parent = nullptr);

    static const QStringList default_materials;
};
