// The session ends the program (SIGTERM, or SIGINT from a terminal) while it types the phone's chat
// line into the game: the real program ends through its event loop, as on Exit, and leaves the
// user's keymap as it found it. It runs on an X server of this test's own that keeps its state when
// its clients leave (Xvfb -noreset), so what the program leaves bound after its exit can be seen, and
// no other test's keys are counted with the program's.
#include "gamedoubleclient.h"
#include "relaydouble.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>

#include "x11keymap.h"

#include <csignal>
#include <vector>

namespace {

int emptyKeycodes(const std::vector<std::vector<KeySym>>& map)
{
    int count = 0;
    for (const auto& row : map)
        count += row.empty() ? 1 : 0;
    return count;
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

private:
    QProcess server;
    Display* display = nullptr;
};

void TestEndSignal::initTestCase()
{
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
}

void TestEndSignal::cleanupTestCase()
{
    if (display)
        XCloseDisplay(display);
    server.terminate();
    server.waitForFinished();
}

void TestEndSignal::endsAsOnExit_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestEndSignal::endsAsOnExit()
{
    QFETCH(int, signal);
    const std::vector<std::vector<KeySym>> before = coreKeymap(display);
    const int spares = emptyKeycodes(before);
    QVERIFY(spares > 0);

    RelayDouble relay;
    QVERIFY(relay.listen());
    GameDoubleClient game;
    QVERIFY2(game.start({"--window", "1280x720", "--at", "100,100"}), qPrintable(game.errorString()));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(VELMORA_EXECUTABLE), QStringList());
    QVERIFY(program.waitForStarted());
    const auto stop = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    });

    // The phone pairs and the game shows the pick screen.
    auto got = [&relay](const QVariantList& items) { return relay.received().contains(items); };
    QTRY_VERIFY_WITH_TIMEOUT(!relay.received().isEmpty(), 20000);
    QCOMPARE(relay.received().at(0).value(0).toInt(), 0);
    QVERIFY(relay.send({0, 1}));
    QVERIFY(relay.send({1}));
    QTRY_VERIFY_WITH_TIMEOUT(got({100, 1}), 30000);
    QVERIFY(game.commands("stage 5;team 0;set HeroSelection_iPickTimer 17"));
    QTRY_VERIFY_WITH_TIMEOUT(got({202, 17}), 10000);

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
    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);

    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(coreKeymap(display), before);
    QVERIFY(game.stop());
}

QTEST_GUILESS_MAIN(TestEndSignal)
#include "tst_endsignal_x11.moc"
