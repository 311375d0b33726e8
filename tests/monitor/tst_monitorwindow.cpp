// The game-running test on a real X server: the game double's process with its window titled "Dota 2".
#include "monitortesting.h"

#include "game.h"
#include "gamedoubleclient.h"
#include "gameprocess.h"

#include <QtTest>

class TestMonitorWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        platform::Rect desktop;
        QVERIFY2(platform::backend().desktopRect(desktop), "no X display: run under Xvfb (scripts/test does)");
    }

    // The game counts as running only with both its process and its window; the automation learns the
    // window from the same change.
    void gameNeedsProcessAndWindow()
    {
        GameDoubleClient gameDouble;
        QVERIFY2(gameDouble.start({"--window", "800x600", "--at", "0,0"}), qPrintable(gameDouble.errorString()));
        TextReceiver window;
        Game game;
        Monitor monitor(&window, &game, nullptr);
        QVERIFY(monitor.IsGameRunning());
        QCOMPARE(window.texts, QStringList({"Dota 2 is starting", "Scanning Dota 2"}));
        AWAIT_TEXTS(window, {"Dota 2 is starting", "Scanning Dota 2", "Successfully scanned Dota 2"});
        QCOMPARE(reinterpret_cast<std::uintptr_t>(game.window()),
                 gameDouble.windowInfo().value("id").toVariant().toULongLong());

        // The process stays, its window goes: no longer running.
        QCOMPARE(gameDouble.command("window destroy"), QString("ok window destroy"));
        QVERIFY(!monitor.IsGameRunning());
        monitor.update();
        QCOMPARE(window.texts.last(), QString("Please open Dota 2"));
        QVERIFY(!monitor.gameProcess()->IsOpen());
        QVERIFY(gameDouble.stop());
    }

    // The phone pairs while the game's process runs but its window has not shown yet: the search runs at
    // once, yet nothing is read or reported until the window shows; then the game is read and followed.
    void pairedBeforeTheWindowShows()
    {
        GameDoubleClient gameDouble;
        QVERIFY2(gameDouble.start({"--window-later", "800x600", "--at", "0,0"}), qPrintable(gameDouble.errorString()));
        TextReceiver window;
        Monitor monitor(&window, nullptr, nullptr);
        ReportLog log(monitor);
        QCOMPARE(window.texts, QStringList({"Please open Dota 2"}));

        monitor.OnMobileStatusChanged(true);
        QCOMPARE(log.take(), QStringList({"100|0"}));
        AWAIT_TEXTS(window, {"Please open Dota 2", "Scanning Dota 2", "Successfully scanned Dota 2"});
        // Without its window the game is closed to the phone, whatever its memory shows.
        monitor.update();
        QCOMPARE(log.take(), QStringList());

        QCOMPARE(gameDouble.command("window open"), QString("ok window open"));
        const int shown = window.texts.size();
        monitor.update();
        QCOMPARE(log.take(), QStringList({"100|1", "100|2", "101|0", "103|0"}));
        QCOMPARE(window.texts.mid(shown), QStringList({"Dota 2 is starting", "Idle in dashboard", "Idle in dashboard"}));
        QCOMPARE(monitor.readingTimer()->interval(), 1000);

        QCOMPARE(gameDouble.command("set QueueState 1"), QString("ok set"));
        QTRY_COMPARE(log.reports, QStringList({"101|1"}));
        QCOMPARE(window.texts.last(), QString("Finding match"));
        QVERIFY(gameDouble.stop());
    }
};

QTEST_GUILESS_MAIN(TestMonitorWindow)
#include "tst_monitorwindow.moc"
