// The monitor against the real game double: its search finds the double's addresses, its readers read
// the double's structures, and a reading pass turns a stage change of the double into values and reports.
#include "monitortesting.h"

#include "gamedoubleclient.h"
#include "gameprocess.h"
#include "monitor.h"

#include <QJsonObject>
#include <QTimer>
#include <QtTest>

#include <memory>

class TestMonitorLive : public QObject
{
    Q_OBJECT

private:
    static QStringList repeated(int n, const QString& s)
    {
        QStringList list;
        for (int i = 0; i < n; ++i)
            list << s;
        return list;
    }
    QVariant value(const char* name) { return monitor->namedValue(QString::fromLatin1(name))->value(); }

    ScriptedWindowBackend backend;
    std::unique_ptr<platform::ScopedBackend> scope;
    GameDoubleClient game;
    TextReceiver window;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<ReportLog> log;

private slots:
    void initTestCase()
    {
        scope = std::make_unique<platform::ScopedBackend>(backend);
        QVERIFY2(game.start(), qPrintable(game.errorString()));
        backend.gamePid = game.pid();
        monitor = std::make_unique<Monitor>(&window, nullptr, nullptr);
        log = std::make_unique<ReportLog>(*monitor);
        // The game was running at construction: the search started before the constructor returned.
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting", "Scanning Dota 2"}));
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        QVERIFY(monitor->isScanned());
        QVERIFY(!monitor->isScanWanted());
        // Every key the double laid out, with the address it laid out.
        const QJsonObject expected = game.description().value("addressMap").toObject();
        QVERIFY(expected.size() > 40);
        AddressMap found = monitor->addresses();
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(QString::number(found[it.key().toStdString()], 16),
                     QString::number(GameDoubleClient::number(it.value()), 16));
        // The search's end leaves the interval alone.
        QCOMPARE(monitor->readingTimer()->interval(), 3000);
    }

    static QString clearHeroes()
    {
        QString c;
        for (int slot = 0; slot < 10; ++slot)
            c += QString("hero %1 -;pick %1 0;").arg(slot);
        return c;
    }

    void init()
    {
        QVERIFY(
            game.commands("restore HeroSelection;restore PartyInvite;stage 2;team 0;set QueueState 0;set bMatchFound 0;"
                          "set bMatchDialogProcessed 0;set QueueCount 0;set DeclineCount 0;set bPartyInvite 0;"
                          "set Waiting_iPlayerCount 0;set HeroSelection_iPickTimer 0;set HeroSAL_bPicked 0;set "
                          "HeroSAL_bCardView 0;set InGameMode 0;"
                          "turn 0000000000;chat;hero local -;set Waiting_iPlayerCount 0;" +
                          clearHeroes()));
        // Pairing (again) reopens a process closed at the start of a match and makes every value report afresh.
        monitor->OnMobileStatusChanged(true);
        QVERIFY(monitor->gameProcess()->IsOpen());
        QCOMPARE(monitor->readingTimer()->interval(), 1000);
        log->take();
        log->actions.clear();
        window.texts.clear();
    }

    void gameStage_data()
    {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<int>("stage");
        QTest::newRow("dashboard") << "stage 2" << 2;
        QTest::newRow("loading screen") << "stage 3" << 3;
        QTest::newRow("waiting for players") << "stage 4" << 4;
        QTest::newRow("picking phase") << "stage 5" << 5;
        QTest::newRow("in match") << "stage 6" << 6;
        QTest::newRow("UI loading wins over the pick phase") << "stage 5;set GameState 1" << 3;
        QTest::newRow("pick phase byte 2 is no pick phase")
            << "stage 5;set HeroSelection_bPickPhase 2;set GameState 3" << 2;
        QTest::newRow("any post-pick byte is the match") << "stage 6;set GuidePanel_bPostPick 0x80" << 6;
        QTest::newRow("no hero selection object") << "stage 5;null HeroSelection;set GameState 3" << 2;
        // UI byte 2 decides nothing, so the stage stays what the value holds: -1 after the reset.
        QTest::newRow("waiting screen, team unknown") << "stage 4;team -1" << -1;
        QTest::newRow("UI byte 0 decides nothing") << "stage 2;set GameState 0" << -1;
    }

