// The main window's wiring as the program runs: the phone's commands come from the relay double,
// the game is the game double (its process and memory are real; its window and the input sent to
// it are scripted and recorded), and everything in between is the window and the components it
// built and connected. Each command must reach the automation exactly once.
#include "dialog.h"
#include "privatehome.h"
#include "record.h"
#include "updater.h"

#include "fakebackend.h"
#include "game.h"
#include "gamedoubleclient.h"
#include "linux/linuxbackend.h"
#include "relaydouble.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The real system for the game's process and memory; the game's window is scripted and the input
// it receives is recorded as a transcript ("click", "key 13", "text Axe").
class LiveGameBackend : public platform::LinuxBackend
{
public:
    platform::FakeBackend window;
    // The one game double of this test; other dota2.exe processes are not listed.
    std::uint32_t gamePid = 0;

    LiveGameBackend()
    {
        // Always in front, so that every action goes straight to its clicks.
        window.foreground = window.window;
        window.clickName = [](std::int32_t, std::int32_t) { return std::string(); };
    }

    QStringList transcript()
    {
        QStringList lines;
        for (const std::string& line : window.transcript)
            lines << QString::fromStdString(line).replace(QRegularExpression(QStringLiteral("^click .*")),
                                                          QStringLiteral("click"));
        return lines;
    }
    // The transcript so far, which then starts anew.
    QStringList take()
    {
        const QStringList lines = transcript();
        window.transcript.clear();
        return lines;
    }

    bool processNext(platform::Snapshot snapshot, platform::ProcessEntry& entry) override
    {
        while (LinuxBackend::processNext(snapshot, entry))
            if (entry.exeFile != u"dota2.exe" || entry.processId == gamePid)
                return true;
        return false;
    }
    platform::WindowHandle findWindow(const std::u16string& title) override { return window.findWindow(title); }
    platform::WindowHandle foregroundWindow() override { return window.foregroundWindow(); }
    bool restoreWindow(platform::WindowHandle w) override { return window.restoreWindow(w); }
    bool setForegroundWindow(platform::WindowHandle w) override { return window.setForegroundWindow(w); }
    bool windowExists(platform::WindowHandle w) override { return window.windowExists(w); }
    bool desktopRect(platform::Rect& rect) override { return window.desktopRect(rect); }
    bool clientRect(platform::WindowHandle w, platform::Rect& rect) override { return window.clientRect(w, rect); }
    bool clientToScreen(platform::WindowHandle w, platform::Point& point) override
    {
        return window.clientToScreen(w, point);
    }
    std::size_t sendInput(const platform::InputRecord* records, std::size_t count) override
    {
        const std::size_t sent = window.sendInput(records, count);
        if (sentInput)
            sentInput();
        return sent;
    }
    // Called after each input that went out.
    std::function<void()> sentInput;
    std::uint16_t virtualKeyToScanCode(std::uint16_t vk) override { return window.virtualKeyToScanCode(vk); }
    bool pointOnMonitor(const platform::Point& point) override { return window.pointOnMonitor(point); }
    int inputRetryDelay() override { return window.inputRetryDelay(); }
    int logicalDpi() override { return 96; }
};

QStringList clicks(int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("click");
    return lines;
}

} // namespace

class TestWiring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void aGameDrivenFromThePhone();
    void changeIdUnpairsThePhone();
    void disconnectDuringAReaction();

private:
    // Waits for the relay to have received `items` since the last clearReceived.
    bool relayGot(const QVariantList& items, int timeout = 10000);
    QString standInSteam();
    // The game double runs, the relay listens, and a new window has scanned the game.
    void startScanned();
    QString storedId() const;

    QTemporaryDir dir;
    QByteArray path = qgetenv("PATH");
    LiveGameBackend backend;
    GameDoubleClient game;
    RelayDouble relay;
    std::unique_ptr<Dialog> dialog;
};

