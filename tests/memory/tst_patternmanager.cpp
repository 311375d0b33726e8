// The parallel search and the derived addresses, on the scripted backend.
#include "fakebackend.h"
#include "patternmanager.h"
#include "gameprocess.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr std::uint64_t Base = 0x140000000ull;

// A fake game: one module whose image holds one signature per entry, each followed by the entry's
// 4-byte value, so that a test decides what every table entry yields.
struct FakeGame
{
    std::vector<unsigned char> image;
    std::vector<Pattern> table;
    std::vector<platform::FakeBackend::Region> pointers;

    // A relative entry yields `value` as an address; an offset entry yields it as read.
    void add(const std::string& name, bool relative, std::uint64_t value, const std::string& module = "client.dll")
    {
        const auto index = static_cast<unsigned>(table.size());
        char text[32];
        std::snprintf(text, sizeof text, "F1 F2 %02X %02X", index & 0xFF, index >> 8);
        const std::uint64_t match = Base + image.size();
        const std::uint64_t raw = relative ? value - (match + 4 + 4) : value;
        const unsigned char bytes[] = {0xF1, 0xF2, static_cast<unsigned char>(index & 0xFF),
                                       static_cast<unsigned char>(index >> 8)};
        image.insert(image.end(), bytes, bytes + 4);
        for (int k = 0; k < 4; ++k)
            image.push_back(static_cast<unsigned char>(raw >> (8 * k)));
        table.emplace_back(name, module, text, 4, relative, 4);
    }

    // The full table with values that derive a complete map; `pointers` are what the three pointer
    // variables hold.
    void addCompleteTable(std::uint64_t clientSystem = 0x50000000, std::uint64_t gameModes = 0x51000000,
                          std::uint64_t gameUi = 0x52000000)
    {
        const char* addresses[] = {"CDOTAGClientSystem", "GameModes", "CGameUI", "DataTeam", "HeroSelection",
                                   "GuidePanel", "Waiting", "WaitingTimer", "Chat", "bPartyInvite", "PartyInvite",
                                   "HudGameSystem"};
        std::uint64_t variable = Base + 0x100000;
        for (const char* name : addresses)
            add(name, true, variable += 0x100);
        const char* offsets[] = {"CDOTAGClientSystem_bQueueState", "CDOTAGClientSystem_bQueueCount", "MatchFound_o",
                                 "MatchDialogProcessed_o", "CGameUI_GameState", "HeroSAL_bPicked_o",
                                 "HeroSAL_bCardView_o", "HeroSAL_TurnToPick_o", "HeroSelection_pHeroSAL",
                                 "HeroSelection_iPickTimer", "Waiting_iPlayerCount", "Waiting_pPlayers",
                                 "HudGameSystem_o", "HudGameSystem_o_o", "DataTeam_DataTeamPlayer",
                                 "DataTeam_DataTeamPlayer_bSelectedHero", "GCBuildNumber"};
        std::uint64_t offset = 0x200;
        for (const char* name : offsets)
            add(name, false, offset += 8);
        add("CDOTA_SF_Hud_Scoreboard_bPickedHero", false, 0x1C0);
        add("CDOTA_SF_Hud_Scoreboard_bPickedHero2", false, 0x1B8);
        setPointer(Base + 0x100000 + 0x100, clientSystem);
        setPointer(Base + 0x100000 + 0x200, gameModes);
        setPointer(Base + 0x100000 + 0x300, gameUi);
    }

    void setPointer(std::uint64_t at, std::uint64_t value)
    {
        std::vector<unsigned char> bytes(8);
        for (int k = 0; k < 8; ++k)
            bytes[static_cast<std::size_t>(k)] = static_cast<unsigned char>(value >> (8 * k));
        pointers.push_back({at, bytes});
    }

    // The game's process, its module and its memory, as `backend` serves them.
    platform::FakeBackend& serve(platform::FakeBackend& backend) const
    {
        backend.processes = {{u"[System Process]", 0}, {u"dota2.exe", 42}};
        backend.modules[42] = {{u"client.dll", Base, static_cast<std::uint32_t>(image.size())}};
        backend.memory = pointers;
        backend.addMemory(Base, image);
        return backend;
    }
};

// Blocks every memory read of the search's tasks until opened, to hold a search in flight.
class GatedBackend : public platform::FakeBackend
{
public:
    std::atomic<int> waiting{0};
    std::atomic<int> completed{0};

