// The session ends the program (SIGTERM, SIGHUP from a closing terminal or session, or SIGINT from a
// terminal) while it types the phone's chat line into the game: the real program ends through its event
// loop, as on Exit, and leaves the user's keymap as it found it, also when further requests come while it
// ends. It runs on an X server of this test's own that keeps its state when its clients leave (Xvfb
// -noreset), so what the program leaves bound after its exit can be seen, and no other test's keys are
// counted with the program's.
#include "gamedoubleclient.h"
#include "relaydouble.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "x11keymap.h"

#include <algorithm>
#include <csignal>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

int emptyKeycodes(const std::vector<std::vector<KeySym>>& map)
{
    int count = 0;
    for (const auto& row : map)
        count += row.empty() ? 1 : 0;
    return count;
}

// Bytes the kernel holds for the process in its connection to the relay double, read from the table of
// this network namespace's TCP sockets; -1 while it has no such connection.
int waitingFromRelay(qint64 pid)
{
    std::set<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t size = readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        const QByteArray link(target, size > 0 ? int(size) : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray relayEnd = ":" + QByteArray::number(RelayDouble::DefaultPort, 16).toUpper().rightJustified(4, '0');
    table.readLine(); // the heading
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 9 && f.at(2).endsWith(relayEnd) && inodes.count(f.at(9)))
            return f.at(4).split(':').value(1).toInt(nullptr, 16);
    }
    return -1;
}

// Puts back what a program that failed left bound, so that the next case starts from the same keymap.
void putBack(Display* d, const std::vector<std::vector<KeySym>>& map)
{
    int first = 0, last = 0, per = 0;
    XDisplayKeycodes(d, &first, &last);
    XFree(XGetKeyboardMapping(d, static_cast<KeyCode>(first), 1, &per));
    const std::vector<std::vector<KeySym>> now = coreKeymap(d);
    for (std::size_t k = 0; k < map.size() && k < now.size(); ++k) {
        if (now[k] == map[k])
            continue;
        std::vector<KeySym> row = map[k];
        row.resize(static_cast<std::size_t>(std::max(per, 1)), NoSymbol);
        XChangeKeyboardMapping(d, first + static_cast<int>(k), static_cast<int>(row.size()), row.data(), 1);
    }
    XSync(d, False);
}

// Whether the process's main thread has come to a stop (SIGSTOP): only then has it left its last look
// at its sockets, which data arriving later no longer reaches.
bool stopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // pid (name) state ...: the name may hold anything, so the state follows its last ')'.
    const int close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "T";
}

// What a test that failed half-way leaves running goes, stopped (SIGSTOP) or not: SIGKILL ends both.
void endIfRunning(QProcess& program)
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
}

} // namespace

class TestEndSignal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void endsAsOnExit_data();
    void endsAsOnExit();
    void commandInTheTurnOfTheSignalSendsNothing();
    void hangUpIgnoredByItsStarterStaysIgnored();

private:
    // Starts the program against the relay double and the game double, pairs the phone and shows the
    // pick screen. Fails the test function on the way when it does not get there.
    void startPaired(QProcess& program, RelayDouble& relay, GameDoubleClient& game);
    void start(QProcess& program);
    // What reached the game window since the last look, up to a click the test makes itself.
    QStringList inputUntilMark(GameDoubleClient& game);

    QProcess server;
    Display* display = nullptr;
    QTemporaryDir home;
};

void TestEndSignal::initTestCase()
{
    QVERIFY(home.isValid());
    // The program gets each signal as a session sends it, whatever this test's own starter ignores (a
    // background job ignores SIGINT, nohup SIGHUP), since a program inherits what is ignored.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            std::signal(signal, SIG_DFL);
    }
    // A free display of its own: the server writes the number it took.
    server.start(QStringLiteral("Xvfb"),
                 {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1920x1080x24"});
    QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine() || server.state() != QProcess::Running, 20000);
    const QByteArray number = server.readLine().trimmed();
    QVERIFY2(!number.isEmpty(), "Xvfb did not start");
    qputenv("DISPLAY", ":" + number);
    display = XOpenDisplay(nullptr);
    QVERIFY(display);
    int event = 0, error = 0, major = 0, minor = 0;
    QVERIFY(XTestQueryExtension(display, &event, &error, &major, &minor));
}

