// What a player goes through, against the real game double: the game restarted during or after the
// search, a process replaced before its window shows, a module list that cannot be read yet, and the
// local pick reported a second after it shows, or not at all when the game or the phone went meanwhile.
#include "monitortesting.h"

#include "gamedoubleclient.h"
#include "monitor.h"
#include "patternmanager.h"
#include "gameprocess.h"

#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <memory>

class TestMonitorSequences : public QObject
{
    Q_OBJECT

private:
    ScriptedWindowBackend backend;
    std::unique_ptr<platform::ScopedBackend> scope;
    TextReceiver window;

    // Starts a game double; the monitor sees it as the one dota2.exe.
    bool startGame(GameDoubleClient& game)
    {
        if (!game.start()) {
            qWarning("%s", qPrintable(game.errorString()));
            return false;
        }
        backend.gamePid = game.pid();
        return true;
    }
    // The monitor holds the addresses that this double laid out.
    static bool foundIn(const Monitor& monitor, const GameDoubleClient& game)
    {
        const QJsonObject expected = game.description().value("addressMap").toObject();
        AddressMap found = monitor.addresses();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (found[it.key().toStdString()] != GameDoubleClient::number(it.value())) {
                qWarning("%s differs", qPrintable(it.key()));
                return false;
            }
        }
        return !expected.isEmpty();
    }
    std::unique_ptr<Monitor> make()
    {
        window.texts.clear();
        return std::make_unique<Monitor>(&window, nullptr, nullptr);
    }

