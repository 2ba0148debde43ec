#pragma once
// Every modal box of the windows goes through this seam, so tests replace the boxes with
// recorders and never wait on a dialog. The defaults show Qt's message boxes.

#include <QString>

#include <functional>

class QWidget;

struct WindowDialogs {
    // A modal message box with one OK button.
    std::function<void(const QString& text)> ShowMessage;
    // A modal question without icon, buttons Yes and No; true for Yes.
    std::function<bool(const QString& text)> AskYesNo;
};

// The seam; unset entries use the default boxes.
WindowDialogs& Dialogs();

void ShowMessage(const QString& text);
bool AskYesNo(const QString& text);

// The window the default boxes are centred on (none: the screen's default position).
void SetDialogParent(QWidget* parent);
