#include "displaytables.h"

#include <QtTest>

#include <climits>
#include <set>

class TestDisplayTables : public QObject
{
    Q_OBJECT

private slots:
    void stateTexts_data();
    void stateTexts();
    void heroTables();
    void heroById_data();
    void heroById();
    void heroByKey_data();
    void heroByKey();
};

void TestDisplayTables::stateTexts_data()
{
    QTest::addColumn<bool>("game");
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("text");

    QTest::newRow("GameClosed") << true << int(GameStage::GameClosed) << "Please open Dota 2";
    QTest::newRow("GameStarting") << true << int(GameStage::GameStarting) << "Dota 2 is starting";
    QTest::newRow("Dashboard") << true << int(GameStage::Dashboard) << "Idle in dashboard";
    QTest::newRow("LoadingScreen") << true << int(GameStage::LoadingScreen) << "Loading screen";
    QTest::newRow("WaitingForPlayers") << true << int(GameStage::WaitingForPlayers) << "Waiting for players";
    QTest::newRow("PickingPhase") << true << int(GameStage::PickingPhase) << "Picking phase";
    QTest::newRow("InMatch") << true << int(GameStage::InMatch) << "Good luck, have fun";
    QTest::newRow("game -1") << true << -1 << QString();
    QTest::newRow("game 7") << true << 7 << QString();
    QTest::newRow("NotQueued") << false << int(QueueStage::NotQueued) << "Idle in dashboard";
    QTest::newRow("FindingMatch") << false << int(QueueStage::FindingMatch) << "Finding match";
    QTest::newRow("FindingServer") << false << int(QueueStage::FindingServer) << "Finding server";
    QTest::newRow("MatchReady") << false << int(QueueStage::MatchReady) << "Match is ready";
    QTest::newRow("MatchDialogProcessed") << false << int(QueueStage::MatchDialogProcessed) << "Match dialog processed";
    QTest::newRow("queue -1") << false << -1 << QString();
    QTest::newRow("queue 5") << false << 5 << QString();
}

void TestDisplayTables::stateTexts()
{
    QFETCH(bool, game);
    QFETCH(int, stage);
    QFETCH(QString, text);

    const QString got = game ? gameStateLabel(stage) : queueStateLabel(stage);
    QCOMPARE(got, text);
    if (!text.isEmpty())
        QCOMPARE(game ? GameStateLabels[stage] : QueueStateLabels[stage], text);
    if (game && stage == GameStage::GameClosed)
        QCOMPARE(GameClosedText, text);
}

void TestDisplayTables::heroTables()
{
    QCOMPARE(HeroNamesById.size(), size_t(112));
    QCOMPARE(HeroNamesByKey.size(), size_t(112));

    // Ids 1..113 without 24.
    for (int id = 1; id <= 113; ++id)
        QVERIFY2((HeroNamesById.count(id) == 1) == (id != 24), qPrintable(QString::number(id)));

    // Both tables name the same 112 heroes, each display name once, so looking
    // a hero up by id and by key cannot disagree.
    std::multiset<QString> byId, byKey;
    for (const auto& entry : HeroNamesById)
        byId.insert(entry.second);
    for (const auto& entry : HeroNamesByKey) {
        byKey.insert(entry.second);
        for (QChar c : entry.first)
            QVERIFY2((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_'),
                     qPrintable(entry.first));
    }
    QCOMPARE(std::set<QString>(byId.begin(), byId.end()).size(), size_t(112));
    QVERIFY(byId == byKey);
    for (const Hero& hero : Heroes) {
        const QString name = QString::fromLatin1(hero.name);
        QCOMPARE(heroNameById(hero.id), name);
        QCOMPARE(heroNameByKey(QString::fromLatin1(hero.key)), name);
    }
    for (const auto& entry : HeroNamesById) {
        QVERIFY(!entry.second.isEmpty());
        for (QChar c : entry.second)
            QVERIFY(c.unicode() >= 0x20 && c.unicode() < 0x7F);
    }
}

void TestDisplayTables::heroById_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");

    QTest::newRow("first") << 1 << "Anti-Mage";
    QTest::newRow("below the gap") << 23 << "Kunkka";
    QTest::newRow("above the gap") << 25 << "Lina";
    QTest::newRow("nevermore") << 11 << "Shadow Fiend";
    QTest::newRow("wisp") << 91 << "Io";
    QTest::newRow("last") << 113 << "Arc Warden";
    QTest::newRow("gap") << 24 << QString();
    QTest::newRow("zero") << 0 << QString();
    QTest::newRow("negative") << -1 << QString();
    QTest::newRow("above") << 114 << QString();
    QTest::newRow("INT_MIN") << INT_MIN << QString();
    QTest::newRow("INT_MAX") << INT_MAX << QString();
}

void TestDisplayTables::heroById()
{
    QFETCH(int, id);
    QFETCH(QString, name);
    QCOMPARE(heroNameById(id), name);
}

void TestDisplayTables::heroByKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");

    QTest::newRow("first") << "antimage"
                           << "Anti-Mage";
    QTest::newRow("nevermore") << "nevermore"
                               << "Shadow Fiend";
    QTest::newRow("wisp") << "wisp"
                          << "Io";
    QTest::newRow("apostrophe") << "furion"
                                << "Nature's Prophet";
    QTest::newRow("last") << "arc_warden"
                          << "Arc Warden";
    QTest::newRow("capital") << "Antimage" << QString();
    QTest::newRow("all capitals") << "ANTIMAGE" << QString();
    QTest::newRow("leading space") << " antimage" << QString();
    QTest::newRow("trailing space") << "antimage " << QString();
    QTest::newRow("display name as key") << "Axe" << QString();
    QTest::newRow("null") << "null" << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestDisplayTables::heroByKey()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QCOMPARE(heroNameByKey(key), name);
}

QTEST_GUILESS_MAIN(TestDisplayTables)
#include "tst_displaytables.moc"
