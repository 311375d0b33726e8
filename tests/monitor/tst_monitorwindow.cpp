// The game-running test on a real X server: the game double's process with its window titled "Dota 2".
#include "monitortesting.h"

#include <game.h>
#include <gamedoubleclient.h>
#include <process.h>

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
        QCOMPARE(window.texts.mid(0, 2), QStringList({"Dota 2 is starting", "Scanning Dota 2"}));
        QTRY_COMPARE_WITH_TIMEOUT(window.texts.size(), 3, 30000);
        QCOMPARE(window.texts.last(), QString("Successfully scanned Dota 2"));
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
};

QTEST_GUILESS_MAIN(TestMonitorWindow)
#include "tst_monitorwindow.moc"
