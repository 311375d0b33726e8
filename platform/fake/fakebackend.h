// A scripted backend for fast logic tests: it serves the processes, modules and memory a test
// gives it, can refuse or fail any step, and counts what was asked of it.
#pragma once

#include "platform.h"

#include <functional>
#include <map>
#include <set>
#include <string>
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
    // The next this many module snapshots fail as Windows' do while the process loads or unloads a
    // module (ERROR_BAD_LENGTH); each try counts in moduleSnapshots.
    int moduleSnapshotsChanging = 0;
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

    // --- Windows and input ---
    // One scripted top-level window, and the screen it lies on.
    std::u16string windowTitle = u"Dota 2";
    WindowHandle window = reinterpret_cast<WindowHandle>(0x600D);
    bool windowPresent = true;
    bool minimized = false;        // its client area reads empty until it is restored
    bool refuseForeground = false; // setForegroundWindow leaves the foreground as it is
    WindowHandle foreground = nullptr;
    Rect desktop{0, 0, 1920, 1080};       // the primary screen
    Rect virtualScreen{0, 0, 1920, 1080}; // every monitor together
    // The monitors, when they leave parts of the virtual screen uncovered; empty: they tile it.
    std::vector<Rect> monitors;
    Rect client{0, 0, 1920, 1080};
    Point clientOrigin{0, 0}; // the client area's top-left corner on the screen
    bool failDesktopRect = false;
    bool failVirtualScreenRect = false;
    bool failClientRect = false;
    bool failClientToScreen = false;

    // What was done, one readable line per operation: "restore", "foreground", "click (dx,dy)",
    // "key 13", "text Axe" (consecutive characters join one line). Tests may add lines of their own.
    std::vector<std::string> transcript;
    // Names a click by its position for the transcript ("click AcceptMatch (32767,31796)").
    std::function<std::string(std::int32_t dx, std::int32_t dy)> clickName;
    // Every sendInput call with its records, as given.
    std::vector<std::vector<InputRecord>> inputs;
    // What inputRetryDelay answers.
    int retryDelay = 0;

    void note(const std::string& line);

    WindowHandle findWindow(const std::u16string& title) override;
    WindowHandle foregroundWindow() override;
    bool restoreWindow(WindowHandle window) override;
    bool setForegroundWindow(WindowHandle window) override;
    bool windowExists(WindowHandle window) override;
    bool desktopRect(Rect& rect) override;
    bool clientRect(WindowHandle window, Rect& rect) override;
    bool clientToScreen(WindowHandle window, Point& point) override;
    std::size_t sendInput(const InputRecord* records, std::size_t count) override;
    std::uint16_t virtualKeyToScanCode(std::uint16_t virtualKey) override;
    bool virtualScreenRect(Rect& rect) override;
    bool pointOnMonitor(const Point& point) override;
    int inputRetryDelay() override;

    // --- Display metrics ---
    int dpi = 96; // what logicalDpi answers
    int logicalDpi() override;

    // --- Code signature ---
    // Which files pass the check (by path); every check is recorded with the identity asked for.
    std::set<std::u16string> signedFiles;
    struct SignatureCheck
    {
        std::u16string path;
        Publisher publisher;
    };
    std::vector<SignatureCheck> signatureChecks;
    bool verifyCodeSignature(const std::u16string& path, const Publisher& publisher) override;

    // --- Steam and the start-up registration, kept as the Win32 backend keeps them ---
    std::u16string steamPath; // what steamExecutable answers
    // The Run value: whether it is there, and its data. One that holds no text (a number, say) is
    // there but reads as nothing.
    bool startupPresent = false;
    std::u16string startupValue;
    bool startupIsText = true;
    bool refuseStartupChange = false; // writes and removals fail and change nothing
    // Writes and removals asked for, refused ones included.
    int startupWrites = 0;
    int startupRemovals = 0;

    std::u16string steamExecutable() override;
    std::u16string startupEntry(const std::u16string& executable) override;
    std::u16string startupLocation() override;
    bool startupRegistered() override;
    bool readStartupEntry(std::u16string& entry) override;
    bool writeStartupEntry(const std::u16string& entry) override;
    bool removeStartupEntry() override;

private:
    bool live(WindowHandle handle) const { return handle && windowPresent && handle == window; }
    std::u16string typing; // the characters of the transcript's last line while it is a "text" line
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
