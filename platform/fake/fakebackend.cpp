#include "fakebackend.h"

#include "snapshotretry.h"
#include "text.h"

#include <cstring>
#include <sstream>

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

template <typename Entry> bool step(const std::vector<Entry>& list, FakeSnapshot* s, Entry& e)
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
    // Retried as the Win32 backend retries.
    return retryModuleSnapshot([this, processId](bool& changing) -> Snapshot {
        ++moduleSnapshots;
        if (moduleSnapshotsChanging > 0) {
            --moduleSnapshotsChanging;
            changing = true;
            return nullptr;
        }
        if (failModuleSnapshot)
            return nullptr;
        return new FakeSnapshot{false, processId};
    });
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

// --- Windows and input ---

namespace {

bool isCharacter(const InputRecord* r, std::size_t count)
{
    return count == 2 && r[0].type == InputRecord::Keyboard && r[1].type == InputRecord::Keyboard &&
           r[0].flags == KeyUnicode && r[1].flags == (KeyUnicode | KeyUp) && r[0].virtualKey == 0 &&
           r[1].virtualKey == 0 && r[0].scan == r[1].scan;
}

bool isKeyPress(const InputRecord* r, std::size_t count)
{
    return count == 2 && r[0].type == InputRecord::Keyboard && r[1].type == InputRecord::Keyboard && r[0].flags == 0 &&
           r[1].flags == KeyUp && r[0].virtualKey == r[1].virtualKey && r[0].scan == r[1].scan;
}

} // namespace

void FakeBackend::note(const std::string& line)
{
    transcript.push_back(line);
    typing.clear();
}

WindowHandle FakeBackend::findWindow(const std::u16string& title)
{
    return windowPresent && title == windowTitle ? window : nullptr;
}

WindowHandle FakeBackend::foregroundWindow()
{
    // A window that has gone is in front of nothing.
    return foreground == window && !windowPresent ? nullptr : foreground;
}

bool FakeBackend::restoreWindow(WindowHandle handle)
{
    if (!live(handle))
        return false;
    note("restore");
    minimized = false;
    return true;
}

bool FakeBackend::setForegroundWindow(WindowHandle handle)
{
    if (!live(handle))
        return false;
    note("foreground");
    if (refuseForeground)
        return false;
    foreground = handle;
    return true;
}

bool FakeBackend::windowExists(WindowHandle handle)
{
    return live(handle);
}

bool FakeBackend::desktopRect(Rect& rect)
{
    if (failDesktopRect)
        return false;
    rect = desktop;
    return true;
}

bool FakeBackend::virtualScreenRect(Rect& rect)
{
    if (failVirtualScreenRect)
        return false;
    rect = virtualScreen;
    return true;
}

bool FakeBackend::pointOnMonitor(const Point& point)
{
    if (monitors.empty())
        return contains(virtualScreen, point);
    for (const Rect& monitor : monitors)
        if (contains(monitor, point))
            return true;
    return false;
}

int FakeBackend::inputRetryDelay()
{
    return retryDelay;
}

bool FakeBackend::clientRect(WindowHandle handle, Rect& rect)
{
    if (!live(handle) || failClientRect)
        return false;
    rect = minimized ? Rect{} : client;
    return true;
}

bool FakeBackend::clientToScreen(WindowHandle handle, Point& point)
{
    if (!live(handle) || failClientToScreen)
        return false;
    point.x += clientOrigin.x;
    point.y += clientOrigin.y;
    return true;
}

std::size_t FakeBackend::sendInput(const InputRecord* records, std::size_t count)
{
    inputs.emplace_back(records, records + count);
    if (isCharacter(records, count)) {
        if (typing.empty())
            transcript.push_back("text ");
        typing.push_back(static_cast<char16_t>(records[0].scan));
        transcript.back() = "text " + toUtf8(typing);
        return count;
    }
    std::ostringstream line;
    if (count == 1 && records[0].type == InputRecord::Mouse) {
        const InputRecord& r = records[0];
        line << "click ";
        if (r.flags != (MouseMove | MouseLeftDown | MouseLeftUp | MouseAbsolute | MouseVirtualDesk))
            line << "flags " << std::hex << r.flags << std::dec << ' ';
        if (clickName)
            line << clickName(r.dx, r.dy) << ' ';
        line << '(' << r.dx << ',' << r.dy << ')';
    } else if (isKeyPress(records, count)) {
        line << "key " << records[0].virtualKey;
    } else {
        line << "input";
        for (std::size_t i = 0; i < count; ++i)
            line << ' ' << (records[i].type == InputRecord::Mouse ? "mouse" : "keyboard") << ':'
                 << records[i].virtualKey << '/' << records[i].scan << '/' << records[i].flags;
    }
    note(line.str());
    return count;
}

std::uint16_t FakeBackend::virtualKeyToScanCode(std::uint16_t virtualKey)
{
    // The US layout's codes for the keys the program presses.
    switch (virtualKey) {
    case VirtualKeyReturn:
        return 0x1C;
    case VirtualKeyLeftControl:
        return 0x1D;
    default:
        return 0;
    }
}

int FakeBackend::logicalDpi()
{
    return dpi;
}

} // namespace platform
