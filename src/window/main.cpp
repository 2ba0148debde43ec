/*
 * Builds the Qt application and returns ProgramMain's exit status.
 */
#include <QApplication>

#include "application.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return ProgramMain(app);
}