    void gameStage()
    {
        QFETCH(QString, commands);
        QFETCH(int, stage);
        QVERIFY(game.commands(commands));
        QCOMPARE(monitor->readGameState(), stage);
    }

    void queueState_data()
    {
        QTest::addColumn<int>("queue");
        QTest::addColumn<int>("found");
        QTest::addColumn<int>("processed");
        QTest::addColumn<int>("expected");
        QTest::newRow("not queued") << 0 << 0 << 0 << 0;
        QTest::newRow("finding match") << 1 << 0 << 0 << 1;
        QTest::newRow("finding server") << 2 << 0 << 0 << 2;
        QTest::newRow("unknown byte") << 7 << 0 << 0 << 0;
        QTest::newRow("match ready") << 2 << 1 << 0 << 3;
        QTest::newRow("dialog answered wins over found") << 2 << 1 << 1 << 4;
        QTest::newRow("dialog answered alone") << 0 << 0 << 1 << 4;
    }

    void queueState()
    {
        QFETCH(int, queue);
        QFETCH(int, found);
        QFETCH(int, processed);
        QFETCH(int, expected);
        QVERIFY(
            game.commands(QString("set QueueState %1;set bMatchFound %2;set bMatchDialogProcessed %3;set QueueCount 7;"
                                  "set DeclineCount 2")
                              .arg(queue)
                              .arg(found)
                              .arg(processed)));
        QCOMPARE(monitor->readQueueState(), expected);
        QCOMPARE(monitor->readAcceptCount(), 7);
        QCOMPARE(monitor->readDeclineCount(), 2);
    }

    void partyInvite_data()
    {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("dismissals");
        QTest::newRow("none") << "set bPartyInvite 0" << false << QStringList() << 0;
        QTest::newRow("two members") << "invite alice bob" << true << QStringList{"alice", "bob"} << 0;
        // 15 bytes stay in the name record, 16 and more are reached through the pointer stored there.
        QTest::newRow("inline and outside names") << "invite fifteen_chars_x sixteen_chars_xx" << true
                                                  << QStringList{"fifteen_chars_x", "sixteen_chars_xx"} << 0;
        QTest::newRow("empty invitation") << "invite" << true << QStringList() << 1;
        QTest::newRow("unreadable invitation") << "set bPartyInvite 1;null PartyInvite" << true << QStringList() << 1;
        QTest::newRow("negative count") << "invite a;set InviteCount -4" << true << QStringList() << 0;
    }

    void partyInvite()
    {
        QFETCH(QString, commands);
        QFETCH(bool, pending);
        QFETCH(QStringList, names);
        QFETCH(int, dismissals);
        QVERIFY(game.commands(commands));
        QCOMPARE(monitor->readPartyInvite(), pending);
        QCOMPARE(log->actions, repeated(dismissals, "DismissParty,DismissPartyLower"));
        if (pending)
            QCOMPARE(monitor->partyInviterNames(), names);
    }

    // A count from a stale object cannot make the reader walk a billion members.
    void partyInviteCountIsBounded()
    {
        QVERIFY(game.commands("invite a b;set InviteCount 1000000000"));
        const QStringList names = monitor->partyInviterNames();
        QVERIFY(names.size() <= 16);
        QCOMPARE(names.mid(0, 2), QStringList({"a", "b"}));
    }

