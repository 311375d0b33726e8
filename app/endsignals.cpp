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
struct sigaction previous[2];
const int caught[2] = {SIGTERM, SIGINT};

void onSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: a full pipe already holds a request to end.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &number, 1);
    errno = saved;
}

} // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
    // The handler knows one pipe: one at a time.
    if (pipeEnds[0] >= 0 || pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &EndSignals::onReadable);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i)
        sigaction(caught[i], &action, &previous[i]);
}

EndSignals::~EndSignals()
{
    if (!notifier)
        return;
    for (int i = 0; i < 2; ++i)
        sigaction(caught[i], &previous[i], nullptr);
    delete notifier;
    notifier = nullptr;
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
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