    bool readProcessMemory(platform::ProcessHandle h, std::uint64_t address, void* buffer, std::size_t size) override
    {
        if (size >= 64) // the copy of an image, made before the tasks start
            return FakeBackend::readProcessMemory(h, address, buffer, size);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            opened.wait(lock, [this] { return open; });
        }
        const bool ok = FakeBackend::readProcessMemory(h, address, buffer, size);
        ++completed;
        return ok;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// A search of a fake game's table, with the game served by `backend`.
struct Search
{
    Search(const FakeGame& game, platform::FakeBackend& backend) : use(game.serve(backend))
    {
        opened = process.Open("dota2.exe");
        for (const Pattern& p : game.table)
            registered += manager.AddPattern(p.name, p.module, p.signature, p.offset, p.relative, p.size);
    }

    bool run()
    {
        manager.StartSearch();
        return finished.wait();
    }
    AddressMap map(int report) const { return finished.at(report).at(0).value<AddressMap>(); }
    bool success(int report) const { return finished.at(report).at(1).toBool(); }

    platform::ScopedBackend use;
    Process process;
    PatternManager manager{&process};
    QSignalSpy finished{&manager, &PatternManager::SearchFinished};
    bool opened = false;
    std::size_t registered = 0;
};

bool allZero(const AddressMap& map)
{
    for (const auto& e : map)
        if (e.second)
            return false;
    return true;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<int>)

class TestPatternManager : public QObject
{
    Q_OBJECT

private slots:
    void metaObject();
    void splitIntoChunks_data();
    void splitIntoChunks();
    void oneReportPerSearch_data();
    void oneReportPerSearch();
    void emptyTableFailsAtOnce();
    void missingEntryFailsAndKeepsWhatWasCollected();
    void laterEntryOfTheSameNameWins();
    void derivedAddresses();
    void derivationFailures_data();
    void derivationFailures();
    void resetWaitsForTasksAndDropsTheirReports();
    void destructorWaitsForTasks();
};

void TestPatternManager::metaObject()
{
    const QMetaObject& mo = PatternManager::staticMetaObject;
    QCOMPARE(mo.className(), "PatternManager");
    const int first = mo.methodOffset();
    QCOMPARE(mo.methodCount() - first, 4);
    QCOMPARE(mo.method(first).methodSignature(), QByteArray("SearchFinished(map<string,DWORD_PTR>,bool)"));
    QCOMPARE(mo.method(first + 1).methodSignature(), QByteArray("AllocateModules(set<string>)"));
    QCOMPARE(mo.method(first + 2).methodSignature(), QByteArray("FreeModules(set<string>)"));
    QCOMPARE(mo.method(first + 3).methodSignature(), QByteArray("PartitionFinished()"));
    QCOMPARE(mo.method(first + 3).methodType(), QMetaMethod::Slot);
    QCOMPARE(mo.propertyCount() - mo.propertyOffset(), 0);
}

void TestPatternManager::splitIntoChunks_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<std::vector<int>>("chunks");
    QTest::newRow("0") << 0 << std::vector<int>{};
    QTest::newRow("1") << 1 << std::vector<int>{1};
    QTest::newRow("10") << 10 << std::vector<int>{10};
    QTest::newRow("11") << 11 << std::vector<int>{10, 1};
    QTest::newRow("25") << 25 << std::vector<int>{10, 10, 5};
    QTest::newRow("31") << 31 << std::vector<int>{10, 10, 10, 1};
}

void TestPatternManager::splitIntoChunks()
{
    QFETCH(int, length);
    QFETCH(std::vector<int>, chunks);
    std::vector<int> items(static_cast<std::size_t>(length));
    std::iota(items.begin(), items.end(), 0);
    const auto split = SplitIntoChunks(items, 10);
    QCOMPARE(split.size(), chunks.size());
    std::vector<int> joined;
    for (std::size_t i = 0; i < split.size(); ++i) {
        QCOMPARE(static_cast<int>(split[i].size()), chunks[i]);
        joined.insert(joined.end(), split[i].begin(), split[i].end());
    }
    QCOMPARE(joined, items);
}

void TestPatternManager::oneReportPerSearch_data()
{
    QTest::addColumn<int>("count");
    for (int n : {1, 10, 11, 31})
        QTest::newRow(qPrintable(QString::number(n))) << n;
}

