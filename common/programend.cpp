#include "programend.h"

#include <QCoreApplication>

ProgramEnd::ProgramEnd() = default;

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
