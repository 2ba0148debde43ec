/*
 * Each dialog call goes first to the replacement set in Dialogs() and only without one builds a Qt
 * box or file dialog, centred on the window stored by SetDialogParent. The seam and the parent
 * both live in function-local statics, made on first use.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace {

QPointer<QWidget>& Parent()
{
    // A QPointer turns null when its widget is destroyed, so a box shown after the window is gone
    // gets no parent rather than a dangling one.
    static QPointer<QWidget> parent;
    return parent;
}

}  // namespace

WindowDialogs& Dialogs()
{
    static WindowDialogs dialogs;
    return dialogs;
}

void SetDialogParent(QWidget* parent) { Parent() = parent; }

void ShowMessage(const QString& text)
{
    if (Dialogs().ShowMessage) {
        Dialogs().ShowMessage(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, Parent());
    box.exec();
}

bool AskYesNo(const QString& text)
{
    if (Dialogs().AskYesNo)
        return Dialogs().AskYesNo(text);
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Yes | QMessageBox::No, Parent());
    // No is the default button, so Enter alone never confirms.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString OpenFileName(const QString& title, const QString& filter, const QString& folder)
{
    if (Dialogs().OpenFileName)
        return Dialogs().OpenFileName(title, filter, folder);
    QFileDialog dialog(Parent(), title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // value(0) gives an empty string when no file was selected.
    return dialog.selectedFiles().value(0);
}

QString SaveFileName(const QString& title, const QString& filter, const QString& suggested, const QString& suffix)
{
    if (Dialogs().SaveFileName)
        return Dialogs().SaveFileName(title, filter, suggested, suffix);
    // Qt asks before an existing file is replaced unless told not to.
    QFileDialog dialog(Parent(), title, suggested, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}
