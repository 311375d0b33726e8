// Starting the game through Steam: the client where its own record says it is (the fake backend) or,
// on Linux, the launcher found on PATH, started detached with the one quoted argument, and nothing at
// all without one.
#include "fakebackend.h"
#include "game.h"
#include "launchgame.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestLaunchGame : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void withoutSteamNothingStarts();
    void startsSteamWithOneQuotedArgument();
    void startsTheRecordedClient();

private:
    // A stand-in steam in `dir` that appends one line per start: the argument count, then each argument in brackets.
    static bool writeStandIn(const QString& dir, bool executable);
    static QStringList starts(const QString& dir);

    QByteArray savedPath;
};

bool TestLaunchGame::writeStandIn(const QString& dir, bool executable)
{
    QFile script(dir + "/steam");
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\n"
                 "line=\"$#\"\n"
                 "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                 "printf '%s\\n' \"$line\" >> \"${0%/*}/starts\"\n");
    script.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    return script.setPermissions(permissions);
}

QStringList TestLaunchGame::starts(const QString& dir)
{
    QFile file(dir + "/starts");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestLaunchGame::init()
{
    savedPath = qgetenv("PATH");
}

void TestLaunchGame::cleanup()
{
    qputenv("PATH", savedPath);
}

void TestLaunchGame::withoutSteamNothingStarts()
{
    QTemporaryDir empty;
    QTemporaryDir notRunnable;
    QVERIFY(writeStandIn(notRunnable.path(), false));
    qputenv("PATH", (empty.path() + ':' + notRunnable.path()).toUtf8());
    QCOMPARE(steamExecutable(), QString());

    // The start command still announces its expectation.
    Game game;
    QSignalSpy expectations(&game, &Game::expect);
    game.onStartGame();
    QCOMPARE(expectations.count(), 1);
    QCOMPARE(expectations.at(0).at(0).toString(), QString("ProcessState"));
    QCOMPARE(expectations.at(0).at(1), QVariant(1));

    // Once there is a launcher, a single start shows up: the earlier command started nothing.
    QVERIFY(writeStandIn(notRunnable.path(), true));
    launchGame();
    QTRY_COMPARE(starts(notRunnable.path()), QStringList{"1 [\"-applaunch 570\"]"});
}

void TestLaunchGame::startsSteamWithOneQuotedArgument()
{
    QTemporaryDir dir;
    QVERIFY(writeStandIn(dir.path(), true));
    qputenv("PATH", (dir.path() + ":/usr/bin:/bin").toUtf8());
    QCOMPARE(steamExecutable(), dir.path() + "/steam");

    // Nothing checks for a running game: a second command starts Steam again.
    Game game;
    QSignalSpy expectations(&game, &Game::expect);
    game.onStartGame();
    game.onStartGame();
    QCOMPARE(expectations.count(), 2);
    const QString argument = "\"-applaunch 570\"";
    QCOMPARE(argument.size(), 16);
    QTRY_COMPARE(starts(dir.path()), QStringList({"1 [" + argument + "]", "1 [" + argument + "]"}));
}

void TestLaunchGame::startsTheRecordedClient()
{
    // The client's record decides; a launcher on PATH is not asked.
    QTemporaryDir recorded;
    QTemporaryDir onPath;
    QVERIFY(writeStandIn(recorded.path(), true));
    QVERIFY(writeStandIn(onPath.path(), true));
    qputenv("PATH", (onPath.path() + ":/usr/bin:/bin").toUtf8());
    platform::FakeBackend fake;
    platform::ScopedBackend use(fake);

    // No record: nothing, though there is a launcher on PATH.
    QCOMPARE(steamExecutable(), QString());
    Game game;
    game.onStartGame();

    fake.steamPath = (recorded.path() + "/steam").toStdU16String();
    QCOMPARE(steamExecutable(), recorded.path() + "/steam");
    game.onStartGame();
    QTRY_COMPARE(starts(recorded.path()), QStringList{"1 [\"-applaunch 570\"]"});
    QCOMPARE(starts(onPath.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestLaunchGame)
#include "tst_launchgame.moc"
