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
    void heroSample_data();
    void heroSample();
    void unknownHeroId_data();
    void unknownHeroId();
    void unknownHeroKey_data();
    void unknownHeroKey();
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

    // Every hero once: no id, internal name or display name twice in the list both maps come from.
    std::set<int> ids;
    std::set<QString> keys, names;
    for (const Hero& hero : Heroes) {
        QVERIFY2(ids.insert(hero.id).second, qPrintable(QString::number(hero.id)));
        QVERIFY2(keys.insert(QString::fromLatin1(hero.key)).second, hero.key);
        QVERIFY2(names.insert(QString::fromLatin1(hero.name)).second, hero.name);
        QCOMPARE(heroNameById(hero.id), QString::fromLatin1(hero.name));
        QCOMPARE(heroNameByKey(QString::fromLatin1(hero.key)), QString::fromLatin1(hero.name));
    }
    for (const auto& entry : HeroNamesByKey) {
        for (QChar c : entry.first)
            QVERIFY2((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_'),
                     qPrintable(entry.first));
    }
    for (const auto& entry : HeroNamesById) {
        QVERIFY(!entry.second.isEmpty());
        for (QChar c : entry.second)
            QVERIFY(c.unicode() >= 0x20 && c.unicode() < 0x7F);
    }
}

void TestDisplayTables::heroSample_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");

    // Spread over the table: its ends, the gap at 24, renamed heroes, names with spaces, a hyphen and an
    // apostrophe.
    QTest::newRow("1, first") << 1 << "antimage"
                              << "Anti-Mage";
    QTest::newRow("2") << 2 << "axe"
                       << "Axe";
    QTest::newRow("5") << 5 << "crystal_maiden"
                       << "Crystal Maiden";
    QTest::newRow("11") << 11 << "nevermore"
                        << "Shadow Fiend";
    QTest::newRow("21") << 21 << "windrunner"
                        << "Windranger";
    QTest::newRow("22") << 22 << "zuus"
                        << "Zeus";
    QTest::newRow("23, below the gap") << 23 << "kunkka"
                                       << "Kunkka";
    QTest::newRow("25, above the gap") << 25 << "lina"
                                       << "Lina";
    QTest::newRow("26") << 26 << "lion"
                        << "Lion";
    QTest::newRow("36") << 36 << "necrolyte"
                        << "Necrophos";
    QTest::newRow("39") << 39 << "queenofpain"
                        << "Queen of Pain";
    QTest::newRow("42") << 42 << "skeleton_king"
                        << "Wraith King";
    QTest::newRow("53, apostrophe") << 53 << "furion"
                                    << "Nature's Prophet";
    QTest::newRow("54") << 54 << "life_stealer"
                        << "Lifestealer";
    QTest::newRow("68") << 68 << "ancient_apparition"
                        << "Ancient Apparition";
    QTest::newRow("69") << 69 << "doom_bringer"
                        << "Doom";
    QTest::newRow("76") << 76 << "obsidian_destroyer"
                        << "Outworld Devourer";
    QTest::newRow("83") << 83 << "treant"
                        << "Treant Protector";
    QTest::newRow("90") << 90 << "keeper_of_the_light"
                        << "Keeper of the Light";
    QTest::newRow("91") << 91 << "wisp"
                        << "Io";
    QTest::newRow("96") << 96 << "centaur"
                        << "Centaur Warrunner";
    QTest::newRow("98") << 98 << "shredder"
                        << "Timbersaw";
    QTest::newRow("108") << 108 << "abyssal_underlord"
                         << "Abyssal Underlord";
    QTest::newRow("112") << 112 << "winter_wyvern"
                         << "Winter Wyvern";
    QTest::newRow("113, last") << 113 << "arc_warden"
                               << "Arc Warden";
}

void TestDisplayTables::heroSample()
{
    QFETCH(int, id);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QCOMPARE(heroNameById(id), name);
    QCOMPARE(heroNameByKey(key), name);
}

void TestDisplayTables::unknownHeroId_data()
{
    QTest::addColumn<int>("id");

    QTest::newRow("gap") << 24;
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
    QTest::newRow("above") << 114;
    QTest::newRow("INT_MIN") << INT_MIN;
    QTest::newRow("INT_MAX") << INT_MAX;
}

void TestDisplayTables::unknownHeroId()
{
    QFETCH(int, id);
    QCOMPARE(heroNameById(id), QString());
}

void TestDisplayTables::unknownHeroKey_data()
{
    QTest::addColumn<QString>("key");

    QTest::newRow("capital") << "Antimage";
    QTest::newRow("all capitals") << "ANTIMAGE";
    QTest::newRow("leading space") << " antimage";
    QTest::newRow("trailing space") << "antimage ";
    QTest::newRow("display name as key") << "Axe";
    QTest::newRow("null") << "null";
    QTest::newRow("empty") << QString();
}

void TestDisplayTables::unknownHeroKey()
{
    QFETCH(QString, key);
    QCOMPARE(heroNameByKey(key), QString());
}

QTEST_GUILESS_MAIN(TestDisplayTables)
#include "tst_displaytables.moc"
