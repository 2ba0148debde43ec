#pragma once
// Every modal box and file dialog of the windows, and the desktop's folder opener, go
// through this seam, so tests replace them with recorders and never wait on a dialog.
// The defaults show Qt's message boxes and file dialogs.

#include <QString>

#include <functional>

class QWidget;

struct WindowDialogs {
    // A modal message box with one OK button.
    std::function<void(const QString& text)> ShowMessage;
    // A modal question without icon, buttons Yes and No; true for Yes.
    std::function<bool(const QString& text)> AskYesNo;
    // A modal dialog choosing an existing file. filter in Qt's form "Name (*.x *.y)";
    // folder empty: the dialog's own choice. The chosen path, empty when cancelled.
    std::function<QString(const QString& title, const QString& filter, const QString& folder)> OpenFileName;
    // A modal dialog choosing a file to write, proposing suggested (a full path) and asking
    // before an existing file is replaced. suffix (without the dot) is added to a name
    // typed without one. The chosen path, empty when cancelled.
    std::function<QString(const QString& title, const QString& filter, const QString& suggested, const QString& suffix)>
        SaveFileName;
};

// The seam; unset entries use the default boxes.
WindowDialogs& Dialogs();

void ShowMessage(const QString& text);
bool AskYesNo(const QString& text);
QString OpenFileName(const QString& title, const QString& filter, const QString& folder);
QString SaveFileName(const QString& title, const QString& filter, const QString& suggested, const QString& suffix);

// The window the default boxes are centred on (none: the screen's default position).
void SetDialogParent(QWidget* parent);