private slots:
    void initTestCase() { scope = std::make_unique<platform::ScopedBackend>(backend); }
    void init() { backend.windowPresent = true; }

    // The game is restarted between two passes: to the phone it closed and started, it is searched
    // anew, and the new game's changes are reported.
    void gameRestartsAfterTheSearch()
    {
        GameDoubleClient first, second;
        QVERIFY(startGame(first));
        auto monitor = make();
        ReportLog log(*monitor);
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        monitor->OnMobileStatusChanged(true);
        monitor->update();
        QCOMPARE(log.take(), QStringList({"100|1", "100|2", "101|0", "103|0"}));

        QVERIFY(first.stop());
        QVERIFY(startGame(second));
        window.texts.clear();
        monitor->update();
        QCOMPARE(log.take(), QStringList({"100|0", "100|1"}));
        QCOMPARE(window.texts, QStringList({"Please open Dota 2", "Dota 2 is starting", "Scanning Dota 2"}));
        AWAIT_TEXTS(window, {"Please open Dota 2", "Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        QVERIFY(foundIn(*monitor, second));
        monitor->update();
        QCOMPARE(log.take(), QStringList({"100|2", "101|0", "103|0"}));

        QVERIFY(second.commands("set QueueState 1"));
        monitor->update();
        QCOMPARE(log.take(), QStringList({"101|1"}));
    }

    // The game is restarted while its search runs: that search's result never arrives, the new process
    // is searched, and what is found is the new process's.
    void gameRestartsDuringTheSearch()
    {
        GameDoubleClient first, second;
        QVERIFY(startGame(first));
        auto monitor = make();
        ReportLog log(*monitor);
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting", "Scanning Dota 2"}));
        QCOMPARE(monitor->search()->GetState(), Searching);

        QVERIFY(first.stop());
        QVERIFY(startGame(second));
        monitor->update();
        QCOMPARE(log.take(), QStringList({"100|0", "100|1"}));
        QCOMPARE(window.texts.mid(2), QStringList({"Please open Dota 2", "Dota 2 is starting", "Scanning Dota 2"}));
        const QStringList restarted = {"Dota 2 is starting", "Scanning Dota 2",  "Please open Dota 2",
                                       "Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"};
        AWAIT_TEXTS(window, restarted);
        QVERIFY(foundIn(*monitor, second));
        // Whatever the dropped search's tasks still report arrives now, and changes nothing.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        AWAIT_TEXTS(window, restarted);
        QVERIFY(foundIn(*monitor, second));

        monitor->OnMobileStatusChanged(true);
        QVERIFY(second.commands("set QueueState 1"));
        monitor->update();
        QCOMPARE(log.take(), QStringList({"100|1", "100|2", "101|1", "103|0"}));
    }

    // A process that never showed its window exits and another starts: the first one's addresses are
    // not used for the second, which is searched once its window shows.
    void processReplacedBeforeItsWindowShows()
    {
        backend.windowPresent = false;
        GameDoubleClient first, second;
        QVERIFY(startGame(first));
        auto monitor = make();
        ReportLog log(*monitor);
        monitor->OnMobileStatusChanged(true);
        AWAIT_TEXTS(window, {"Please open Dota 2", "Scanning Dota 2", "Successfully scanned Dota 2"});

        QVERIFY(first.stop());
        QVERIFY(startGame(second));
        monitor->update();
        QCOMPARE(log.take(), QStringList({"100|0"}));

        backend.windowPresent = true;
        const int shown = window.texts.size();
        monitor->update();
        QCOMPARE(log.take(), QStringList({"100|1"}));
        QCOMPARE(window.texts.mid(shown), QStringList({"Dota 2 is starting", "Scanning Dota 2"}));
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"}, shown);
        QVERIFY(foundIn(*monitor, second));
        monitor->update();
        QCOMPARE(log.take(), QStringList({"100|2", "101|0", "103|0"}));
    }

    // The game's module list cannot be read yet: nothing is searched, and the opening is tried again
    // later, when the list can be read and the search finds the game.
    void moduleListReadableOnlyLater()
    {
        GameDoubleClient game;
        QVERIFY(startGame(game));
        QVERIFY(game.commands("modules hidden"));
        auto monitor = make();
        ReportLog log(*monitor);
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting"}));
        monitor->OnMobileStatusChanged(true);
        QCOMPARE(log.take(), QStringList({"100|1"}));
        QCOMPARE(monitor->search()->GetState(), Idle);
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting"}));

        QTimer* retry = monitor->findChild<QTimer*>("retry");
        QVERIFY(retry);
        QVERIFY(retry->isActive());
        QCOMPARE(retry->interval(), 10000);
        QVERIFY(game.commands("modules listed"));
        retry->start(0);
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        QVERIFY(foundIn(*monitor, game));
        monitor->update();
        QCOMPARE(log.take(), QStringList({"100|2", "101|0", "103|0"}));
    }

    // The game's module list becomes readable after a failed opening: a phone that pairs then has the
    // game opened and searched at once, without waiting for the retry.
    void pairingOpensAGameLeftHalfOpen()
    {
        GameDoubleClient game;
        QVERIFY(startGame(game));
        QVERIFY(game.commands("modules hidden"));
        auto monitor = make();
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting"}));
        QVERIFY(game.commands("modules listed"));
        monitor->OnMobileStatusChanged(true);
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting", "Scanning Dota 2"}));
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        QVERIFY(foundIn(*monitor, game));
    }

    // The match started (the process is let go), the game was restarted, and the phone pairs before the
    // next reading pass: the new process is searched, not read with the old one's addresses.
    void restartedGameFoundByPairingIsSearched()
    {
        GameDoubleClient first, second;
        QVERIFY(startGame(first));
        auto monitor = make();
        ReportLog log(*monitor);
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        monitor->OnMobileStatusChanged(true);
        QVERIFY(first.commands("stage 6"));
        monitor->update();
        QVERIFY(log.take().contains("100|6"));
        QVERIFY(!monitor->gameProcess()->IsOpen());

        QVERIFY(first.stop());
        QVERIFY(startGame(second));
        window.texts.clear();
        monitor->OnMobileStatusChanged(true);
        QCOMPARE(window.texts, QStringList({"Scanning Dota 2"}));
        QVERIFY(!monitor->isScanned());
        AWAIT_TEXTS(window, {"Scanning Dota 2", "Successfully scanned Dota 2"});
        QVERIFY(foundIn(*monitor, second));
    }

    // A game searched before its window showed exits: its handle and its addresses go with it, though to
    // the phone it never ran.
    void gameGoneBeforeItsWindowIsLetGo()
    {
        backend.windowPresent = false;
        GameDoubleClient game;
        QVERIFY(startGame(game));
        auto monitor = make();
        ReportLog log(*monitor);
        monitor->OnMobileStatusChanged(true);
        AWAIT_TEXTS(window, {"Please open Dota 2", "Scanning Dota 2", "Successfully scanned Dota 2"});
        QVERIFY(foundIn(*monitor, game));
        log.take();

        QVERIFY(game.stop());
        monitor->update();
        QCOMPARE(log.take(), QStringList());
        QVERIFY(!monitor->gameProcess()->IsOpen());
        QVERIFY(!monitor->isScanned());
        QCOMPARE(monitor->search()->GetState(), Idle);
        for (const auto& entry : monitor->addresses())
            QVERIFY2(entry.second == 0, entry.first.c_str());
    }

    // A chat line longer than the game's buffer of 2048 units, cut between the two halves of a character,
    // still reaches the phone without its tags.
    void chatLineCutInsideACharacter()
    {
        GameDoubleClient game;
        QVERIFY(startGame(game));
        auto monitor = make();
        ReportLog log(*monitor);
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        monitor->OnMobileStatusChanged(true);
        const QString head = "<a href=\"event:p3\"><font color=\"#FF8000\">abc</font></a>: ";
        const QString words = "<b>hi</b> " + QString(2047 - head.size() - 10, 'x');
        QVERIFY(game.commands("stage 4;chat " + head + words + QString::fromUtf8("👋 and more")));
        monitor->update();
        const QStringList chat = log.take().filter(QRegularExpression("^205\\|"));
        // The half character left at the end travels as UTF-8 writes it: "?".
        QCOMPARE(chat, QStringList({"205|3|0|abc|hi " + QString(2047 - head.size() - 10, 'x') + "?"}));
    }

    // The local player picks; a second later the phone hears the slot and the hero, unless in that
    // second the pick was undone, the game closed, the match started or the phone left.
    void localPickReport_data()
    {
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("atOnce");
        QTest::addColumn<QStringList>("later");
        const QString axeInSlot3 = "hero local axe;pick 3 2";
        QTest::newRow("reported a second later") << axeInSlot3 << "" << QStringList() << QStringList{"204|3|Axe"};
        // An empty slot shows "null" too; a local hero that cannot be read is in no slot.
        QTest::newRow("local hero unreadable") << "hero local -"
                                               << "" << QStringList() << QStringList{"204|322|null"};
        QTest::newRow("pick undone") << axeInSlot3 << "set HeroSAL_bPicked 0" << QStringList{"204|420"}
                                     << QStringList();
        QTest::newRow("game closes") << axeInSlot3 << "close" << QStringList{"100|0"} << QStringList();
        QTest::newRow("match starts") << axeInSlot3 << "stage 6" << QStringList{"100|6"} << QStringList();
        QTest::newRow("phone leaves") << axeInSlot3 << "unpair" << QStringList() << QStringList();
    }

    void localPickReport()
    {
        QFETCH(QString, pick);
        QFETCH(QString, event);
        QFETCH(QStringList, atOnce);
        QFETCH(QStringList, later);
        GameDoubleClient game;
        QVERIFY(startGame(game));
        auto monitor = make();
        ReportLog log(*monitor);
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        monitor->OnMobileStatusChanged(true);
        QVERIFY(game.commands("stage 5;team 0;" + pick + ";set HeroSAL_bPicked 1"));
        monitor->update();
        QVERIFY(log.take().contains("100|5|0|0"));

        if (event == "close") {
            QVERIFY(game.stop());
            monitor->update();
        } else if (event == "unpair") {
            monitor->OnMobileStatusChanged(false);
        } else if (!event.isEmpty()) {
            QVERIFY(game.commands(event));
            monitor->update();
        }
        QCOMPARE(log.take(), atOnce);
        if (later.isEmpty())
            QVERIFY(runOutLocalPickReport(*monitor));
        else
            QTRY_VERIFY(!log.reports.isEmpty());
        QCOMPARE(log.take(), later);
    }
};

QTEST_GUILESS_MAIN(TestMonitorSequences)
#include "tst_monitorsequences.moc"
