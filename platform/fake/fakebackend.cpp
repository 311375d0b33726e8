#include "fakebackend.h"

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

// --- Windows and input ---

namespace {

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Pairs surrogates; a lone one shows as U+FFFD so the transcript stays valid UTF-8.
std::string toUtf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

bool isCharacter(const InputRecord* r, std::size_t count)
{
    return count == 2 && r[0].type == InputRecord::Keyboard && r[1].type == InputRecord::Keyboard &&
           r[0].flags == KeyUnicode && r[1].flags == (KeyUnicode | KeyUp) && r[0].virtualKey == 0 &&
           r[1].virtualKey == 0 && r[0].scan == r[1].scan;
}

bool isKeyPress(const InputRecord* r, std::size_t count)
{
    return count == 2 && r[0].type == InputRecord::Keyboard && r[1].type == InputRecord::Keyboard &&
           r[0].flags == 0 && r[1].flags == KeyUp && r[0].virtualKey == r[1].virtualKey && r[0].scan == r[1].scan;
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
        if (r.flags != (MouseMove | MouseLeftDown | MouseLeftUp | MouseAbsolute))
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

} // namespace platform
