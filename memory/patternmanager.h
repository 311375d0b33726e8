#pragma once

#include "addressmap.h"
#include "pattern.h"

#include <QFutureWatcher>
#include <QObject>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Process;

// The signals spell their parameter types as "map<string,DWORD_PTR>" and "set<string>", the names
// under which receivers connect to them.
using std::map;
using std::set;
using std::string;

enum SearchState
{
    Idle = 0,      // constructed or reset
    Searching = 1, // tasks are out
    Failed = 2,    // the last search missed an entry
    Found = 3,     // the last search found every entry and derived every address
};

// Consecutive chunks of at most n elements, in order; the last one is shorter when the length is
// not a multiple of n. An empty input gives no chunk.
template <typename T>
std::vector<std::vector<T>> SplitIntoChunks(const std::vector<T>& items, std::size_t n)
{
    std::vector<std::vector<T>> chunks;
    for (std::size_t i = 0; n > 0 && i < items.size(); i += n)
        chunks.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                            items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + n)));
    return chunks;
}

// Searches the game's modules for the signature table on the shared thread pool and delivers the
// AddressMap: each module's patterns are cut into chunks of at most ten, one task per chunk, and
// the results are merged on the main thread when the last chunk is in.
class PatternManager : public QObject
{
    Q_OBJECT

public:
    explicit PatternManager(Process* process, QObject* parent = nullptr);
    ~PatternManager() override;

    // Refuses (and returns false for) a malformed signature text or a value size outside 1..8,
    // so that no scan can read past the text or the image.
    bool AddPattern(const std::string& name, const std::string& module, const std::string& signature,
                    std::int64_t offset, bool relative, std::uint64_t size);
    void RegisterPatterns();

    SearchState GetState() const { return state; }
    void StartSearch();
    void Reset();

    const std::map<std::string, std::vector<Pattern>>& Patterns() const { return patterns; }
    const ModuleSet& Modules() const { return modules; }
    const AddressMap& Addresses() const { return addressMap; }

signals:
    void SearchFinished(map<string, DWORD_PTR> addressMap, bool success);
    void AllocateModules(set<string> modules);
    void FreeModules(set<string> modules);

public slots:
    void PartitionFinished();

private:
    void ReadModules();
    void ReleaseModules();
    bool CollectResults();
    bool DeriveAddresses();
    void Complete();
    void WaitForTasks();
    void ClearAddresses();

    ModuleSet modules;
    std::vector<QFutureWatcher<std::vector<Pattern>>*> watchers;
    SearchState state = Idle;
    int finishedPartitions = 0;
    int totalPartitions = 0;
    Process* process;
    std::map<std::string, std::vector<Pattern>> patterns;
    AddressMap addressMap;
};
