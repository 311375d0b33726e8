#include "endsignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A handler may do next to nothing: it writes the signal's number to a pipe, and the event loop,
// which watches the pipe's other end, does the rest.
int pipeEnds[2] = {-1, -1};
bool listening = false;

void onSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: a full pipe already holds a request to end.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &number, 1);
    errno = saved;
}

// Once caught, the signals stay caught until the process is gone. The keymap is put back by the input's
// teardown after main returns; a signal's default action in between (a second Ctrl+C, a session that
// repeats its request) would end the program with the keys still bound. A request that comes then
// goes into the pipe, and the program, which is ending already, ends as it would have.
bool catchSignals()
{
    if (pipeEnds[0] >= 0)
        return true;
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // Started with the hang-up ignored (nohup): the user wants the program to outlive its terminal.
        struct sigaction current = {};
        if (signal == SIGHUP && sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    return true;
}

} // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
    // The handler knows one pipe: one listener at a time.
    if (listening || !catchSignals())
        return;
    listening = true;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &EndSignals::onReadable);
}

EndSignals::~EndSignals()
{
    if (!notifier)
        return;
    // The handlers and the pipe stay (catchSignals): what comes from now on is read by no one.
    delete notifier;
    notifier = nullptr;
    listening = false;
}

void EndSignals::onReadable()
{
    unsigned char number = 0;
    while (read(pipeEnds[0], &number, 1) == 1)
        emit received(number);
}

#else

EndSignals::EndSignals(QObject* parent) : QObject(parent) {}

EndSignals::~EndSignals() = default;

void EndSignals::onReadable() {}

#endif
