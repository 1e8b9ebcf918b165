#pragma once
// The one place through which windows show messages and ask questions. The real program shows
// Qt's standard boxes; a test switches to answering mode, in which every box is recorded and
// answered without being shown.

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <deque>
#include <exception>
#include <vector>

class MessageBox {
public:
    using Button = QMessageBox::StandardButton;
    using Buttons = QMessageBox::StandardButtons;

    // One box as it would have been shown.
    struct Shown {
        QMessageBox::Icon icon;
        QPointer<QWidget> parent;
        QString title;
        QString text;
        Buttons buttons;
        Button default_button;
    };

    static Button critical(QWidget* parent, const QString& title, const QString& text);
    static Button warning(QWidget* parent, const QString& title, const QString& text);
    static Button information(QWidget* parent, const QString& title, const QString& text);
    static Button question(QWidget* parent, const QString& title, const QString& text,
                           Buttons buttons = Buttons(QMessageBox::Yes | QMessageBox::No),
                           Button default_button = QMessageBox::NoButton);

    // Answering mode, for tests: boxes are recorded instead of shown. Each box takes the next
    // queued answer; without one it gets what closing it would give (No for a question with
    // No, otherwise its only or escape button).
    static void setAnsweringMode(bool on);
    static void setNextAnswer(Button answer);
    static std::vector<Shown> takeShown();

private:
    static Button show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                       const QString& text, Buttons buttons, Button default_button);
};

// A failure's description as the boxes show it after ": " or ":\n": our own words for our
// errors, SQLite's message for a store error.
QString error_text(const std::exception& error);
