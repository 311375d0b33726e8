#include "programend.h"

#include <QCoreApplication>

ProgramEnd::ProgramEnd()
{
    // A quit that bypasses endProgram (the toolkit's own) is still heard, though only once the main loop
    // has unwound.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ProgramEnd::ending);
}

ProgramEnd* ProgramEnd::instance()
{
    static ProgramEnd end;
    return &end;
}

void ProgramEnd::end(int code)
{
    emit ending();
    QCoreApplication::exit(code);
}

void endProgram(int code)
{
    ProgramEnd::instance()->end(code);
}
