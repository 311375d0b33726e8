#include "fakebackend.h"

#include <cstring>

namespace platform {

namespace {

struct FakeSnapshot
{
    bool isProcesses;
    std::uint32_t processId;
    std::size_t next = 0;
};

struct FakeHandle
{
    std::uint32_t processId;
};

template <typename Entry>
bool step(const std::vector<Entry>& list, FakeSnapshot* s, Entry& e)
{
    if (s->next >= list.size())
        return false;
    e = list[s->next++];
    return true;
}

} // namespace

void FakeBackend::addMemory(std::uint64_t address, std::vector<unsigned char> bytes)
{
    memory.push_back({address, std::move(bytes)});
}

Snapshot FakeBackend::createProcessSnapshot()
{
    ++processSnapshots;
    if (failProcessSnapshot)
        return nullptr;
    return new FakeSnapshot{true, 0};
}

bool FakeBackend::processFirst(Snapshot snapshot, ProcessEntry& entry)
{
    auto* s = static_cast<FakeSnapshot*>(snapshot);
    if (!s || !s->isProcesses)
        return false;
    s->next = 0;
    return step(processes, s, entry);
}

bool FakeBackend::processNext(Snapshot snapshot, ProcessEntry& entry)
{
    auto* s = static_cast<FakeSnapshot*>(snapshot);
    return s && s->isProcesses && step(processes, s, entry);
}

Snapshot FakeBackend::createModuleSnapshot(std::uint32_t processId)
{
    ++moduleSnapshots;
    if (failModuleSnapshot)
        return nullptr;
    return new FakeSnapshot{false, processId};
}

bool FakeBackend::moduleFirst(Snapshot snapshot, ModuleEntry& entry)
{
    auto* s = static_cast<FakeSnapshot*>(snapshot);
    if (!s || s->isProcesses)
        return false;
    s->next = 0;
    return step(modules[s->processId], s, entry);
}

bool FakeBackend::moduleNext(Snapshot snapshot, ModuleEntry& entry)
{
    auto* s = static_cast<FakeSnapshot*>(snapshot);
    return s && !s->isProcesses && step(modules[s->processId], s, entry);
}

void FakeBackend::closeSnapshot(Snapshot snapshot)
{
    delete static_cast<FakeSnapshot*>(snapshot);
}

ProcessHandle FakeBackend::openProcess(std::uint32_t processId)
{
    if (refuseOpen.count(processId))
        return nullptr;
    ++openHandles;
    return new FakeHandle{processId};
}

bool FakeBackend::readProcessMemory(ProcessHandle process, std::uint64_t address, void* buffer, std::size_t size)
{
    if (!process)
        return false;
    // The whole range must lie in one region; partial copies count as failures.
    for (const Region& r : memory) {
        if (address >= r.address && address - r.address <= r.bytes.size() &&
            size <= r.bytes.size() - (address - r.address)) {
            if (size)
                std::memcpy(buffer, r.bytes.data() + (address - r.address), size);
            return true;
        }
    }
    return false;
}

void FakeBackend::closeProcess(ProcessHandle process)
{
    if (!process)
        return;
    --openHandles;
    delete static_cast<FakeHandle*>(process);
}

bool FakeBackend::queryWow64(ProcessHandle, bool& answer)
{
    ++wow64Queries;
    if (!hasWow64Query)
        return false;
    answer = wow64;
    return true;
}

ProcessorArchitecture FakeBackend::processorArchitecture()
{
    return architecture;
}

} // namespace platform
