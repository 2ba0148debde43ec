#include "dialogs.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace {

QPointer<QWidget>& Parent()
{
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
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
