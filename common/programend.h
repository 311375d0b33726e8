// The one way the program ends. Everything that must stop before the event loops unwind hears of the
// end first: a command or timer handled in the same turn as the quit then finds the program ending.
#pragma once

#include <QObject>

class ProgramEnd : public QObject
{
    Q_OBJECT

public:
    static ProgramEnd* instance();

public slots:
    // Tells every listener, then asks every event loop to end with `code`. On the main thread, from any
    // slot, and again; an OS signal reaches it through the event loop, never from its handler.
    void end(int code = 0);

signals:
    // Emitted before the event loops are asked to end; listeners stop at once (direct connections).
    void ending();

private:
    ProgramEnd();
};

// The program's exit: tray Exit, the window closed, the updater's quit and its hand-over all end here.
void endProgram(int code = 0);
