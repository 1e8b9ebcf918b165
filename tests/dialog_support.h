#pragma once
// Driving windows and dialogs in tests: buttons by their text, header ids by name, the cover
// editor's inputs, check boxes changed by each means a user has, and acting inside a modal
// dialog while its exec() runs.

#include "store_support.h"

#include "modules/dynamic_headers.h"
#include "ui/dynamic_cover_dialog.h"
#include "ui/number_input.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>

inline QPushButton* button_with_text(const QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

inline QWidget* input_for(const DynamicCoverDialog& dialog, int64_t id) {
    for (const auto& [header, widget] : dialog.field_widgets)
        if (header == id)
            return widget;
    return nullptr;
}

inline QWidget* input_named(const DynamicCoverDialog& dialog, const QString& name) {
    return input_for(dialog, header_id(dialog.header_manager, name));
}

inline void set_input(QWidget* input, const QString& text) {
    if (auto* number_input = qobject_cast<NumberInput*>(input))
        number_input->set_text(text);
    else if (auto* text_edit = qobject_cast<QTextEdit*>(input))
        text_edit->setPlainText(text);
    else if (auto* combo_box = qobject_cast<QComboBox*>(input))
        combo_box->setCurrentText(text);
    else if (auto* line_edit = qobject_cast<QLineEdit*>(input))
        line_edit->setText(text);
}

inline void set_named(DynamicCoverDialog& dialog, const QString& name, const QString& text) {
    set_input(input_named(dialog, name), text);
}

// Changes a check box the way a user would: "click" (the mouse), "space" (the keyboard),
// "accessible" (a screen reader's toggle action), or "toggle" (toggle(), which is what that
// action runs and which emits toggled without clicked).
inline void change_box(QCheckBox* box, const QString& means) {
    if (means == QLatin1String("click")) {
        box->click();
    } else if (means == QLatin1String("space")) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
    } else if (means == QLatin1String("accessible")) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        QVERIFY(accessible != nullptr && accessible->actionInterface() != nullptr);
        // A disabled box offers no action; asking for it anyway does nothing.
        QCOMPARE(accessible->actionInterface()->actionNames().contains(
                     QAccessibleActionInterface::toggleAction()),
                 box->isEnabled());
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    } else {
        box->toggle();
    }
}

// Runs act on the modal dialog of type T once its exec() shows it. Check opened() afterwards:
// false means no such dialog was shown.
template <typename T> class WhenOpened {
public:
    explicit WhenOpened(std::function<void(T&)> act) : m_opened(std::make_shared<bool>(false)) {
        QTimer::singleShot(0, [act = std::move(act), opened = m_opened] {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                *opened = true;
                act(*dialog);
            }
        });
    }
    bool opened() const { return *m_opened; }

private:
    std::shared_ptr<bool> m_opened;
};
