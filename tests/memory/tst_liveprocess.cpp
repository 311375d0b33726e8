// The process handle and the signature scan against a real process: the game double.
#include "gamedoubleclient.h"
#include "patternmanager.h"
#include "gameprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

class TestLiveProcess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void findsTheDoubleByName();
    void laterOfTwoCopiesWins();
    void listsTheDoublesModules();
    void moduleImageEqualsTheDoublesBytes();
    void unreadableMemory();
    void everyTableEntryIsFound();
    void readsFailAfterTheDoubleExited();
    void searchFindsTheDoublesAddressMap();
    void searchOfADuplicatedSignatureTakesTheLowest();
    void missingSignatureFailsTheSearch();
    void absentObjectFailsUntilItExists();
    void unreadableModuleFailsTheSearch();

private:
    // Runs one search and returns its report; the images are freed afterwards, whatever the outcome.
    bool search(PatternManager& manager, AddressMap& map);
    static AddressMap expectedMap(const QJsonObject& description);

private:
    GameDoubleClient* game = nullptr;
    Process* process = nullptr;
};

void TestLiveProcess::init()
{
    game = new GameDoubleClient;
    QVERIFY2(game->start(), qPrintable(game->errorString()));
    process = new Process;
}

void TestLiveProcess::cleanup()
{
    delete process;
    delete game;
}

void TestLiveProcess::findsTheDoubleByName()
{
    QCOMPARE(Process::FindProcessId("dota2.exe"), game->pid());
    QCOMPARE(Process::FindProcessId("DOTA2.exe"), 0u);
    QCOMPARE(Process::FindProcessId("dota2"), 0u);
    QVERIFY(process->Open("dota2.exe"));
    QVERIFY(process->IsOpen());
    QVERIFY(!process->IsWow64());
}

void TestLiveProcess::laterOfTwoCopiesWins()
{
    GameDoubleClient second;
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    // The snapshot lists processes by id; the later one there has the larger id.
    QCOMPARE(Process::FindProcessId("dota2.exe"), std::max(game->pid(), second.pid()));
    QVERIFY(second.stop());
    QCOMPARE(Process::FindProcessId("dota2.exe"), game->pid());
}

void TestLiveProcess::listsTheDoublesModules()
{
    QVERIFY(process->Open("dota2.exe"));
    QVERIFY(process->FindModule("dota2.exe"));
    const QJsonArray modules = game->description().value("modules").toArray();
    QVERIFY(!modules.isEmpty());
    for (const QJsonValue& v : modules) {
        const QJsonObject m = v.toObject();
        const std::string lower = m.value("name").toString().toLower().toStdString();
        const ProcessModule* found = process->FindModule(lower);
        QVERIFY2(found, lower.c_str());
        QCOMPARE(std::uint64_t(found->GetBase()), GameDoubleClient::number(m.value("base")));
        QCOMPARE(found->GetSize(), GameDoubleClient::number(m.value("size")));
        QCOMPARE(found->GetName(), lower);
    }
    // "Extra.DLL" is listed in lower case only.
    QVERIFY(process->FindModule("extra.dll"));
    QVERIFY(!process->FindModule("Extra.DLL"));
}

void TestLiveProcess::moduleImageEqualsTheDoublesBytes()
{
    QVERIFY(process->Open("dota2.exe"));
    const QString dump = game->directory() + "/client.dump";
    QCOMPARE(game->command("dump client.dll " + dump), QString("ok dump"));
    QFile file(dump);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();

    QVERIFY(process->ReadModule("client.dll"));
    const ProcessModule* client = process->FindModule("client.dll");
    QCOMPARE(client->GetSize(), std::uint64_t(expected.size()));
    QVERIFY(QByteArray(reinterpret_cast<const char*>(client->GetImage()), expected.size()) == expected);
    process->FreeModule("client.dll");
    QVERIFY(!client->GetImage());
}

void TestLiveProcess::unreadableMemory()
{
    QVERIFY(process->Open("dota2.exe"));
    const QJsonObject guard = game->description().value("guard").toObject();
    const std::uintptr_t first = GameDoubleClient::number(guard.value("address"));
    const std::size_t page = static_cast<std::size_t>(guard.value("pageSize").toInt());
    QVERIFY(first && page);

    // The double fills its guard pages with i * 7.
    QCOMPARE(process->Read<std::uint32_t>(first + 1, 0), std::uint32_t(0x1C150E07));
    QCOMPARE(process->Read<std::uint64_t>(first + page, 0xFA11BAC4), std::uint64_t(0xFA11BAC4));
    unsigned char buffer[16];
    QVERIFY(!process->ReadMemory(first + page - 8, buffer, sizeof buffer)); // runs into the no-access page
    QVERIFY(!process->ReadMemory(first + 2 * page - 8, buffer, sizeof buffer)); // runs out of it
    QVERIFY(process->ReadMemory(first + 2 * page, buffer, sizeof buffer));
    QVERIFY(!process->ReadMemory(0, buffer, sizeof buffer));
}

void TestLiveProcess::everyTableEntryIsFound()
{
    QVERIFY(process->Open("dota2.exe"));
    PatternManager manager(process);
    manager.RegisterPatterns();
    int checked = 0;
    for (const auto& [module, patterns] : manager.Patterns()) {
        QVERIFY2(process->ReadModule(module), module.c_str());
        for (const Pattern& p : process->FindPatterns(module, patterns)) {
            QVERIFY2(p.result != 0, p.name.c_str());
            QCOMPARE(std::uint64_t(p.result), game->entryResult(QString::fromStdString(p.name)));
            ++checked;
        }
        process->FreeModule(module);
    }
    QCOMPARE(checked, game->description().value("entries").toArray().size());
}

