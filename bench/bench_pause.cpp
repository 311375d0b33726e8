// What the automation's pauses cost: the process's CPU time over a wait(2000) and over a whole
// ranked match search (about 5 s of clicks and pauses), as a share of one core. Input goes to the
// recording backend, so only the program's own work is measured; a timer ticks every second during
// both, as the monitor's reading pass does, so the pause has events to process.
//
//   bench_pause [GOAL]   GOAL: the share of one core, in percent, that fails the run (default 5); the
//                        tests run it with a generous one, which only a pause that spins misses
#include "fakebackend.h"
#include "game.h"
#include "value.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

double Goal = 5.0; // percent of one core

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs `work` and prints its wall time, CPU time and CPU share; true when the share meets the goal.
template <typename Work>
bool measure(const char* what, Work work)
{
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    work();
    const double seconds = double(wall.nsecsElapsed()) * 1e-9;
    const double cpu = cpuSeconds() - cpu0;
    const double share = seconds > 0 ? cpu / seconds * 100.0 : 0.0;
    std::printf("%-28s %7.0f ms wall %8.2f ms CPU   %6.2f %% of a core (goal <= %.0f %%)%s\n", what, seconds * 1e3,
                cpu * 1e3, share, Goal, share <= Goal ? "" : "  MISSED");
    return share <= Goal;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        bool ok = false;
        Goal = QString::fromLocal8Bit(argv[1]).toDouble(&ok);
        if (!ok || Goal <= 0) {
            std::fprintf(stderr, "usage: %s [goal in percent of one core]\n", argv[0]);
            return 2;
        }
    }

    platform::FakeBackend fake;
    platform::ScopedBackend scoped(fake);
    fake.foreground = fake.window;

    Game game;
    Value processState;
    processState.setName(QStringLiteral("ProcessState"));
    QObject::connect(&processState, &Value::valChanged, &game, &Game::onValueChanged);
    processState.change(true);
    if (!game.window()) {
        std::fprintf(stderr, "the game window was not found\n");
        return 1;
    }
    QObject::connect(
        &game, &Game::getValue, &app, [](QString) { return QVariant(0); }, Qt::DirectConnection);

    int ticks = 0;
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, [&ticks] { ++ticks; });
    reading.start(1000);

    bool ok = measure("wait(2000)", [&game] { game.wait(2000); });
    ok = measure("ranked match search", [&game] { game.onMatchAction(1); }) && ok;
    std::printf("clicks sent: %zu, timer ticks during the pauses: %d\n", fake.inputs.size(), ticks);
    return ok ? 0 : 1;
}