void TestPatternManager::oneReportPerSearch()
{
    QFETCH(int, count);
    FakeGame game;
    for (int i = 0; i < count; ++i)
        game.add("entry" + std::to_string(i), false, 0x100 + static_cast<unsigned>(i));
    platform::FakeBackend fake;
    Search search(game, fake);
    QVERIFY(search.opened);

    search.manager.StartSearch();
    QCOMPARE(search.manager.GetState(), Searching);
    QCOMPARE(search.finished.count(), 0); // reported from the event loop, never from inside StartSearch
    QVERIFY(search.finished.wait());
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(search.finished.count(), 1);

    // Every entry was collected; the derivation fails since this is not the game's table.
    const AddressMap map = search.map(0);
    for (int i = 0; i < count; ++i)
        QCOMPARE(map.at("entry" + std::to_string(i)), DWORD_PTR(0x100 + i));
    QVERIFY(!search.success(0));
    QCOMPARE(search.manager.GetState(), Failed);
    QVERIFY(!search.process.FindModule("client.dll")->GetImage());
}

void TestPatternManager::emptyTableFailsAtOnce()
{
    FakeGame game;
    game.image.resize(16);
    platform::FakeBackend fake;
    Search search(game, fake);
    search.manager.StartSearch();
    QCOMPARE(search.finished.count(), 1);
    QVERIFY(!search.success(0));
    QCOMPARE(search.manager.GetState(), Failed);
}

void TestPatternManager::missingEntryFailsAndKeepsWhatWasCollected()
{
    FakeGame game;
    game.add("a", false, 1);
    game.add("b", false, 2);
    game.add("missing", false, 0); // an offset read as 0 is not found
    game.add("c", false, 3);
    game.add("d", false, 4, "engine2.dll"); // a module the game does not have
    platform::FakeBackend fake;
    Search search(game, fake);
    QVERIFY(search.run());
    QVERIFY(!search.success(0));
    // Modules are collected by name: client.dll first, up to its first zero.
    const AddressMap expected = {{"a", 1}, {"b", 2}};
    QCOMPARE(search.map(0), expected);
    QCOMPARE(search.manager.Addresses(), expected);
}

void TestPatternManager::laterEntryOfTheSameNameWins()
{
    FakeGame game;
    game.add("twice", false, 1);
    game.add("twice", false, 2);
    platform::FakeBackend fake;
    Search search(game, fake);
    QCOMPARE(search.registered, std::size_t(2));
    QVERIFY(search.run());
    QCOMPARE(search.map(0).at("twice"), DWORD_PTR(2));
}

void TestPatternManager::derivedAddresses()
{
    FakeGame game;
    game.addCompleteTable();
    platform::FakeBackend fake;
    Search search(game, fake);
    QVERIFY(search.run());
    QVERIFY(search.success(0));
    QCOMPARE(search.manager.GetState(), Found);

    AddressMap map = search.map(0);
    QCOMPARE(map.size(), std::size_t(31 + 22));
    const DWORD_PTR cs = 0x50000000, modes = 0x51000000, ui = 0x52000000;
    const std::map<std::string, DWORD_PTR> derived = {
        {"pCDOTAGClientSystem", cs},
        {"QueueState", map["CDOTAGClientSystem_bQueueState"] + cs},
        {"QueueCount", map["CDOTAGClientSystem_bQueueCount"] + cs},
        {"pGameModes", modes},
        {"iNormalGameMode", modes + 88},
        {"iRankedGameMode", modes + 376},
        {"GuidePanel_bPostPick", 144},
        {"HeroSelection_bPickPhase", 38},
        {"HeroSAL_bPicked", map["HeroSAL_bPicked_o"] - 136},
        {"HeroSAL_bCardView", map["HeroSAL_bCardView_o"] - 16},
        {"HeroSAL_TurnToPick", map["HeroSAL_TurnToPick_o"] - 16},
        {"DataRadiant", map["DataTeam"] + 16},
        {"DataDire", map["DataTeam"] + 24},
        {"bMatchFound", map["MatchFound_o"] + cs},
        {"bMatchDialogProcessed", map["MatchDialogProcessed_o"] + cs},
        {"pCGameUI", ui},
        {"GameState", map["CGameUI_GameState"] + ui},
        {"CDOTA_SF_Hud_Scoreboard_bSizePlayer", 0x10},
        {"CDOTA_SF_Hud_Scoreboard", 856},
        {"Waiting_Players_PlayerName", 24},
        {"Waiting_Players_TeamID", 32},
        {"Waiting_Players_bStatus", 52},
    };
    for (const auto& [key, value] : derived)
        QCOMPARE(map.at(key), value);

    // The signal carries a copy.
    map["QueueState"] = 1;
    QVERIFY(search.manager.Addresses().at("QueueState") != 1);

    // A new search zeroes every value first and keeps the keys.
    fake.memory.clear();
    search.manager.StartSearch();
    QCOMPARE(search.manager.Addresses().size(), std::size_t(53));
    QVERIFY(allZero(search.manager.Addresses()));
    QVERIFY(search.finished.wait());
    QVERIFY(!search.success(1));
    QVERIFY(allZero(search.map(1)));
}