void TestEndSignal::cleanupTestCase()
{
    if (display)
        XCloseDisplay(display);
    server.terminate();
    server.waitForFinished();
}

void TestEndSignal::start(QProcess& program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(VELMORA_EXECUTABLE), QStringList());
    QVERIFY(program.waitForStarted());
}

void TestEndSignal::startPaired(QProcess& program, RelayDouble& relay, GameDoubleClient& game)
{
    QVERIFY(relay.listen());
    QVERIFY2(game.start({"--window", "1280x720", "--at", "100,100"}), qPrintable(game.errorString()));
    start(program);
    if (QTest::currentTestFailed())
        return;

    // The phone pairs and the game shows the pick screen.
    auto got = [&relay](const QVariantList& items) { return relay.received().contains(items); };
    QTRY_VERIFY_WITH_TIMEOUT(!relay.received().isEmpty(), 20000);
    QCOMPARE(relay.received().at(0).value(0).toInt(), 0);
    QVERIFY(relay.send({0, 1}));
    QVERIFY(relay.send({1}));
    QTRY_VERIFY_WITH_TIMEOUT(got({100, 1}), 30000);
    QVERIFY(game.commands("stage 5;team 0;set HeroSelection_iPickTimer 17"));
    QTRY_VERIFY_WITH_TIMEOUT(got({202, 17}), 10000);
}

QStringList TestEndSignal::inputUntilMark(GameDoubleClient& game)
{
    // The X server hands the game its events in order, so the program's come before this click.
    const QJsonObject at = game.windowInfo();
    const int x = at.value("x").toInt() + 5;
    const int y = at.value("y").toInt() + 5;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    QStringList input;
    for (int attempt = 0; attempt < 10; ++attempt) {
        for (const QJsonValue& v : game.windowEvents(1)) {
            const QJsonObject e = v.toObject();
            if (e.value("type") == "click" && e.value("x").toInt() == 5 && e.value("y").toInt() == 5)
                return input;
            input << e.value("type").toString() + " " +
                         (e.value("type") == "click" ? e.value("names").toArray().first().toString()
                                                     : e.value("key").toString() + e.value("text").toString());
        }
    }
    return input << QStringLiteral("(the test's own click never came)");
}

void TestEndSignal::endsAsOnExit_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("stream"); // the signal again and again until the program has gone
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    // A session that repeats its request, Ctrl+C again: wherever one lands in the end, it must not cut
    // the end short with keys bound. (The last moments, after the event loop, are brief: only a stream
    // reliably finds them.)
    QTest::newRow("a stream of SIGTERM") << int(SIGTERM) << true;
}

void TestEndSignal::endsAsOnExit()
{
    QFETCH(int, signal);
    QFETCH(bool, stream);
    const std::vector<std::vector<KeySym>> before = coreKeymap(display);
    const int spares = emptyKeycodes(before);
    QVERIFY(spares > 0);
    const auto keymap = qScopeGuard([&] { putBack(display, before); });

    RelayDouble relay;
    GameDoubleClient game;
    QProcess program;
    const auto stop = qScopeGuard([&program] { endIfRunning(program); });
    startPaired(program, relay, game);
    if (QTest::currentTestFailed())
        return;

    // A chat line of more characters the keymap lacks than there are spare keycodes: the program binds
    // them all and waits for one to come free. The session ends it meanwhile.
    QString text;
    for (int i = 0; i <= spares; ++i)
        text += QChar(0x4E00 + i);
    QVERIFY(relay.send({205, text}));
    bool typing = false;
    for (int attempt = 0; attempt < 20 && !typing; ++attempt)
        for (const QJsonValue& e : game.windowEvents(1))
            typing = typing || e.toObject().value("type") == "char";
    QVERIFY(typing);
    QVERIFY(coreKeymap(display) != before);
    const pid_t pid = static_cast<pid_t>(program.processId());
    QCOMPARE(::kill(pid, signal), 0);
    if (stream) {
        const QDeadlineTimer deadline(20000);
        while (!program.waitForFinished(1) && !deadline.hasExpired())
            ::kill(pid, signal);
    }

    QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(20000));
    QVERIFY2(program.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("the program was ended by a signal, not by its own end")));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(coreKeymap(display) == before, "the program left keys bound in the keymap");
    QVERIFY(game.stop());
}

