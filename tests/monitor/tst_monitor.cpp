// The monitor's logic on the scripted backend: its interface, the scan flow with its texts and retry,
// the reading interval, the reports that value changes produce, and the expectations of the automation.
#include "monitortesting.h"

#include "patternmanager.h"
#include "gameprocess.h"
#include "settings.h"

#include <QMetaMethod>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

constexpr std::uint64_t Base = 0x140000000ull;

// A game the search cannot make sense of: the process, its window and one module of filler.
void serveGame(platform::FakeBackend& fake, bool running)
{
    fake.processes = {{u"[System Process]", 0}};
    if (running)
        fake.processes.push_back({u"dota2.exe", 42});
    fake.windowPresent = running;
    fake.modules[42] = {{u"client.dll", Base, 0x1000}};
    if (fake.memory.empty())
        fake.addMemory(Base, std::vector<unsigned char>(0x1000, 0xCC));
}

// The retries that are armed.
QList<QTimer*> retries(Monitor& monitor)
{
    QList<QTimer*> armed;
    for (QTimer* timer : monitor.findChildren<QTimer*>(QStringLiteral("retry")))
        if (timer->isActive())
            armed.append(timer);
    return armed;
}

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private:
    platform::FakeBackend fake;
    std::unique_ptr<platform::ScopedBackend> scope;
    QTemporaryDir settingsDir;
    std::unique_ptr<Settings> settings;
    TextReceiver window;

    std::unique_ptr<Monitor> make()
    {
        window.texts.clear();
        return std::make_unique<Monitor>(&window, nullptr, settings.get());
    }
    static Value& named(Monitor& monitor, const char* name)
    {
        return *const_cast<Value*>(monitor.namedValue(QString::fromLatin1(name)));
    }
    static int interval(Monitor& monitor) { return monitor.readingTimer()->interval(); }

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        settings = std::make_unique<Settings>("Velmora", "Velmora", "Settings");
        scope = std::make_unique<platform::ScopedBackend>(fake);
    }

    void init()
    {
        fake = platform::FakeBackend();
        serveGame(fake, false);
        settings->setValue("DisconnectOnGameClose", false);
    }

    // The signals and slots in their order and with the type names that others connect by.
    void metaObject()
    {
        const QStringList expected = {
            "sendToServer(Message)",
            "disconnectFromServer()",
            "sendGameAction(vector<QString>)",
            "updateGameStateLabel(QString)",
            "OnSearchFinished(map<string,DWORD_PTR>,bool)",
            "IsGameRunning()",
            "setup()",
            "scanOffsets()",
            "update()",
            "onValueChanged(Value&)",
            "onExpect(QString,QVariant)",
            "onExpectFailed()",
            "onLoadedPlayersChanged(QVariant,int)",
            "onSelectedHeroChanged(QVariant,int)",
            "onPickedHeroChanged(QVariant,int)",
            "delayedLocalPick()",
            "OnMobileStatusChanged(bool)",
            "getGameMode(bool)",
            "getInGameMode()",
            "onGetValue(QString)",
        };
        const QMetaObject& mo = Monitor::staticMetaObject;
        QStringList found;
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
            found << QString::fromLatin1(mo.method(i).methodSignature());
        QCOMPARE(found, expected);
        QCOMPARE(mo.method(mo.indexOfSlot("IsGameRunning()")).typeName(), "bool");
        QCOMPARE(mo.method(mo.indexOfSlot("getGameMode(bool)")).typeName(), "int");
        QCOMPARE(mo.method(mo.indexOfSlot("onGetValue(QString)")).typeName(), "QVariant");
        // Connectable by these names at run time.
        auto monitor = make();
        QVERIFY(QObject::connect(monitor.get(), SIGNAL(sendGameAction(vector<QString>)), monitor.get(), SLOT(setup())));
        QVERIFY(QObject::connect(monitor->search(), SIGNAL(SearchFinished(map<string, DWORD_PTR>, bool)), monitor.get(),
                                 SLOT(OnSearchFinished(map<string, DWORD_PTR>, bool))));
    }

    void windowWithoutTheSlot()
    {
        QObject notAWindow;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such slot"));
        QTest::ignoreMessage(QtWarningMsg, "Monitor: the state texts reach no window");
        Monitor monitor(&notAWindow, nullptr, nullptr);
        QCOMPARE(monitor.namedValue("ProcessState")->value(), QVariant(false));
    }

    void constructedWithoutGame()
    {
        settings->setValue("DisconnectOnGameClose", true);
        auto monitor = make();
        QCOMPARE(window.texts, QStringList({"Please open Dota 2"}));
        QCOMPARE(interval(*monitor), 3000);
        QVERIFY(monitor->readingTimer()->isActive());
        QVERIFY(!monitor->isScanWanted());
        QCOMPARE(monitor->search()->GetState(), Idle);
        // The 14 named values, each under its own name (a copied value would have lost it).
        const QStringList names = {"QueueState",
                                   "GameState",
                                   "NormalGameMode",
                                   "RankedGameMode",
                                   "QueueAcceptCount",
                                   "QueueDeclineCount",
                                   "WaitingForPlayersTimer",
                                   "LocalPickedHero",
                                   "PickTimer",
                                   "TurnToPick",
                                   "CardView",
                                   "Chat",
                                   "PartyInvite",
                                   "ProcessState"};
        for (const QString& name : names) {
            QVERIFY2(monitor->namedValue(name), qPrintable(name));
            QCOMPARE(monitor->namedValue(name)->name(), name);
        }
        // Every value but the game's presence holds the placeholder.
        QCOMPARE(monitor->namedValue("GameState")->value(), QVariant(-1));
        QCOMPARE(monitor->loadedPlayer(9).value(), QVariant(-1));
        QCOMPARE(monitor->loadedPlayer(9).index, 9);
        // Still not running: no change, nothing said.
        ReportLog log(*monitor);
        monitor->update();
        QCOMPARE(window.texts, QStringList({"Please open Dota 2"}));
        QCOMPARE(log.reports, QStringList());
        QCOMPARE(log.disconnects, 0);
    }

    void scanFailsAndRetries()
    {
        auto monitor = make();
        ReportLog log(*monitor);
        serveGame(fake, true);
        monitor->update();
        QCOMPARE(window.texts, QStringList({"Please open Dota 2", "Dota 2 is starting", "Scanning Dota 2"}));
        QCOMPARE(log.take(), QStringList({"100|1"}));
        QCOMPARE(interval(*monitor), 3000); // no phone
        QVERIFY(monitor->isScanWanted());
        QVERIFY(monitor->gameProcess()->IsOpen());

        AWAIT_TEXTS(window, {"Please open Dota 2", "Dota 2 is starting", "Scanning Dota 2", "Waiting to scan Dota 2"});
        QVERIFY(!monitor->isScanned());
        QCOMPARE(retries(*monitor).size(), 1);
        QTimer* retry = retries(*monitor).first();
        QCOMPARE(retry->interval(), 10000);
        QVERIFY(retry->isSingleShot());
        QVERIFY(retry->isActive());

        // The retry searches again, fails again and arms its own retry.
        retry->start(0);
        AWAIT_TEXTS(window, {"Scanning Dota 2", "Waiting to scan Dota 2"}, 4);
        QCOMPARE(retries(*monitor).size(), 1);

        // The game closes: the retry armed for it is dropped, and nothing more is searched.
        serveGame(fake, false);
        monitor->update();
        QCOMPARE(window.texts.last(), QString("Please open Dota 2"));
        QCOMPARE(log.take(), QStringList({"100|0"}));
        QVERIFY(!monitor->isScanWanted());
        QVERIFY(!monitor->gameProcess()->IsOpen());
        QCOMPARE(monitor->search()->GetState(), Idle);
        QCOMPARE(retries(*monitor).size(), 0);
    }

    void gameRunsAs32Bit()
    {
        serveGame(fake, true);
        fake.wow64 = true;
        auto monitor = make();
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Dota 2 must run in 64-bit mode"});
        QCOMPARE(retries(*monitor).size(), 0);
        QVERIFY(monitor->isScanWanted());
    }

    // A game that is loading a module lists its modules at a later try of the same opening: the search
    // starts at once instead of after the ten-second retry.
    void gameLoadingModulesIsScannedAtOnce()
    {
        serveGame(fake, true);
        fake.moduleSnapshotsChanging = 2;
        auto monitor = make();
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting", "Scanning Dota 2"}));
        QVERIFY(monitor->gameProcess()->IsOpen());
        QCOMPARE(monitor->gameProcess()->Modules().size(), std::size_t(1));
        QVERIFY(retries(*monitor).isEmpty());
        // The fake's memory holds no signatures: the search fails and waits for its own retry.
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Waiting to scan Dota 2"});
    }

    // The running game cannot be opened yet, or its modules cannot be listed yet: nothing is said, and
    // the opening is tried again ten seconds later, when it succeeds and the search starts.
    void processNotOpenedYet_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("open refused") << true;
        QTest::newRow("module list refused") << false;
    }

    void processNotOpenedYet()
    {
        QFETCH(bool, refused);
        serveGame(fake, true);
        if (refused)
            fake.refuseOpen = {42};
        else
            fake.failModuleSnapshot = true;
        auto monitor = make();
        ReportLog log(*monitor);
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting"}));
        QVERIFY(monitor->isScanWanted());
        QCOMPARE(monitor->search()->GetState(), Idle);
        QCOMPARE(retries(*monitor).size(), 1); // the opening's, no search has failed
        // A phone pairing meanwhile tries at once, with the same outcome.
        monitor->OnMobileStatusChanged(true);
        QCOMPARE(log.take(), QStringList({"100|1"}));
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting"}));

        QTimer* retry = monitor->findChild<QTimer*>("retry");
        QVERIFY(retry);
        QVERIFY(retry->isActive());
        QCOMPARE(retry->interval(), 10000);
        fake.refuseOpen.clear();
        fake.failModuleSnapshot = false;
        retry->start(0);
        // The opening succeeds and the search runs; the fake's memory holds no signatures, so the search
        // fails and the same timer now waits for the search's own retry.
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Waiting to scan Dota 2"});
        QVERIFY(monitor->gameProcess()->IsOpen());
        QCOMPARE(monitor->search()->GetState(), Failed);
        QCOMPARE(retries(*monitor).size(), 1);
        QVERIFY(retry->isActive());
        QCOMPARE(retry->interval(), 10000);
    }

    void gameCloses_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<bool>("paired");
        QTest::addColumn<int>("disconnects");
        QTest::newRow("setting on") << QVariant(true) << false << 1;
        QTest::newRow("setting on, phone paired") << QVariant(true) << true << 1;
        QTest::newRow("setting off") << QVariant(false) << true << 0;
        QTest::newRow("setting absent") << QVariant() << true << 0;
    }

    void gameCloses()
    {
        QFETCH(QVariant, setting);
        QFETCH(bool, paired);
        QFETCH(int, disconnects);
        settings->setValue("DisconnectOnGameClose", setting);
        serveGame(fake, true);
        auto monitor = make();
        ReportLog log(*monitor);
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Waiting to scan Dota 2"});
        monitor->OnMobileStatusChanged(paired);
        named(*monitor, "QueueState").change(2);
        named(*monitor, "Chat").change("last line");
        log.take();
        window.texts.clear();

        serveGame(fake, false);
        monitor->update();
        QCOMPARE(window.texts, QStringList({"Please open Dota 2"}));
        QCOMPARE(log.take(), QStringList({"100|0"}));
        QCOMPARE(log.disconnects, disconnects);
        QCOMPARE(interval(*monitor), 3000);
        QVERIFY(!monitor->isScanned());
        QVERIFY(!monitor->gameProcess()->IsOpen());
        QCOMPARE(monitor->namedValue("QueueState")->value(), QVariant(-1));
        QCOMPARE(monitor->namedValue("Chat")->value(), QVariant("last line"));
        QCOMPARE(monitor->namedValue("ProcessState")->value(), QVariant(false));
    }

    // Every change of the reading interval, in one life of the monitor.
    void readingInterval()
    {
        auto monitor = make();
        ReportLog log(*monitor);

        // Pairing without the game: the process cannot be opened, quietly.
        monitor->OnMobileStatusChanged(true);
        QCOMPARE(interval(*monitor), 3000);
        QCOMPARE(log.take(), QStringList({"100|0"}));
        QCOMPARE(window.texts, QStringList({"Please open Dota 2"}));
        QVERIFY(monitor->isScanWanted());

        // The game appears while a phone is paired: the fast interval at once.
        serveGame(fake, true);
        monitor->update();
        QCOMPARE(interval(*monitor), 1000);
        QCOMPARE(log.take(), QStringList({"100|1"}));
        AWAIT_TEXTS(window, {"Please open Dota 2", "Dota 2 is starting", "Scanning Dota 2", "Waiting to scan Dota 2"});
        QCOMPARE(interval(*monitor), 1000);

        monitor->OnMobileStatusChanged(false);
        QCOMPARE(interval(*monitor), 3000);
        QCOMPARE(log.take(), QStringList());

        // A successful search leaves the interval alone.
        monitor->OnSearchFinished({{"GameState", 0x1000}}, true);
        QCOMPARE(window.texts.last(), QString("Successfully scanned Dota 2"));
        QVERIFY(monitor->isScanned());
        QVERIFY(!monitor->isScanWanted());
        QCOMPARE(monitor->addresses().at("GameState"), DWORD_PTR(0x1000));
        QCOMPARE(interval(*monitor), 3000);

        monitor->OnMobileStatusChanged(true);
        QCOMPARE(interval(*monitor), 1000);
        QCOMPARE(log.take(), QStringList({"100|1"}));

        serveGame(fake, false);
        monitor->update();
        QCOMPARE(interval(*monitor), 3000);
        QVERIFY(monitor->readingTimer()->isActive());
        // The keys stay, their values are 0.
        QCOMPARE(monitor->addresses().at("GameState"), DWORD_PTR(0));
    }

    // Each pairing reports the game's presence and makes every value report afresh.
    void pairingResetsValues()
    {
        auto monitor = make();
        ReportLog log(*monitor);
        named(*monitor, "PickTimer").change(5);
        named(*monitor, "Chat").change("x");
        const_cast<Value&>(monitor->pickedHero(3)).setValue("Axe");
        log.take();
        for (int i = 0; i < 2; ++i) {
            monitor->OnMobileStatusChanged(true);
            QCOMPARE(log.take(), QStringList({"100|0"}));
            QCOMPARE(monitor->namedValue("PickTimer")->value(), QVariant(-1));
            QCOMPARE(monitor->pickedHero(3).value(), QVariant(-1));
            QCOMPARE(monitor->namedValue("Chat")->value(), QVariant("x"));
            named(*monitor, "PickTimer").change(5);
            QCOMPARE(log.take(), QStringList({"202|5"}));
        }
        // Unpairing keeps the values.
        monitor->OnMobileStatusChanged(false);
        QCOMPARE(monitor->namedValue("PickTimer")->value(), QVariant(5));
    }

    // What a change of each named value sends, starting from the placeholder -1.
    void reports_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantList>("contents");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("queue state") << "QueueState" << QVariantList{1, 3} << QStringList{"101|1", "101|3"}
                                     << QStringList{"Finding match", "Match is ready"};
        QTest::newRow("game stage") << "GameState" << QVariantList{2, 6} << QStringList{"100|2", "100|6"}
                                    << QStringList{"Idle in dashboard", "Good luck, have fun"};
        // Nothing of the game is readable here: the mode 0, the team unknown, no player.
        QTest::newRow("picking phase") << "GameState" << QVariantList{5} << QStringList{"100|5|0|-1"}
                                       << QStringList{"Picking phase"};
        QTest::newRow("waiting screen, no players")
            << "GameState" << QVariantList{4} << QStringList{"100|4|-1|0"} << QStringList{"Waiting for players"};
        QTest::newRow("accept count") << "QueueAcceptCount" << QVariantList{0, 3} << QStringList{"102|0|10", "102|3|10"}
                                      << QStringList();
        QTest::newRow("decline count") << "QueueDeclineCount" << QVariantList{0, 2, 0} << QStringList{"102|322|10"}
                                       << QStringList();
        QTest::newRow("party invite") << "PartyInvite" << QVariantList{false, true, false}
                                      << QStringList{"103|0", "103|1", "103|0"} << QStringList();
        QTest::newRow("waiting timer") << "WaitingForPlayersTimer" << QVariantList{-5, 0, 30}
                                       << QStringList{"200|0", "200|30"} << QStringList();
        QTest::newRow("pick timer") << "PickTimer" << QVariantList{12, -1} << QStringList{"202|12", "202|-1"}
                                    << QStringList();
        QTest::newRow("turn to pick") << "TurnToPick" << QVariantList{1, -1, 0} << QStringList{"206|1", "206|0"}
                                      << QStringList();
        QTest::newRow("local pick undone")
            << "LocalPickedHero" << QVariantList{false} << QStringList{"204|420"} << QStringList();
        QTest::newRow("modes and card view serve the automation")
            << "NormalGameMode" << QVariantList{3, 4} << QStringList() << QStringList();
        QTest::newRow("ranked mode") << "RankedGameMode" << QVariantList{3} << QStringList() << QStringList();
        QTest::newRow("card view") << "CardView" << QVariantList{true, false} << QStringList() << QStringList();
        // Equal contents of another type are no change.
        QTest::newRow("bool equal to int")
            << "PartyInvite" << QVariantList{1, true} << QStringList{"103|1"} << QStringList();
    }

    void reports()
    {
        QFETCH(QString, name);
        QFETCH(QVariantList, contents);
        QFETCH(QStringList, reports);
        QFETCH(QStringList, texts);
        auto monitor = make();
        ReportLog log(*monitor);
        window.texts.clear();
        for (const QVariant& v : contents)
            named(*monitor, name.toLatin1().constData()).change(v);
        QCOMPARE(log.reports, reports);
        QCOMPARE(window.texts, texts);
    }

    // The queue's text shows only before the loading screen.
    void queueTextBeforeLoadingOnly()
    {
        auto monitor = make();
        named(*monitor, "GameState").change(3);
        window.texts.clear();
        named(*monitor, "QueueState").change(2);
        QCOMPARE(window.texts, QStringList());
        named(*monitor, "GameState").change(2);
        named(*monitor, "QueueState").change(1);
        QCOMPARE(window.texts, QStringList({"Idle in dashboard", "Finding match"}));
    }

    void indexedReports()
    {
        auto monitor = make();
        ReportLog log(*monitor);
        const_cast<Value&>(monitor->loadedPlayer(3)).setValue(2);
        const_cast<Value&>(monitor->selectedHero(1)).setValue("Axe");
        const_cast<Value&>(monitor->pickedHero(7)).setValue("null");
        const_cast<Value&>(monitor->pickedHero(7)).setValue("null");
        QCOMPARE(log.take(), QStringList({"201|5|5|3|2", "203|1|0|Axe", "203|7|1|null"}));
    }

    // One real second: the local pick is reported a second after it shows; a pick undone within that
    // second is not reported, the pick made again is.
    void localPickIsDelayed()
    {
        serveGame(fake, true);
        auto monitor = make();
        ReportLog log(*monitor);
        Value& picked = named(*monitor, "LocalPickedHero");
        picked.change(true);
        picked.change(false);
        picked.change(true);
        QCOMPARE(log.take(), QStringList({"204|420"}));
        // Reported one second after the pick shows.
        QTimer* report = monitor->findChild<QTimer*>(QStringLiteral("localPickReport"));
        QVERIFY(report && report->isActive());
        QCOMPARE(report->interval(), 1000);
        // Nothing of the game is readable: no hero, no slot.
        QTRY_VERIFY_WITH_TIMEOUT(!log.reports.isEmpty(), 5000);
        QVERIFY(runOutLocalPickReport(*monitor)); // a second report, were one pending
        QCOMPARE(log.take(), QStringList({"204|322|null"}));
    }

    // Values reset by a new pairing: a pick seen before is not reported after.
    void localPickDroppedByNewPairing()
    {
        serveGame(fake, true);
        auto monitor = make();
        ReportLog log(*monitor);
        named(*monitor, "LocalPickedHero").change(true);
        monitor->OnMobileStatusChanged(true);
        QCOMPARE(log.take(), QStringList({"100|1"}));
        QVERIFY(runOutLocalPickReport(*monitor));
        QCOMPARE(log.take(), QStringList());
    }

    void expectationMet()
    {
        auto monitor = make();
        ReportLog log(*monitor);
        monitor->onExpect("QueueState", 1);
        QTimer* timer = monitor->expectationTimer();
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 3000);
        // Another value taking the expected content does not meet it.
        named(*monitor, "PickTimer").change(1);
        QVERIFY(timer->isActive());
        named(*monitor, "QueueState").change(2);
        QVERIFY(timer->isActive());
        named(*monitor, "QueueState").change(1);
        QVERIFY(!timer->isActive());
        // The change is reported as always; the met expectation sends nothing.
        QCOMPARE(log.take(), QStringList({"202|1", "101|2", "101|1"}));
    }

    void expectationAlreadyHolds()
    {
        auto monitor = make();
        ReportLog log(*monitor);
        // The game is not running: false, and 0 compares equal to it.
        monitor->onExpect("ProcessState", 0);
        QVERIFY(!monitor->expectationTimer()->isActive());
        // A name that is no value holds -1.
        monitor->onExpect("NoSuchValue", -1);
        QVERIFY(!monitor->expectationTimer()->isActive());
        // A pending expectation stays when one that already holds is announced.
        monitor->onExpect("GameState", 6);
        monitor->onExpect("QueueState", -1);
        QVERIFY(monitor->expectationTimer()->isActive());
        monitor->expectationTimer()->start(0);
        QTRY_COMPARE(log.reports, QStringList({"322|GameState|6"}));
    }

    void expectationTimesOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("report");
        QTest::newRow("int") << "QueueState" << QVariant(4) << "322|QueueState|4";
        QTest::newRow("bool carries no value") << "LocalPickedHero" << QVariant(true) << "322|LocalPickedHero";
        QTest::newRow("game start") << "ProcessState" << QVariant(1) << "322|ProcessState|1";
    }

    void expectationTimesOut()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        QFETCH(QString, report);
        auto monitor = make();
        ReportLog log(*monitor);
        monitor->onExpect(name, expected);
        // A click shows within three seconds; the game takes up to two minutes to start.
        QCOMPARE(monitor->expectationTimer()->interval(), name == "ProcessState" ? 120000 : 3000);
        monitor->expectationTimer()->start(0);
        QTRY_COMPARE(log.reports, QStringList({report}));
        // Over: a later change to the content sends nothing more.
        named(*monitor, name.toLatin1().constData()).change(expected);
        QCOMPARE(log.reports.size(), name == "LocalPickedHero" ? 1 : 2);
    }

    // The phone starts the game, which shows its window well after a click's three seconds: no failure.
    void gameStartTakesItsTime()
    {
        auto monitor = make();
        ReportLog log(*monitor);
        monitor->OnMobileStatusChanged(true);
        monitor->onExpect("ProcessState", 1);
        QVERIFY(monitor->expectationTimer()->remainingTime() > 60000);
        serveGame(fake, true);
        monitor->update();
        QVERIFY(!monitor->expectationTimer()->isActive());
        QCOMPARE(log.take(), QStringList({"100|0", "100|1"}));
    }

    // An expectation pending when the game closes or the phone leaves is not reported afterwards.
    void expectationEndsWithTheGame_data()
    {
        QTest::addColumn<bool>("gameCloses");
        QTest::newRow("game closes") << true;
        QTest::newRow("phone leaves") << false;
    }

    void expectationEndsWithTheGame()
    {
        QFETCH(bool, gameCloses);
        serveGame(fake, true);
        auto monitor = make();
        ReportLog log(*monitor);
        monitor->OnMobileStatusChanged(true);
        monitor->onExpect("QueueState", 1);
        QVERIFY(monitor->expectationTimer()->isActive());
        if (gameCloses) {
            serveGame(fake, false);
            monitor->update();
        } else {
            monitor->OnMobileStatusChanged(false);
        }
        QVERIFY(!monitor->expectationTimer()->isActive());
        QCOMPARE(log.take(), gameCloses ? QStringList({"100|1", "100|0"}) : QStringList({"100|1"}));
    }

    // A second action's expectation replaces the first without a report; only the second can fail.
    void expectationReplaced()
    {
        auto monitor = make();
        ReportLog log(*monitor);
        monitor->onExpect("QueueState", 1);
        monitor->onExpect("PartyInvite", false);
        QCOMPARE(log.reports, QStringList());
        named(*monitor, "QueueState").change(1);
        QVERIFY(monitor->expectationTimer()->isActive());
        monitor->expectationTimer()->start(0);
        QTRY_COMPARE(log.reports, QStringList({"101|1", "322|PartyInvite"}));
    }

    void getValue()
    {
        auto monitor = make();
        QCOMPARE(monitor->onGetValue("ProcessState"), QVariant(false));
        QCOMPARE(monitor->onGetValue("CardView"), QVariant(-1));
        QCOMPARE(monitor->onGetValue("NoSuchValue"), QVariant(-1));
        named(*monitor, "NormalGameMode").change(7);
        QCOMPARE(monitor->onGetValue("NormalGameMode"), QVariant(7));
        // Asking never creates a value.
        QVERIFY(!monitor->namedValue("NoSuchValue"));
    }

    // An unreadable chat line reads as the last one that was read.
    void chatKeepsLastLine()
    {
        serveGame(fake, true);
        auto monitor = make();
        // The search ends; the process stays open.
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Waiting to scan Dota 2"});
        constexpr std::uint64_t Chat = 0x7000000;
        monitor->OnSearchFinished({{"Chat", Chat}}, true);
        QCOMPARE(monitor->readChat(), QString()); // nothing read yet
        std::vector<unsigned char> line(4096, 0);
        const QString text = QString::fromUtf8("hi 👋");
        std::memcpy(line.data(), text.utf16(), 2 * text.size());
        fake.addMemory(Chat, line);
        QCOMPARE(monitor->readChat(), text);
        fake.memory.pop_back();
        QCOMPARE(monitor->readChat(), text);
    }

    // The game goes while its search runs: the search is dropped and no result reaches the monitor.
    void gameClosesDuringSearch()
    {
        serveGame(fake, true);
        auto monitor = make();
        QCOMPARE(window.texts.last(), QString("Scanning Dota 2"));
        serveGame(fake, false);
        monitor->update();
        QCOMPARE(monitor->search()->GetState(), Idle);
        QVERIFY(!monitor->gameProcess()->IsOpen());
        // Whatever the dropped search's tasks still report arrives now.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(window.texts.last(), QString("Please open Dota 2"));
        QCOMPARE(retries(*monitor).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMonitor)
#include "tst_monitor.moc"
