// The one way to the message boxes, with a seam for the tests.

#include "ui/message_box.h"

namespace {

// Routes the four kinds of message box through one function, which either opens a real modal box
// or, in answering mode, records the request and returns at once. The mode, the queued answers and
// the recorded boxes live in one state shared by the whole process. Answering mode has to be
// switched on before answers are queued, because switching clears both lists.
struct AnsweringState {
    bool on = false;
    std::deque<MessageBox::Button> answers;
    std::vector<MessageBox::Shown> shown;
};

AnsweringState& answering() {
    static AnsweringState state;
    return state;
}

// What a user gets by closing the box with Escape or its close button.
MessageBox::Button closing_answer(MessageBox::Buttons buttons) {
    // The order decides: Yes with No gives No, Ok with Cancel gives Cancel, and Ok alone gives Ok.
    for (const MessageBox::Button button : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok})
        if (buttons.testFlag(button))
            return button;
    return QMessageBox::NoButton;
}

} // namespace

MessageBox::Button MessageBox::critical(QWidget* parent, const QString& title,
                                        const QString& text) {
    return show(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

MessageBox::Button MessageBox::warning(QWidget* parent, const QString& title, const QString& text) {
    return show(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

MessageBox::Button MessageBox::information(QWidget* parent, const QString& title,
                                           const QString& text) {
    return show(QMessageBox::Information, parent, title, text, QMessageBox::Ok,
                QMessageBox::NoButton);
}

MessageBox::Button MessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                        Buttons buttons, Button default_button) {
    return show(QMessageBox::Question, parent, title, text, buttons, default_button);
}

MessageBox::Button MessageBox::show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text, Buttons buttons, Button default_button) {
    AnsweringState& state = answering();
    if (state.on) {
        // Recorded before an answer is chosen, so a box nobody queued an answer for is listed too.
        state.shown.push_back(Shown{icon, parent, title, text, buttons, default_button});
        if (state.answers.empty())
            return closing_answer(buttons);
        // Answers are used up in the order they were queued, and are not checked against the
        // buttons offered.
        const Button answer = state.answers.front();
        state.answers.pop_front();
        return answer;
    }
    QMessageBox box(icon, title, text, buttons, parent);
    // Messages name covers and headers as the user typed them, never as markup.
    box.setTextFormat(Qt::PlainText);
    // With NoButton the choice of the default is left to Qt.
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    return static_cast<Button>(box.exec());
}

void MessageBox::setAnsweringMode(bool on) {
    AnsweringState& state = answering();
    state.on = on;
    state.answers.clear();
    state.shown.clear();
}

void MessageBox::setNextAnswer(Button answer) {
    answering().answers.push_back(answer);
}

std::vector<MessageBox::Shown> MessageBox::takeShown() {
    std::vector<Shown> shown;
    // The swap leaves the shared list empty, so a second call returns only boxes shown since this
    // one.
    shown.swap(answering().shown);
    return shown;
}

QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}