void TestLiveProcess::readsFailAfterTheDoubleExited()
{
    QVERIFY(process->Open("dota2.exe"));
    const std::uintptr_t base = GameDoubleClient::number(game->module("client.dll").value("base"));
    QCOMPARE(process->Read<std::uint8_t>(base, 0), process->Read<std::uint8_t>(base, 1)); // readable now
    const std::uint32_t pid = game->pid();
    QVERIFY(game->stop());
    QCOMPARE(process->Read<std::uint64_t>(base, 0xDEAD), std::uint64_t(0xDEAD));
    QVERIFY(!process->ReadModule("client.dll"));
    QVERIFY(Process::FindProcessId("dota2.exe") != pid);
}

bool TestLiveProcess::search(PatternManager& manager, AddressMap& map)
{
    QSignalSpy finished(&manager, &PatternManager::SearchFinished);
    manager.StartSearch();
    if (!finished.wait(30000) || finished.count() != 1)
        return false;
    for (const std::string& module : manager.Modules())
        if (process->FindModule(module) && process->FindModule(module)->GetImage())
            return false;
    map = finished.at(0).at(0).value<AddressMap>();
    return finished.at(0).at(1).toBool();
}

AddressMap TestLiveProcess::expectedMap(const QJsonObject& description)
{
    AddressMap map;
    const QJsonObject json = description.value("addressMap").toObject();
    for (auto it = json.begin(); it != json.end(); ++it)
        map[it.key().toStdString()] = GameDoubleClient::number(it.value());
    return map;
}

void TestLiveProcess::searchFindsTheDoublesAddressMap()
{
    QVERIFY(process->Open("dota2.exe"));
    PatternManager manager(process);
    manager.RegisterPatterns();
    AddressMap map;
    QVERIFY(search(manager, map));
    QCOMPARE(manager.GetState(), Found);
    const AddressMap expected = expectedMap(game->description());
    QCOMPARE(expected.size(), std::size_t(53));
    for (const auto& [key, value] : expected)
        QVERIFY2(map.count(key) && map.at(key) == value, key.c_str());
    QCOMPARE(map.size(), expected.size());
}

void TestLiveProcess::searchOfADuplicatedSignatureTakesTheLowest()
{
    QVERIFY(process->Open("dota2.exe"));
    PatternManager manager(process);
    manager.RegisterPatterns();
    const std::uint64_t before = game->entryResult("CGameUI");
    QCOMPARE(game->command("duplicate CGameUI"), QString("ok duplicate"));
    QJsonParseError parse{};
    const QString line = game->command("describe");
    const QJsonObject now = QJsonDocument::fromJson(line.toUtf8(), &parse).object();
    QVERIFY2(!now.isEmpty(), qPrintable(parse.errorString()));
    AddressMap map;
    QVERIFY(search(manager, map));
    QVERIFY(map.at("CGameUI") != before);
    QCOMPARE(map, expectedMap(now));
}

void TestLiveProcess::missingSignatureFailsTheSearch()
{
    QVERIFY(process->Open("dota2.exe"));
    PatternManager manager(process);
    manager.RegisterPatterns();
    AddressMap map;
    QVERIFY(search(manager, map));

    // Entry 8 of the table: client.dll's entries before it are collected, nothing after.
    QCOMPARE(game->command("drop HeroSelection"), QString("ok drop"));
    QVERIFY(!search(manager, map));
    QCOMPARE(manager.GetState(), Failed);
    QCOMPARE(map.size(), std::size_t(53)); // the keys of the earlier search stay
    const AddressMap expected = expectedMap(game->description());
    for (const char* key : {"CDOTAGClientSystem", "CDOTAGClientSystem_bQueueState", "CDOTAGClientSystem_bQueueCount",
                            "MatchFound_o", "MatchDialogProcessed_o", "CGameUI"})
        QCOMPARE(map.at(key), expected.at(key));
    for (const auto& [key, value] : map)
        if (!expected.count(key) || value != expected.at(key))
            QVERIFY2(value == 0, key.c_str()); // everything else was zeroed by the new search
    QCOMPARE(map.at("GameModes"), DWORD_PTR(0));
    QCOMPARE(map.at("HeroSelection"), DWORD_PTR(0));
}

void TestLiveProcess::absentObjectFailsUntilItExists()
{
    QVERIFY(process->Open("dota2.exe"));
    PatternManager manager(process);
    manager.RegisterPatterns();
    QCOMPARE(game->command("null CDOTAGClientSystem"), QString("ok null"));
    AddressMap map;
    QVERIFY(!search(manager, map));
    QCOMPARE(map.at("pCDOTAGClientSystem"), DWORD_PTR(0));
    QVERIFY(map.at("CDOTAGClientSystem") != 0); // every signature was found

    QCOMPARE(game->command("restore CDOTAGClientSystem"), QString("ok restore"));
    QVERIFY(search(manager, map));
    QCOMPARE(map, expectedMap(game->description()));
}

void TestLiveProcess::unreadableModuleFailsTheSearch()
{
    QVERIFY(process->Open("dota2.exe"));
    PatternManager manager(process);
    manager.RegisterPatterns();
    QCOMPARE(game->command("unmap panorama.dll 0x2000"), QString("ok unmap"));
    AddressMap map;
    QVERIFY(!search(manager, map));
    QVERIFY(!process->FindModule("panorama.dll")->GetImage());
    QCOMPARE(map.count("Chat") ? map.at("Chat") : 0, DWORD_PTR(0));
}

QTEST_GUILESS_MAIN(TestLiveProcess)
#include "tst_liveprocess.moc"
