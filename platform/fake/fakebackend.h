// A scripted backend for fast logic tests: it serves the processes, modules and memory a test
// gives it, can refuse or fail any step, and counts what was asked of it.
#pragma once

#include "platform.h"

#include <map>
#include <set>
#include <vector>

namespace platform {

class FakeBackend : public Backend
{
public:
    struct Region
    {
        std::uint64_t address;
        std::vector<unsigned char> bytes;
    };

    // What the fake serves. The process list is served exactly as given (callers put the
    // pid-0 entry first themselves when they want the usual shape).
    std::vector<ProcessEntry> processes;
    std::map<std::uint32_t, std::vector<ModuleEntry>> modules;
    std::vector<Region> memory;
    bool failProcessSnapshot = false;
    bool failModuleSnapshot = false;
    std::set<std::uint32_t> refuseOpen;
    bool hasWow64Query = true;
    bool wow64 = false;
    ProcessorArchitecture architecture = ArchitectureAmd64;

    // What was asked.
    int processSnapshots = 0;
    int moduleSnapshots = 0;
    int openHandles = 0;
    int wow64Queries = 0;

    // Adds readable bytes at an address.
    void addMemory(std::uint64_t address, std::vector<unsigned char> bytes);

    Snapshot createProcessSnapshot() override;
    bool processFirst(Snapshot snapshot, ProcessEntry& entry) override;
    bool processNext(Snapshot snapshot, ProcessEntry& entry) override;
    Snapshot createModuleSnapshot(std::uint32_t processId) override;
    bool moduleFirst(Snapshot snapshot, ModuleEntry& entry) override;
    bool moduleNext(Snapshot snapshot, ModuleEntry& entry) override;
    void closeSnapshot(Snapshot snapshot) override;

    ProcessHandle openProcess(std::uint32_t processId) override;
    bool readProcessMemory(ProcessHandle process, std::uint64_t address, void* buffer, std::size_t size) override;
    void closeProcess(ProcessHandle process) override;

    bool queryWow64(ProcessHandle process, bool& wow64) override;
    ProcessorArchitecture processorArchitecture() override;
};

// Installs a backend for the lifetime of a scope.
class ScopedBackend
{
public:
    explicit ScopedBackend(Backend& b) : previous(setBackend(&b)) {}
    ~ScopedBackend() { setBackend(previous); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    Backend* previous;
};

} // namespace platform