void TestWiring::initTestCase()
{
    QVERIFY(dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    // No update server here: its error box is answered at once.
    Updater::setHooks({[](QMessageBox&) { return int(QMessageBox::Ok); }, [](int) {}});
    // The automation's pauses are the real program's; here they would only make the test slow.
    Game::setPauseHandler([](int) {});
}

// Whatever a function started ends with it, however it ended: a failure shows once, in the function
// that failed, and the next one starts afresh.
void TestWiring::cleanup()
{
    // The server link outlives its window, as it does in the program, where both last as long as the
    // process: dropped as the user drops it, or it would come back and take the next function's link.
    if (dialog)
        emit dialog->disconnectFromServer();
    dialog.reset();
    platform::setBackend(nullptr);
    backend.take();
    qputenv("PATH", path);
    QVERIFY2(game.stop(), qPrintable(game.errorString()));
}

void TestWiring::cleanupTestCase()
{
    Game::setPauseHandler({});
}

bool TestWiring::relayGot(const QVariantList& items, int timeout)
{
    return QTest::qWaitFor([&] { return relay.received().contains(items); }, timeout);
}

void TestWiring::startScanned()
{
    QVERIFY2(game.start(), qPrintable(game.errorString()));
    backend.gamePid = game.pid();
    platform::setBackend(&backend);
    if (!relay.isListening())
        QVERIFY(relay.listen());
    relay.clearReceived();
    dialog = std::make_unique<Dialog>();
    auto* gameText = dialog->findChild<QLabel*>(QStringLiteral("gameStatusLabel"));
    QTRY_COMPARE_WITH_TIMEOUT(gameText->text(), QStringLiteral("Successfully scanned Dota 2"), 30000);
}

QString TestWiring::storedId() const
{
    return QSettings(dir.filePath(QStringLiteral("Velmora/Velmora.ini")), QSettings::IniFormat)
        .value(QStringLiteral("Settings/ID"))
        .toString();
}

QString TestWiring::standInSteam()
{
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString log = dir.filePath(QStringLiteral("steam.log"));
    [&] {
        QVERIFY(QDir().mkpath(bin));
        QFile script(bin + QStringLiteral("/steam"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(log).toUtf8());
        script.close();
        QVERIFY(QFile::setPermissions(script.fileName(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }();
    return log;
}

void TestWiring::aGameDrivenFromThePhone()
{
    // The player wants the link dropped when the game closes.
    {
        QSettings ini(dir.filePath(QStringLiteral("Velmora/Velmora.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Settings/DisconnectOnGameClose"), true);
    }
    QVERIFY(relay.listen());
    QVERIFY2(game.start(), qPrintable(game.errorString()));
    backend.gamePid = game.pid();
    platform::setBackend(&backend);

    // The game runs before the program starts: found and scanned, its texts on the window.
    dialog = std::make_unique<Dialog>();
    auto* gameText = dialog->findChild<QLabel*>(QStringLiteral("gameStatusLabel"));
    QTRY_COMPARE_WITH_TIMEOUT(gameText->text(), QStringLiteral("Successfully scanned Dota 2"), 30000);
    // One connection carries the monitor's texts to the window (the monitor makes it): the window
    // adds none of its own, so no text arrives twice.
    QStringList incoming;
    static QStringList* sink = nullptr;
    sink = &incoming;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (sink)
                *sink << m.trimmed();
        });
    dialog->dumpObjectInfo();
    qInstallMessageHandler(previous);
    sink = nullptr;
    QCOMPARE(incoming.filter(QRegularExpression(QStringLiteral("^<-- Monitor::"))).size(), 1);

    // The phone pairs: the monitor hears of it and reports the game's state at once.
    const QString id = storedId();
    QVERIFY(relayGot({0, id}));
    QVERIFY(relay.send({0, 1}));
    QVERIFY(relay.send({1}));
    QVERIFY(relayGot({100, 1}));
    QVERIFY(relayGot({100, 2})); // the dashboard, from the first reading pass
    backend.take();

    // An invitation that cannot be answered: the monitor asks the automation to dismiss its window,
    // once per reading pass.
    relay.clearReceived();
    QVERIFY(game.commands("invite"));
    QTRY_VERIFY(!backend.transcript().isEmpty());
    QCOMPARE(backend.take(), clicks(4)); // DismissParty and DismissPartyLower, twice each
    QVERIFY(game.commands("set bPartyInvite 0"));
    QVERIFY(relayGot({103, 0}));
    backend.take();

    // Accept a party invitation: AcceptParty and AcceptPartyLower, twice each.
    QVERIFY(relay.send({102, 1}));
    QTRY_VERIFY(!backend.transcript().isEmpty());
    QCOMPARE(backend.take(), clicks(4));

    // Find a normal match. The mode is set, as the monitor reads it (the queue's report comes from
    // the same pass): the automation asks the monitor and skips the mode's button.
    relay.clearReceived();
    QVERIFY(game.commands("set iNormalGameMode 5;set QueueState 1"));
    QVERIFY(relayGot({101, 1}));
    QVERIFY(relay.send({101, 0}));
    QTRY_VERIFY(!backend.transcript().isEmpty());
    // ClosePlay x2, PlayDota, NormalTab, ClosePlay x2, PlayDota, FindMatch x2
    QCOMPARE(backend.take(), clicks(9));

    // Start the game through Steam.
    const QString steamLog = standInSteam();
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))));
    QVERIFY(relay.send({103}));
    COMPARE_RECORD(steamLog, QList<QByteArray>{"\"-applaunch 570\""}, 10000);
    qputenv("PATH", path);

    // The picking phase, in card view.
    relay.clearReceived();
    QVERIFY(game.commands("stage 5;team 0;set HeroSAL_bCardView 0;set HeroSelection_iPickTimer 17"));
    QVERIFY(relayGot({202, 17})); // the last value of that pass
    backend.take();

    // Pick a hero: the automation asks the monitor whether the card view shows, and since it
    // does, presses no Control key.
    QVERIFY(relay.send({203, 0, QStringLiteral("Axe")}));
    QTRY_VERIFY(!backend.transcript().isEmpty());
    // ClearHeroText x2, SelectHeroText x2, the name and Enter, LockHero
    QCOMPARE(backend.take(), clicks(4) + QStringList({"text Axe", "key 13", "click"}));

    // Chat: the automation asks the monitor for the stage, and in the picking phase types into
    // the pick screen's chat box.
    QVERIFY(relay.send({205, QStringLiteral("gl hf")}));
    QTRY_VERIFY(!backend.transcript().isEmpty());
    QCOMPARE(backend.take(), clicks(2) + QStringList({"text gl hf", "key 13"}));

    // Steam was asked once.
    COMPARE_RECORD(steamLog, QList<QByteArray>{"\"-applaunch 570\""}, 10000);

    // The game closes: the monitor drops the link, as the player asked, and the link does not
    // come back by itself.
    QSignalSpy gone(&relay, &RelayDouble::clientDisconnected);
    auto* connect = dialog->findChild<QPushButton*>(QStringLiteral("connectButton"));
    auto* status = dialog->findChild<QLabel*>(QStringLiteral("statusLabel"));
    QVERIFY(game.stop());
    QTRY_COMPARE_WITH_TIMEOUT(gameText->text(), QStringLiteral("Please open Dota 2"), 10000);
    QTRY_VERIFY(!gone.isEmpty());
    QTRY_COMPARE(connect->text(), QStringLiteral("Connect"));
    QTRY_COMPARE(status->text(), QStringLiteral("Press <Connect> to connect to the server"));
    QCOMPARE(backend.take(), QStringList());
}