void TestPatternManager::derivationFailures_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<qulonglong>("value");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qulonglong>("derived");

    QTest::newRow("card view offset 16") << "HeroSAL_bCardView_o" << 16ull << false << "HeroSAL_bCardView" << 0ull;
    QTest::newRow("turn offset 16") << "HeroSAL_TurnToPick_o" << 16ull << false << "HeroSAL_TurnToPick" << 0ull;
    QTest::newRow("picked offset 136") << "HeroSAL_bPicked_o" << 136ull << false << "HeroSAL_bPicked" << 0ull;
    QTest::newRow("picked offset below 136 wraps")
        << "HeroSAL_bPicked_o" << 8ull << true << "HeroSAL_bPicked" << qulonglong(0) - 128;
    QTest::newRow("slot distance 0") << "CDOTA_SF_Hud_Scoreboard_bPickedHero2" << 0x1C8ull << false
                                     << "CDOTA_SF_Hud_Scoreboard_bSizePlayer" << 0ull;
    QTest::newRow("slot distance wraps") << "CDOTA_SF_Hud_Scoreboard_bPickedHero2" << 0x1D0ull << true
                                         << "CDOTA_SF_Hud_Scoreboard_bSizePlayer" << qulonglong(0) - 8;
}

void TestPatternManager::derivationFailures()
{
    QFETCH(QString, entry);
    QFETCH(qulonglong, value);
    QFETCH(bool, success);
    QFETCH(QString, key);
    QFETCH(qulonglong, derived);

    FakeGame game;
    game.addCompleteTable();
    for (std::size_t i = 0; i < game.table.size(); ++i) {
        if (game.table[i].name == entry.toStdString()) {
            for (int k = 0; k < 4; ++k)
                game.image[8 * i + 4 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(value >> (8 * k));
        }
    }
    platform::FakeBackend fake;
    Search search(game, fake);
    QVERIFY(search.run());
    QCOMPARE(search.success(0), success);
    QCOMPARE(qulonglong(search.map(0).at(key.toStdString())), derived);
}

void TestPatternManager::resetWaitsForTasksAndDropsTheirReports()
{
    FakeGame game;
    game.addCompleteTable();
    GatedBackend gated;
    Search search(game, gated);

    search.manager.StartSearch();
    QTRY_VERIFY(gated.waiting > 0); // a task is inside a read
    std::thread opener([&] { gated.release(); });
    search.manager.Reset();
    const int readsWhenReset = gated.completed;
    opener.join();
    // Reset returned only once every task had made its last read of the game.
    QCOMPARE(readsWhenReset, int(game.table.size()));
    QCOMPARE(search.manager.GetState(), Idle);

    // Their finish reports arrive late and change nothing.
    QCoreApplication::processEvents();
    QCOMPARE(search.finished.count(), 0);
    QCOMPARE(search.manager.GetState(), Idle);
    QVERIFY(allZero(search.manager.Addresses()));

    // A new search runs normally.
    QVERIFY(search.run());
    QCOMPARE(search.finished.count(), 1);
    QCOMPARE(search.manager.GetState(), Found);
}

void TestPatternManager::destructorWaitsForTasks()
{
    FakeGame game;
    game.addCompleteTable();
    GatedBackend gated;
    platform::ScopedBackend use(game.serve(gated));
    Process process;
    QVERIFY(process.Open("dota2.exe"));
    auto* manager = new PatternManager(&process);
    for (const Pattern& p : game.table)
        manager->AddPattern(p.name, p.module, p.signature, p.offset, p.relative, p.size);
    manager->StartSearch();
    QTRY_VERIFY(gated.waiting > 0);
    std::thread opener([&] { gated.release(); });
    delete manager;
    const int readsWhenDeleted = gated.completed;
    opener.join();
    QCOMPARE(readsWhenDeleted, int(game.table.size()));
    QCoreApplication::processEvents(); // no report may reach the deleted object
}

QTEST_GUILESS_MAIN(TestPatternManager)
#include "tst_patternmanager.moc"
