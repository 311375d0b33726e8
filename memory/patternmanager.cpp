#include "patternmanager.h"

#include "handoff.h"
#include "gameprocess.h"
#include "signaturetable.h"

#include <QtConcurrent>

namespace {
constexpr std::size_t ChunkLength = 10;
}

PatternManager::PatternManager(Process* process, QObject* parent) : QObject(parent), process(process)
{
    qRegisterMetaType<AddressMap>("map<string,DWORD_PTR>");
    qRegisterMetaType<ModuleSet>("set<string>");
    Reset();
}

PatternManager::~PatternManager()
{
    // The tasks read the process's images and handle; none may outlive this object.
    WaitForTasks();
    qDeleteAll(watchers);
}

bool PatternManager::AddPattern(const std::string& name, const std::string& module, const std::string& signature,
                                std::int64_t offset, bool relative, std::uint64_t size)
{
    if (!IsValidSignature(signature) || size < 1 || size > 8)
        return false;
    patterns[module].push_back(Pattern(name, module, signature, offset, relative, size));
    modules.insert(module);
    return true;
}

void PatternManager::RegisterPatterns()
{
    ForEachSignature([this](const std::string& name, const std::string& module, const std::string& signature,
                            std::int64_t offset, bool relative, std::uint64_t size) {
        AddPattern(name, module, signature, offset, relative, size);
    });
}

void PatternManager::ClearAddresses()
{
    for (auto& entry : addressMap)
        entry.second = 0;
}

void PatternManager::WaitForTasks()
{
    for (auto* watcher : watchers)
        watcher->future().waitForFinished();
    TakeOver(process);
}

void PatternManager::StartSearch()
{
    state = Searching;
    finishedPartitions = 0;
    totalPartitions = 0;
    ClearAddresses();
    // Deleting a watcher also drops a finish report it may still have pending from a reset search.
    WaitForTasks();
    qDeleteAll(watchers);
    watchers.clear();

    ReadModules();
    if (patterns.empty()) {
        Complete();
        return;
    }
    HandOff(process);
    for (const auto& [module, list] : patterns) {
        const auto chunks = SplitIntoChunks(list, ChunkLength);
        totalPartitions += static_cast<int>(chunks.size());
        for (const auto& chunk : chunks) {
            auto* watcher = new QFutureWatcher<std::vector<Pattern>>;
            const bool connected = connect(watcher, SIGNAL(finished()), this, SLOT(PartitionFinished()));
            Q_ASSERT(connected);
            Q_UNUSED(connected);
            watcher->setFuture(QtConcurrent::run(process, &Process::FindPatterns, module, chunk));
            watchers.push_back(watcher);
        }
    }
}

void PatternManager::PartitionFinished()
{
    TakeOver(process);
    if (++finishedPartitions != totalPartitions)
        return;
    Complete();
}

void PatternManager::Complete()
{
    bool success = CollectResults();
    if (success)
        success = DeriveAddresses();
    state = success ? Found : Failed;
    ReleaseModules();
    emit SearchFinished(addressMap, success);
}

void PatternManager::Reset()
{
    if (state == Searching)
        WaitForTasks(); // their results are dropped
    state = Idle;
    finishedPartitions = 0;
    totalPartitions = 0;
    ClearAddresses();
}

void PatternManager::ReadModules()
{
    for (const std::string& module : modules)
        process->ReadModule(module);
}

void PatternManager::ReleaseModules()
{
    for (const std::string& module : modules)
        process->FreeModule(module);
}

bool PatternManager::CollectResults()
{
    for (auto* watcher : watchers) {
        for (const Pattern& p : watcher->result()) {
            if (!p.result)
                return false;
            addressMap[p.name] = p.result;
        }
    }
    return true;
}

bool PatternManager::DeriveAddresses()
{
    AddressMap& a = addressMap;
    auto pointerAt = [this](DWORD_PTR address) { return process->Read<DWORD_PTR>(address, 0); };

    a["pCDOTAGClientSystem"] = pointerAt(a["CDOTAGClientSystem"]);
    a["QueueState"] = a["CDOTAGClientSystem_bQueueState"] + a["pCDOTAGClientSystem"];
    a["QueueCount"] = a["CDOTAGClientSystem_bQueueCount"] + a["pCDOTAGClientSystem"];
    a["pGameModes"] = pointerAt(a["GameModes"]);
    a["iNormalGameMode"] = a["pGameModes"] + 0x58;
    a["iRankedGameMode"] = a["pGameModes"] + 0x178;
    a["GuidePanel_bPostPick"] = 0x90;
    a["HeroSelection_bPickPhase"] = 0x26;
    a["HeroSAL_bPicked"] = a["HeroSAL_bPicked_o"] - 0x88;
    a["HeroSAL_bCardView"] = a["HeroSAL_bCardView_o"] - 0x10;
    a["HeroSAL_TurnToPick"] = a["HeroSAL_TurnToPick_o"] - 0x10;
    a["DataRadiant"] = a["DataTeam"] + 0x10;
    a["DataDire"] = a["DataTeam"] + 0x18;
    a["bMatchFound"] = a["MatchFound_o"] + a["pCDOTAGClientSystem"];
    a["bMatchDialogProcessed"] = a["MatchDialogProcessed_o"] + a["pCDOTAGClientSystem"];
    a["pCGameUI"] = pointerAt(a["CGameUI"]);
    a["GameState"] = a["CGameUI_GameState"] + a["pCGameUI"];
    a["CDOTA_SF_Hud_Scoreboard_bSizePlayer"] =
        a["CDOTA_SF_Hud_Scoreboard_bPickedHero"] - a["CDOTA_SF_Hud_Scoreboard_bPickedHero2"] + 8;
    a["CDOTA_SF_Hud_Scoreboard"] = 0x358;
    a["Waiting_Players_PlayerName"] = 0x18;
    a["Waiting_Players_TeamID"] = 0x20;
    a["Waiting_Players_bStatus"] = 0x34;

    for (const auto& entry : a)
        if (entry.second == 0)
            return false;
    return true;
}