    void waitingScreen_data()
    {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QVector<int>>("teams");
        QTest::addColumn<QVector<int>>("statuses");
        QTest::addColumn<int>("count");
        QTest::newRow("records that are no player are skipped")
            << "set Waiting_iPlayerCount 3;player 0 2 2 Alice;player 1 1 4 Nobody;player 2 3 4 Bob"
            << QStringList{"Alice", "Bob"} << QVector<int>{2, 3} << QVector<int>{3, 1} << 3;
        QTest::newRow("only teams 2 and 3 are players")
            << "set Waiting_iPlayerCount 5;player 0 0 2 Zero;player 1 4 2 Four;player 2 3 2 Bob;"
               "player 3 255 2 Many;player 4 2 2 Alice"
            << QStringList{"Bob", "Alice"} << QVector<int>{3, 2} << QVector<int>{3, 3} << 5;
        QString all = "set Waiting_iPlayerCount 9";
        for (int b = 0; b <= 8; ++b)
            all += QString(";player %1 2 %1 p%1").arg(b);
        QTest::newRow("status mapping") << all << QStringList{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"}
                                        << QVector<int>(9, 2) << QVector<int>{0, 2, 3, 2, 1, 2, 0, 0, 0} << 9;
        const QString forty(40, 'n');
        const QString sixtyFour(64, 'm');
        QTest::newRow("names cut to 32") << QString("set Waiting_iPlayerCount 3;player 0 3 0 %1;player 1 2 0 %2;"
                                                    "player 2 2 0 -")
                                                .arg(forty, sixtyFour)
                                         << QStringList{forty.left(32), sixtyFour.left(32), ""} << QVector<int>{3, 2, 2}
                                         << QVector<int>{0, 0, 0} << 3;
        QTest::newRow("negative count") << "set Waiting_iPlayerCount -3;player 0 2 2 Alice" << QStringList()
                                        << QVector<int>() << QVector<int>() << 0;
        QString twenty = "set Waiting_iPlayerCount 20";
        for (int k = 0; k < 20; ++k)
            twenty += QString(";player %1 3 4 q%1").arg(k);
        QStringList fifteen;
        for (int k = 0; k < 15; ++k)
            fifteen << QString("q%1").arg(k);
        QTest::newRow("count above 15") << twenty << fifteen << QVector<int>(15, 3) << QVector<int>(15, 1) << 15;
    }

    void waitingScreen()
    {
        QFETCH(QString, commands);
        QFETCH(QStringList, names);
        QFETCH(QVector<int>, teams);
        QFETCH(QVector<int>, statuses);
        QFETCH(int, count);
        QVERIFY(game.commands("stage 4;" + commands));
        // Outside the waiting screen nothing is read.
        QVERIFY(monitor->loadingPlayers(0).empty());
        monitor->update();
        QCOMPARE(monitor->onGetValue("GameState").toInt(), 4);
        QStringList gotNames;
        QVector<int> gotTeams, gotStatuses;
        for (const LoadingPlayer& p : monitor->loadingPlayers(0)) {
            gotNames << p.name;
            gotTeams << p.team;
            QCOMPARE(p.status, 0);
        }
        for (const LoadingPlayer& p : monitor->loadingPlayers(1)) {
            QVERIFY(p.name.isEmpty());
            gotStatuses << p.status;
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotTeams, teams);
        QCOMPARE(gotStatuses, statuses);
        QCOMPARE(monitor->loadingPlayerCount(), count);
    }

    void waitingTimer_data()
    {
        QTest::addColumn<QString>("times");
        QTest::addColumn<int>("seconds");
        QTest::newRow("truncated") << "12.9 0.5" << 12;
        QTest::newRow("negative truncated toward zero") << "0.5 12.9" << -12;
        QTest::newRow("outside int") << "3e9 0" << int(0x80000000u);
    }

    void waitingTimer()
    {
        QFETCH(QString, times);
        QFETCH(int, seconds);
        QVERIFY(game.commands("timer " + times));
        QCOMPARE(monitor->readWaitingTimer(), seconds);
    }

    void heroSelection()
    {
        QVERIFY(
            game.commands("stage 5;hero 0 axe;hero 4 antimage;hero 9 pudge;hero 1 -;hero 2 not_a_hero;hero local axe;"
                          "pick 0 0;pick 3 2;pick 5 9999;set HeroSelection_iPickTimer 25;set InGameMode 22"));
        monitor->update(); // the pass finds the selection's flags and the scoreboard
        QCOMPARE(monitor->selectedHeroName(0), QString("Axe"));
        QCOMPARE(monitor->selectedHeroName(4), QString("Anti-Mage"));
        QCOMPARE(monitor->selectedHeroName(9), QString("Pudge"));
        QCOMPARE(monitor->selectedHeroName(1), QString("null"));
        QCOMPARE(monitor->selectedHeroName(2), QString(""));
        QCOMPARE(monitor->pickedHeroName(3), QString("Axe"));
        QCOMPARE(monitor->pickedHeroName(0), QString("null"));
        QCOMPARE(monitor->pickedHeroName(5), QString("null"));
        QCOMPARE(monitor->localHeroName(), QString("Axe"));
        QCOMPARE(monitor->readPickTimer(), 25);
        QCOMPARE(monitor->getInGameMode(), 22);

        // Not picked yet: no slot, even though slot 3 shows the local hero.
        QVERIFY(!monitor->readLocalPicked());
        QCOMPARE(monitor->localPickIndex(), 322);
        QVERIFY(game.commands("set HeroSAL_bPicked 1"));
        QVERIFY(monitor->readLocalPicked());
        QCOMPARE(monitor->localPickIndex(), 3);

        QVERIFY(game.commands("set HeroSAL_bCardView 0"));
        QVERIFY(monitor->readCardView());
        QVERIFY(game.commands("set HeroSAL_bCardView 1"));
        QVERIFY(!monitor->readCardView());
    }

    void turnToPick_data()
    {
        QTest::addColumn<int>("team");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<int>("turn");
        QTest::newRow("radiant's turn") << 0 << "0010000000" << 1;
        QTest::newRow("dire's flags do not count for radiant") << 0 << "0000000100" << 0;
        QTest::newRow("dire's turn") << 1 << "0000000100" << 1;
        QTest::newRow("a flag of 2 does not count") << 1 << "0000000002" << 0;
        QTest::newRow("unknown team reads the second five") << -1 << "0000010000" << 1;
        QTest::newRow("unknown team ignores the first five") << -1 << "1000000000" << 0;
    }

    void turnToPick()
    {
        QFETCH(int, team);
        QFETCH(QString, flags);
        QFETCH(int, turn);
        QVERIFY(game.commands(QString("stage 5;team %1;turn %2").arg(team).arg(flags)));
        monitor->update();
        QCOMPARE(monitor->readTurnToPick(), turn);
    }

    void chatLine()
    {
        QVERIFY(game.commands(QString::fromUtf8("chat gl hf — 你好")));
        QCOMPARE(monitor->readChat(), QString::fromUtf8("gl hf — 你好"));
        // A full buffer without a zero unit gives exactly its 2048 units.
        QVERIFY(game.commands("chat " + QString(3000, 'x')));
        QCOMPARE(monitor->readChat(), QString(2048, 'x'));
    }

    // The derived entries are read again on every pass, so an object the game re-creates is followed.
    void derivedEntriesFollowMovedObjects()
    {
        QVERIFY(game.commands("stage 5;hero 0 axe"));
        monitor->update();
        const AddressMap before = monitor->addresses();
        QVERIFY(game.commands("move HeroSelection"));
        monitor->update();
        AddressMap after = monitor->addresses();
        QVERIFY(after["pHeroSelection"] != before.at("pHeroSelection"));
        QVERIFY(after["pHeroSAL"] != 0);
        QCOMPARE(monitor->selectedHeroName(0), QString("Axe"));
        // The scoreboard at the end of its chain was found: the picked heroes lie past its address.
        QVERIFY(after["PickedHeroes"] > after["CDOTA_SF_Hud_Scoreboard_bPickedHero"]);
        QVERIFY(game.commands("pick 7 14"));
        QCOMPARE(monitor->pickedHeroName(7), QString("Pudge"));
    }

    // One game, from the dashboard through the queue, the waiting screen and the picking phase into the
    // match: each stage shows in the values and in the reports, in the order of the stores.
    void readingPassFollowsTheGame()
    {
        QVERIFY(game.commands("set QueueState 1;set iNormalGameMode 5;set iRankedGameMode 7"));
        monitor->update();
        QCOMPARE(log->take(), QStringList({"100|2", "101|1", "103|0"}));
        QCOMPARE(window.texts, QStringList({"Idle in dashboard", "Finding match"}));
        QCOMPARE(value("NormalGameMode").toInt(), 5);
        QCOMPARE(value("RankedGameMode").toInt(), 7);
        QCOMPARE(value("TurnToPick").toInt(), -1);

        // Nothing changed: nothing is reported.
        monitor->update();
        QCOMPARE(log->take(), QStringList());

        QVERIFY(game.commands("set QueueState 2;set QueueCount 3;invite alice"));
        monitor->update();
        // A decline count of 0 is stored but not reported.
        QCOMPARE(log->take(), QStringList({"101|2", "103|1|alice", "102|3|10"}));
        QCOMPARE(value("QueueDeclineCount").toInt(), 0);

        // The counts are still read at the loading screen, where the queue state is not.
        QVERIFY(game.commands("stage 3;set QueueCount 9;set DeclineCount 1;set QueueState 0"));
        monitor->update();
        QCOMPARE(log->take(), QStringList({"100|3", "102|9|10", "102|322|10"}));
        QCOMPARE(value("QueueState").toInt(), 2);

        QVERIFY(game.commands(
            "stage 4;team 1;set Waiting_iPlayerCount 3;player 0 2 2 Alice;player 1 0 0 x;player 2 3 4 Bob;"
            "timer 40.5 10;chat <a href=\"event:p3\"><font color=\"#FF8000\">abc</font></a>: hi"));
        monitor->update();
        QStringList expected = {"100|4|1|2|2|Alice|3|Bob", "200|30", "201|5|5|0|3", "201|5|5|1|1"};
        for (int slot = 2; slot < 10; ++slot)
            expected << QString("201|5|5|%1|0").arg(slot);
        expected << "205|3|0|abc|hi";
        QCOMPARE(log->take(), expected);
        QCOMPARE(monitor->localTeam(), 1);
        QCOMPARE(monitor->loadedPlayer(1).value().toInt(), 1);

        QVERIFY(game.commands(
            "stage 5;team 0;set InGameMode 22;hero 0 axe;hero 1 pudge;hero 6 bane;pick 2 3;turn 0100000000;"
            "set HeroSelection_iPickTimer 17;set HeroSAL_bCardView 1"));
        monitor->update();
        expected =
            QStringList{"100|5|22|0",   "203|0|0|Axe",  "203|0|1|null", "203|1|0|Pudge", "203|1|1|null", "203|2|0|null",
                        "203|2|1|Bane", "203|3|0|null", "203|3|1|null", "203|4|0|null",  "203|4|1|null"};
        // Dire's slots: only the picked heroes.
        for (int slot = 5; slot < 10; ++slot)
            expected << QString("203|%1|1|null").arg(slot);
        expected << "206|1"
                 << "204|420"
                 << "202|17";
        QCOMPARE(log->take(), expected);
        QCOMPARE(value("CardView").toBool(), false);
        QCOMPARE(monitor->selectedHero(6).value(), QVariant(-1)); // not the local team's slot

        // The match starts: reported, then the process is closed and reading stops until the phone pairs again.
        QVERIFY(game.commands("stage 6"));
        monitor->update();
        QCOMPARE(log->take(), QStringList({"100|6"}));
        QCOMPARE(window.texts.last(), QString("Good luck, have fun"));
        QVERIFY(!monitor->gameProcess()->IsOpen());
        QVERIFY(!monitor->isMobileConnected());
        QVERIFY(monitor->isScanned());
        QVERIFY(game.commands("stage 2"));
        monitor->update();
        QCOMPARE(log->take(), QStringList());
        QCOMPARE(monitor->readingTimer()->interval(), 1000);
    }

    // The same picking phase seen from each team: the phone hears the heroes its own five slots are
    // choosing, and of the other five only what they picked. Slots 4 and 5 are the teams' boundary.
    void pickingForEachTeam_data()
    {
        QTest::addColumn<int>("team");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QVector<int>>("otherSlots");
        QTest::newRow("radiant") << 0
                                 << QStringList{"100|5|1|0",
                                                "203|0|0|Lina",
                                                "203|0|1|null",
                                                "203|1|0|null",
                                                "203|1|1|null",
                                                "203|2|0|null",
                                                "203|2|1|null",
                                                "203|3|0|null",
                                                "203|3|1|null",
                                                "203|4|0|Anti-Mage",
                                                "203|4|1|Anti-Mage",
                                                "203|5|1|null",
                                                "203|6|1|null",
                                                "203|7|1|null",
                                                "203|8|1|null",
                                                "203|9|1|Crystal Maiden",
                                                "204|420",
                                                "202|0",
                                                }
                                 << QVector<int>{5, 6, 7, 8, 9};
        QTest::newRow("dire") << 1
                              << QStringList{"100|5|1|1",
                                             "203|0|1|null",
                                             "203|1|1|null",
                                             "203|2|1|null",
                                             "203|3|1|null",
                                             "203|4|1|Anti-Mage",
                                             "203|5|0|Axe",
                                             "203|5|1|null",
                                             "203|6|0|null",
                                             "203|6|1|null",
                                             "203|7|0|null",
                                             "203|7|1|null",
                                             "203|8|0|null",
                                             "203|8|1|null",
                                             "203|9|0|Crystal Maiden",
                                             "203|9|1|Crystal Maiden",
                                             "204|420",
                                             "202|0",
                                             }
                              << QVector<int>{0, 1, 2, 3, 4};
    }

    void pickingForEachTeam()
    {
        QFETCH(int, team);
        QFETCH(QStringList, reports);
        QFETCH(QVector<int>, otherSlots);
        // Slot 4 has picked Anti-Mage (id 1), slot 9 Crystal Maiden (id 5); slots 0 and 5 are still choosing.
        QVERIFY(game.commands(QString("stage 5;team %1;set InGameMode 1;hero 0 lina;hero 4 antimage;hero 5 axe;"
                                      "hero 9 crystal_maiden;pick 4 1;pick 9 5")
                                  .arg(team)));
        monitor->update();
        QCOMPARE(log->take(), reports);
        QCOMPARE(monitor->localTeam(), team);
        for (int slot : otherSlots)
            QCOMPARE(monitor->selectedHero(slot).value(), QVariant(-1));
    }

    // Without the local team no selected hero is stored, the picked ones of all slots still are; outside
    // the turn-based mode the turn keeps its value.
    void pickingWithUnknownTeam()
    {
        QVERIFY(game.commands("stage 5;team -1;hero 0 axe;hero 7 bane;pick 7 3;set InGameMode 1;turn 1111111111"));
        monitor->update();
        QStringList expected = {"100|5|1|-1"};
        for (int slot = 0; slot < 10; ++slot)
            expected << QString("203|%1|1|%2").arg(slot).arg(slot == 7 ? "Bane" : "null");
        expected << "204|420"
                 << "202|0";
        QCOMPARE(log->take(), expected);
        QCOMPARE(monitor->localTeam(), -1);
        QCOMPARE(value("TurnToPick").toInt(), -1);
        for (int slot = 0; slot < 10; ++slot)
            QCOMPARE(monitor->selectedHero(slot).value(), QVariant(-1));
    }

    void withoutPhoneOnlyTheGameIsWatched()
    {
        monitor->OnMobileStatusChanged(false);
        QCOMPARE(monitor->readingTimer()->interval(), 3000);
        QVERIFY(game.commands("stage 5"));
        monitor->update();
        QCOMPARE(log->take(), QStringList());
        QCOMPARE(value("GameState"), QVariant(-1));
    }

    // An invitation that cannot be answered is dismissed on every pass.
    void emptyInvitationIsDismissedEachPass()
    {
        QVERIFY(game.commands("invite"));
        monitor->update();
        monitor->update();
        QCOMPARE(log->actions, repeated(2, "DismissParty,DismissPartyLower"));
        QCOMPARE(log->take(), QStringList({"100|2", "101|0", "103|1"}));
    }

    // The dismissal's clicks keep events flowing, so a pass can run inside them. When that pass sees the
    // match start, the game close or the dashboard left, or the phone unpairs meanwhile, the invitation
    // the outer pass read before the clicks is stale: the phone hears nothing of it, and nothing more is
    // stored from the dashboard. When the nested pass reads the invitation gone, its newer reading stands.
    void passNestedInDismissal_data()
    {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<bool>("windowCloses");
        QTest::addColumn<bool>("unpairs"); // in place of the nested pass
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QVariant>("invited");
        QTest::addColumn<QVariant>("normalMode");
        const QVariant none(-1);
        QTest::newRow("match starts") << "stage 6" << false << false << QStringList({"100|2", "101|0", "100|6"})
                                      << false << none << none;
        QTest::newRow("loading screen") << "stage 3" << false << false << QStringList({"100|2", "101|0", "100|3"})
                                        << true << none << none;
        QTest::newRow("game closes") << "" << true << false << QStringList({"100|2", "101|0", "100|0"}) << false << none
                                     << none;
        QTest::newRow("invitation gone") << "set bPartyInvite 0" << false << false
                                         << QStringList({"100|2", "101|0", "103|0"}) << true << QVariant(false)
                                         << QVariant(5);
        QTest::newRow("phone unpairs") << "" << false << true << QStringList({"100|2", "101|0"}) << true << none
                                       << none;
    }

    void passNestedInDismissal()
    {
        QFETCH(QString, commands);
        QFETCH(bool, windowCloses);
        QFETCH(bool, unpairs);
        QFETCH(QStringList, reports);
        QFETCH(bool, open);
        QFETCH(QVariant, invited);
        QFETCH(QVariant, normalMode);
        bool nested = false;
        const auto c = connect(monitor.get(), &Monitor::sendGameAction, this, [&] {
            if (nested)
                return;
            nested = true;
            if (!commands.isEmpty())
                QVERIFY(game.commands(commands));
            backend.windowPresent = !windowCloses;
            if (unpairs)
                monitor->OnMobileStatusChanged(false);
            else
                monitor->update();
        });
        QVERIFY(game.commands("invite;set iNormalGameMode 5"));
        monitor->update();
        disconnect(c);
        QCOMPARE(log->take(), reports);
        QCOMPARE(monitor->gameProcess()->IsOpen(), open);
        QCOMPARE(value("PartyInvite"), invited);
        QCOMPARE(value("NormalGameMode"), normalMode);
        if (windowCloses) {
            // The window comes back: the game is scanned afresh for the tests that follow.
            backend.windowPresent = true;
            window.texts.clear();
            monitor->update();
            AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        }
    }

    // Last: the game goes away.
    void gameCloses()
    {
        QVERIFY(game.stop());
        monitor->update();
        QCOMPARE(window.texts, QStringList({"Please open Dota 2"}));
        QCOMPARE(log->take(), QStringList({"100|0"}));
        QVERIFY(!monitor->isScanned());
        QVERIFY(!monitor->gameProcess()->IsOpen());
        for (const auto& entry : monitor->addresses())
            QCOMPARE(entry.second, DWORD_PTR(0));
        QCOMPARE(monitor->readingTimer()->interval(), 3000);
        // The readers give their failure values.
        QCOMPARE(monitor->readQueueState(), 0);
        QCOMPARE(monitor->readTeam(), -1);
        QCOMPARE(monitor->pickedHeroName(0), QString("null"));
        QCOMPARE(monitor->localPickIndex(), 322);
        QVERIFY(monitor->readCardView());
    }
};

QTEST_GUILESS_MAIN(TestMonitorLive)
#include "tst_monitorlive.moc"