// The signal tells the automation before the event loop is asked to end, as Exit does: a phone's command
// read in the same turn then sends nothing. The program is held still (SIGSTOP) while the command waits
// in its socket and the signal is pending, so that it finds both at once when it goes on. The signal goes
// to the main thread: one for the process may be taken by another of its threads, which could write to
// the pipe only after the main thread has looked at its sockets.
void TestEndSignal::commandInTheTurnOfTheSignalSendsNothing()
{
    RelayDouble relay;
    GameDoubleClient game;
    QProcess program;
    const auto stop = qScopeGuard([&program] { endIfRunning(program); });
    startPaired(program, relay, game);
    if (QTest::currentTestFailed())
        return;

    // A chat line the keymap can type brings the game window to the front, where a click goes out at once.
    QVERIFY(relay.send({205, QStringLiteral("gg")}));
    bool typed = false;
    for (int attempt = 0; attempt < 20 && !typed; ++attempt)
        for (const QJsonValue& e : game.windowEvents(1))
            typed = typed || e.toObject().value("key") == "Return";
    QVERIFY(typed);

    const pid_t pid = static_cast<pid_t>(program.processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(stopped(program.processId()), 10000);
    QVERIFY(relay.send({101, 3})); // accept the found match: a click at once
    QTRY_VERIFY_WITH_TIMEOUT(waitingFromRelay(program.processId()) > 0, 10000);
    QCOMPARE(syscall(SYS_tgkill, pid, pid, SIGTERM), 0L);
    QCOMPARE(::kill(pid, SIGCONT), 0);

    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QStringList input = inputUntilMark(game);
    QVERIFY2(input.isEmpty(), qPrintable("input reached the game after the signal: " + input.join(", ")));
    QVERIFY(game.stop());
}

// Started by nohup, the program is meant to outlive its terminal: it leaves the hang-up ignored and still
// catches the other two.
void TestEndSignal::hangUpIgnoredByItsStarterStaysIgnored()
{
    RelayDouble relay;
    QVERIFY(relay.listen());
    QProcess program;
    const auto stop = qScopeGuard([&program] { endIfRunning(program); });
    struct sigaction ignore = {}, own = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &own);
    start(program);
    sigaction(SIGHUP, &own, nullptr);
    if (QTest::currentTestFailed())
        return;
    // Its hello comes after the window, which comes after the signals are set up.
    QTRY_VERIFY_WITH_TIMEOUT(!relay.received().isEmpty(), 20000);

    QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    quint64 ignored = 0, caught = 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("SigIgn:"))
            ignored = line.mid(7).trimmed().toULongLong(nullptr, 16);
        else if (line.startsWith("SigCgt:"))
            caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    const auto bit = [](int signal) { return quint64(1) << (signal - 1); };
    QVERIFY2(ignored & bit(SIGHUP), "the hang-up that nohup ignores is no longer ignored");
    QVERIFY(caught & bit(SIGTERM));
    QVERIFY(caught & bit(SIGINT));

    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestEndSignal)
#include "tst_endsignal_x11.moc"