// Change ID ends the pairing of the phone that knew the old ID, whether the link is up or waiting to
// come back after a loss: the monitor stops reading for it, sends nothing and clicks nothing in the
// game on its behalf, also once the link is back and the server has accepted the new ID.
void TestWiring::changeIdUnpairsThePhone()
{
    startScanned();
    if (QTest::currentTestFailed())
        return;
    auto* change = dialog->findChild<QPushButton*>(QStringLiteral("requestButton"));
    auto* tray = dialog->findChild<QSystemTrayIcon*>();

    // Paired: an invitation that cannot be answered is dismissed on every reading pass.
    QVERIFY(relayGot({0, storedId()}));
    QVERIFY(relay.send({0, 1}));
    QVERIFY(relay.send({1}));
    QVERIFY(relayGot({100, 2}));
    QVERIFY(game.commands("invite"));
    QTRY_VERIFY(!backend.transcript().isEmpty());

    // Nothing for the phone while the queue changes, over two heartbeats (more than three seconds,
    // in which a paired monitor reads three times).
    auto unpaired = [&](int queue) {
        backend.take();
        relay.clearReceived();
        QVERIFY(game.commands(QStringLiteral("set QueueState %1").arg(queue)));
        QTRY_VERIFY_WITH_TIMEOUT(relay.received().count(QVariantList{420}) >= 2, 20000);
        QCOMPARE(backend.take(), QStringList());
        for (const QVariantList& message : relay.received())
            QCOMPARE(message, QVariantList{420});
    };

    // Change ID while connected: a new connection with the new ID, and no phone paired under it.
    const QString first = storedId();
    change->click();
    const QString second = storedId();
    QVERIFY(second != first);
    QVERIFY(relayGot({0, second}));
    QVERIFY(relay.send({0, 1}));
    unpaired(1);
    if (QTest::currentTestFailed())
        return;

    // A phone pairs under the new ID: the monitor reads and dismisses again.
    QVERIFY(relay.send({1}));
    QVERIFY(relayGot({101, 1}));
    QTRY_VERIFY(!backend.transcript().isEmpty());

    // The server goes away; while the link waits to come back, Change ID.
    relay.stopListening();
    relay.dropConnection();
    QTRY_COMPARE(tray->toolTip(), QStringLiteral("Velmora\nWaiting to reconnect"));
    change->click();
    const QString third = storedId();
    QVERIFY(third != second);
    relay.clearReceived();
    QVERIFY(relay.listen());
    QVERIFY(relayGot({0, third}, 30000));
    QVERIFY(relay.send({0, 1}));
    unpaired(2);
}

// Commands and notices that arrive together wait behind the first one's reaction. The user presses
// Disconnect while its clicks pause: what still waits came over the link the user dropped, so the found
// match is not accepted, no phone is shown as connected, and the link stays down.
void TestWiring::disconnectDuringAReaction()
{
    // The real pauses, in which the user's click is handled.
    Game::setPauseHandler({});
    const auto fastPauses = qScopeGuard([] { Game::setPauseHandler([](int) {}); });
    startScanned();
    if (QTest::currentTestFailed())
        return;
    const QString id = storedId();
    QVERIFY(relayGot({0, id}));
    QVERIFY(relay.send({0, 1}));
    auto* connect = dialog->findChild<QPushButton*>(QStringLiteral("connectButton"));
    auto* status = dialog->findChild<QLabel*>(QStringLiteral("statusLabel"));
    auto* tray = dialog->findChild<QSystemTrayIcon*>();
    QTRY_COMPARE(tray->toolTip(), QStringLiteral("Velmora\nEnter %1 on your phone").arg(id));
    QCOMPARE(connect->text(), QStringLiteral("Disconnect"));
    backend.take();

    // Find a match, accept it, a phone connected: one read. The user disconnects after the first click.
    bool pressed = false;
    backend.sentInput = [&] {
        if (!pressed) {
            pressed = true;
            QTimer::singleShot(0, connect, &QPushButton::click);
        }
    };
    const auto unhook = qScopeGuard([this] { backend.sentInput = nullptr; });
    QSignalSpy gone(&relay, &RelayDouble::clientDisconnected);
    QVERIFY(relay.sendRaw(RelayDouble::encodeFrame({101, 0}) + RelayDouble::encodeFrame({101, 3}) +
                          RelayDouble::encodeFrame({1})));
    QTRY_VERIFY(pressed);
    QTRY_VERIFY(!gone.isEmpty());
    QTRY_COMPARE(status->text(), QStringLiteral("Press <Connect> to connect to the server"));
    // The search's clicks, all of them from the reaction under way; no accept, no Enter.
    (void)QTest::qWaitFor([this] { return backend.transcript().size() >= 9; }, 10000);
    const QStringList input = backend.take();
    QVERIFY2(input == clicks(9), qPrintable(QStringLiteral("input: ") + input.join(QStringLiteral(", "))));
    QCOMPARE(tray->toolTip(), QStringLiteral("Velmora\nDisconnected"));
    QCOMPARE(connect->text(), QStringLiteral("Connect"));
    QVERIFY(!relay.hasClient());
}

int main(int argc, char* argv[])
{
    PrivateHome home;
    if (!home.isValid())
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestWiring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wiring.moc"
