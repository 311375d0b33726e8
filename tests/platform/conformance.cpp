// Platform conformance: the same checks against the native backend, Linux here and Win32 under wine.
//
// Run with no arguments it tests; run with "--child" it is the helper process: it writes a marker
// into its own memory, prints "ready <address>" and waits until its stdin closes.

#include "files.h"
#include "platform.h"
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>

// The import slot through which the backend calls CreateToolhelp32Snapshot.
extern "C" HANDLE(WINAPI* __imp_CreateToolhelp32Snapshot)(DWORD, DWORD);
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

int passed = 0;
int failed = 0;

void check(bool condition, const char* what, int line)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL line %d: %s\n", line, what);
        std::fflush(stdout);
    }
}

#define CHECK(condition) check((condition), #condition, __LINE__)

// The run's own verdict, its last line: the runners pass the run only on it, never on the exit status
// alone, so a program that ends early or runs no check cannot pass.
int verdict()
{
    std::printf("platform conformance: %d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

// Distinct bytes at a fixed place in the image: the tests read them back through the backend.
unsigned char knownBytes[64] = {0x56, 0x65, 0x6c, 0x6d, 0x6f, 0x72, 0x61, 0x00, 0xde, 0xad, 0xbe, 0xef, 0x01,
                                0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
                                0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b,
                                0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x31, 0x32, 0x33, 0xff};

// The child overwrites this with a marker naming its own pid, so a read that lands in the parent
// (the same address in the same image) cannot pass for a read of the child.
char childMarker[32] = "parent";

std::u16string widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::string narrow(const std::u16string& text)
{
    std::string result;
    for (char16_t c : text)
        result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

std::u16string lowered(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

std::uint64_t addressOf(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

std::vector<platform::ProcessEntry> processSnapshot()
{
    platform::Backend& b = platform::backend();
    std::vector<platform::ProcessEntry> entries;
    platform::Snapshot snapshot = b.createProcessSnapshot();
    if (!snapshot)
        return entries;
    platform::ProcessEntry entry;
    if (b.processFirst(snapshot, entry)) {
        entries.push_back(entry);
        while (b.processNext(snapshot, entry))
            entries.push_back(entry);
    }
    b.closeSnapshot(snapshot);
    return entries;
}

std::vector<platform::ModuleEntry> moduleSnapshot(std::uint32_t processId)
{
    platform::Backend& b = platform::backend();
    std::vector<platform::ModuleEntry> entries;
    platform::Snapshot snapshot = b.createModuleSnapshot(processId);
    if (!snapshot)
        return entries;
    platform::ModuleEntry entry;
    if (b.moduleFirst(snapshot, entry)) {
        entries.push_back(entry);
        while (b.moduleNext(snapshot, entry))
            entries.push_back(entry);
    }
    b.closeSnapshot(snapshot);
    return entries;
}

bool contains(const platform::ModuleEntry& module, std::uint64_t address)
{
    return address >= module.moduleBase && address - module.moduleBase < module.moduleSize;
}

// Module names are compared without regard to ASCII case: Windows lists system DLLs in capitals.
const platform::ModuleEntry* findModule(const std::vector<platform::ModuleEntry>& modules, const std::u16string& name)
{
    for (const platform::ModuleEntry& m : modules)
        if (lowered(m.moduleName) == lowered(name))
            return &m;
    return nullptr;
}

bool inSnapshot(const std::vector<platform::ProcessEntry>& entries, const std::u16string& name, std::uint32_t pid)
{
    for (const platform::ProcessEntry& e : entries)
        if (e.exeFile == name && e.processId == pid)
            return true;
    return false;
}

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// --- What differs between the systems: the test's own path, pages, spawning a child. ---

#ifdef _WIN32

const char* const childFileName = "conformance_child.exe";

// Wine serves ReadProcessMemory from /proc/PID/mem, which ignores page protection, and keeps
// released ranges mapped as reserved: there a no-access or released page reads like any other.
// Windows refuses both; so does Linux.
bool protectionEnforced()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
}
const std::size_t pageSize = 4096;

std::uint32_t ownProcessId()
{
    return GetCurrentProcessId();
}

std::string ownExecutablePath()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::string result;
    for (DWORD i = 0; i < length; ++i)
        result.push_back(static_cast<char>(path[i]));
    return result;
}

std::wstring toWide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

bool copyExecutable(const std::string& from, const std::string& to)
{
    return CopyFileW(toWide(from).c_str(), toWide(to).c_str(), FALSE) != 0;
}

// Two pages, both readable and writable; protectPage/releasePages change them.
unsigned char* allocatePages(std::size_t count)
{
    return static_cast<unsigned char*>(
        VirtualAlloc(nullptr, count * pageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

bool makeNoAccess(unsigned char* page)
{
    DWORD old = 0;
    return VirtualProtect(page, pageSize, PAGE_NOACCESS, &old) != 0;
}

bool releasePages(unsigned char* pages, std::size_t)
{
    return VirtualFree(pages, 0, MEM_RELEASE) != 0;
}

// A system library every process has loaded: a function in it and the base its loader reports.
const char16_t* const knownLibraryName = u"ntdll.dll";

std::uint64_t knownLibraryFunction()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? addressOf(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtClose"))) : 0;
}

std::uint64_t knownLibraryBase()
{
    return addressOf(GetModuleHandleW(L"ntdll.dll"));
}

class Child
{
public:
    bool start(const std::string& path)
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE childIn = nullptr;
        HANDLE childOut = nullptr;
        if (!CreatePipe(&childIn, &input_, &inherit, 0))
            return false;
        if (!CreatePipe(&output_, &childOut, &inherit, 0))
            return false;
        // Only the child's ends are inherited.
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW startup;
        std::memset(&startup, 0, sizeof(startup));
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring commandLine = L"\"" + toWide(path) + L"\" --child";
        PROCESS_INFORMATION info;
        std::memset(&info, 0, sizeof(info));
        const BOOL created = CreateProcessW(toWide(path).c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &info);
        CloseHandle(childIn);
        CloseHandle(childOut);
        if (!created)
            return false;
        process_ = info.hProcess;
        CloseHandle(info.hThread);
        pid_ = info.dwProcessId;
        return true;
    }

    std::uint32_t pid() const { return pid_; }

    // One line from the child's stdout, without the line end.
    bool readLine(std::string& line)
    {
        line.clear();
        char c = 0;
        DWORD got = 0;
        while (ReadFile(output_, &c, 1, &got, nullptr) && got == 1) {
            if (c == '\n')
                return true;
            if (c != '\r')
                line.push_back(c);
        }
        return false;
    }

    // Closing its stdin tells the child to exit; true once it has.
    bool stop()
    {
        if (input_) {
            CloseHandle(input_);
            input_ = nullptr;
        }
        if (!process_)
            return false;
        bool exited = WaitForSingleObject(process_, 60000) == WAIT_OBJECT_0;
        if (!exited) {
            TerminateProcess(process_, 1);
            exited = WaitForSingleObject(process_, 60000) == WAIT_OBJECT_0;
        }
        return exited;
    }

    ~Child()
    {
        stop();
        if (output_)
            CloseHandle(output_);
        if (process_)
            CloseHandle(process_);
    }

private:
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    HANDLE process_ = nullptr;
    std::uint32_t pid_ = 0;
};

#else

// Short enough for the kernel's command name to hold it whole: a listing by command name would match it too.
const char* const childFileName = "conform_child";

bool protectionEnforced()
{
    return true;
}
const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

std::uint32_t ownProcessId()
{
    return static_cast<std::uint32_t>(getpid());
}

std::string ownExecutablePath()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Written beside the target and renamed over it, so a copy still running from an earlier run
// does not make the write fail.
bool copyExecutable(const std::string& from, const std::string& to)
{
    const std::string temporary = to + ".tmp";
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t got = read(in, buffer, sizeof(buffer));
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = write(out, buffer, static_cast<std::size_t>(got)) == got;
    }
    close(in);
    if (out >= 0)
        ok = close(out) == 0 && ok;
    return ok && rename(temporary.c_str(), to.c_str()) == 0;
}

unsigned char* allocatePages(std::size_t count)
{
    void* p = mmap(nullptr, count * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

bool makeNoAccess(unsigned char* page)
{
    return mprotect(page, pageSize, PROT_NONE) == 0;
}

bool releasePages(unsigned char* pages, std::size_t count)
{
    return munmap(pages, count * pageSize) == 0;
}

const char16_t* const knownLibraryName = u"libc.so.6";

std::uint64_t knownLibraryFunction()
{
    return addressOf(dlsym(RTLD_DEFAULT, "getpid"));
}

std::uint64_t knownLibraryBase()
{
    Dl_info info;
    return dladdr(dlsym(RTLD_DEFAULT, "getpid"), &info) ? addressOf(info.dli_fbase) : 0;
}

class Child
{
public:
    bool start(const std::string& path)
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--child"), nullptr};
        pid_t pid = 0;
        const int result = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (result != 0)
            return false;
        pid_ = pid;
        return true;
    }

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

    bool readLine(std::string& line)
    {
        line.clear();
        char c = 0;
        while (read(output_, &c, 1) == 1) {
            if (c == '\n')
                return true;
            line.push_back(c);
        }
        return false;
    }

    // Waits for the child's exit but does not reap it: it stays a zombie, as a Windows process stays an object
    // while a handle to it is open.
    bool stop()
    {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
        if (pid_ <= 0)
            return false;
        siginfo_t info{};
        exited_ = exited_ || waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0;
        return exited_;
    }

    ~Child()
    {
        if (pid_ > 0 && !exited_)
            kill(pid_, SIGKILL);
        stop();
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        if (output_ >= 0)
            close(output_);
    }

private:
    int input_ = -1;
    int output_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
};

#endif

// --- Windows and input: a window of the test's own, made with each system's own calls. ---

// What the test window received. Keys are virtual keys (X keysyms are translated for the few used),
// characters are code points.
struct WindowEvent
{
    enum Kind
    {
        Click,
        Key,
        Character,
    };
    Kind kind = Click;
    int x = 0;
    int y = 0;
    unsigned key = 0;
    char32_t character = 0;
};

#ifdef _WIN32

// The window procedure has no user data to carry the queue: one test window at a time.
std::vector<WindowEvent>* windowEvents = nullptr;
char16_t pendingHigh = 0;

LRESULT CALLBACK testWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (windowEvents) {
        WindowEvent e;
        if (message == WM_LBUTTONDOWN) {
            e.kind = WindowEvent::Click;
            e.x = static_cast<short>(LOWORD(lParam));
            e.y = static_cast<short>(HIWORD(lParam));
            windowEvents->push_back(e);
        } else if (message == WM_KEYDOWN && wParam != VK_PACKET) {
            e.kind = WindowEvent::Key;
            e.key = static_cast<unsigned>(wParam);
            windowEvents->push_back(e);
        } else if (message == WM_CHAR && wParam >= 0x20) {
            // Two WM_CHARs make a character above U+FFFF.
            const char16_t unit = static_cast<char16_t>(wParam);
            if (unit >= 0xD800 && unit < 0xDC00) {
                pendingHigh = unit;
            } else {
                e.kind = WindowEvent::Character;
                e.character = unit >= 0xDC00 && unit < 0xE000 && pendingHigh
                                  ? 0x10000 + ((char32_t(pendingHigh) - 0xD800) << 10) + (unit - 0xDC00)
                                  : unit;
                pendingHigh = 0;
                windowEvents->push_back(e);
            }
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class TestWindow
{
public:
    bool create(const std::u16string& title, int x, int y, int width, int height)
    {
        windowEvents = &events;
        WNDCLASSW windowClass;
        std::memset(&windowClass, 0, sizeof(windowClass));
        windowClass.lpfnWndProc = testWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VelmoraConformance";
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        RegisterClassW(&windowClass);
        const std::wstring wide(title.begin(), title.end());
        // A popup has no frame: its client area is the whole window, at the place given.
        window = CreateWindowExW(0, L"VelmoraConformance", wide.c_str(), WS_POPUP | WS_VISIBLE, x, y, width, height,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!window)
            return false;
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
        pump(0);
        return true;
    }

    platform::WindowHandle handle() const { return window; }

    bool minimize()
    {
        ShowWindow(window, SW_MINIMIZE);
        pump(0);
        return true;
    }

    void destroy()
    {
        if (window)
            DestroyWindow(window);
        window = nullptr;
        pump(0);
    }

    // The next event, waiting for it up to `timeoutMs`.
    bool next(WindowEvent& event, unsigned timeoutMs)
    {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (events.empty()) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return false;
            pump(static_cast<DWORD>(deadline - now));
        }
        event = events.front();
        events.erase(events.begin());
        return true;
    }

    ~TestWindow()
    {
        destroy();
        windowEvents = nullptr;
    }

private:
    void pump(DWORD waitMs)
    {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, waitMs, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    HWND window = nullptr;
    std::vector<WindowEvent> events;
};

#else

class TestWindow
{
public:
    bool create(const std::u16string& title, int x, int y, int width, int height)
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        const Window root = DefaultRootWindow(display);
        window = XCreateSimpleWindow(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     0, 0, 0);
        std::string utf8;
        for (char16_t c : title)
            utf8.push_back(static_cast<char>(c)); // the test's titles are ASCII
        XStoreName(display, window, utf8.c_str());
        XSelectInput(display, window, ButtonPressMask | KeyPressMask | StructureNotifyMask);
        XMapRaised(display, window);
        XEvent event;
        do
            XWindowEvent(display, window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        return true;
    }

    platform::WindowHandle handle() const
    {
        return reinterpret_cast<platform::WindowHandle>(static_cast<std::uintptr_t>(window));
    }

    bool minimize()
    {
        XUnmapWindow(display, window);
        XSync(display, False);
        return true;
    }

    void destroy()
    {
        if (window)
            XDestroyWindow(display, window);
        window = 0;
        if (display)
            XSync(display, False);
    }

    bool next(WindowEvent& event, int timeoutMs)
    {
        for (;;) {
            while (XPending(display)) {
                XEvent x;
                XNextEvent(display, &x);
                if (x.type == ButtonPress) {
                    event.kind = WindowEvent::Click;
                    event.x = x.xbutton.x;
                    event.y = x.xbutton.y;
                    return true;
                }
                if (x.type == KeyPress && translate(x.xkey, event))
                    return true;
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            if (poll(&fd, 1, timeoutMs) <= 0)
                return false;
        }
    }

    ~TestWindow()
    {
        destroy();
        if (display)
            XCloseDisplay(display);
    }

private:
    // Asked of the server at once: characters outside the keymap arrive on keycodes bound a moment ago.
    bool translate(const XKeyEvent& key, WindowEvent& event)
    {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(key.keycode), 1, &per);
        if (!syms)
            return false;
        KeySym keysym = syms[0];
        if ((key.state & ShiftMask) && per > 1 && syms[1] != NoSymbol)
            keysym = syms[1];
        XFree(syms);
        if (keysym == XK_Return) {
            event.kind = WindowEvent::Key;
            event.key = platform::VirtualKeyReturn;
            return true;
        }
        if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
            event.kind = WindowEvent::Character;
            event.character = static_cast<char32_t>(keysym);
            return true;
        }
        if ((keysym & 0xFF000000) == 0x01000000) {
            event.kind = WindowEvent::Character;
            event.character = static_cast<char32_t>(keysym & 0xFFFFFF);
            return true;
        }
        return false; // modifiers
    }

    Display* display = nullptr;
    Window window = 0;
};

#endif

bool sameRect(const platform::Rect& r, int left, int top, int right, int bottom)
{
    return r.left == left && r.top == top && r.right == right && r.bottom == bottom;
}

void typeUnits(const std::u16string& units)
{
    for (char16_t u : units) {
        const platform::InputRecord records[2] = {
            platform::InputRecord::key(0, u, platform::KeyUnicode),
            platform::InputRecord::key(0, u, platform::KeyUnicode | platform::KeyUp)};
        CHECK(platform::backend().sendInput(records, 2) == 2);
    }
}

void testWindowsAndInput()
{
    platform::Backend& b = platform::backend();
    CHECK(b.virtualKeyToScanCode(platform::VirtualKeyReturn) == 0x1C);
    CHECK(b.virtualKeyToScanCode(platform::VirtualKeyLeftControl) == 0x1D);

    platform::Rect desktop;
    CHECK(b.desktopRect(desktop));
    CHECK(desktop.left == 0 && desktop.top == 0 && desktop.right >= 640 && desktop.bottom >= 480);
    const int dpi = b.logicalDpi();
    CHECK(dpi >= 48 && dpi <= 960);
    if (desktop.right < 640 || desktop.bottom < 480) {
        std::printf("no display to test windows and input on\n");
        return;
    }

    const std::u16string title = u"Velmora conformance " + widen(std::to_string(ownProcessId()));
    const int left = 120, top = 70, width = 400, height = 300;
    TestWindow window;
    CHECK(window.create(title, left, top, width, height));
    const platform::WindowHandle handle = window.handle();
    CHECK(handle != nullptr);
    CHECK(b.findWindow(title) == handle);
    CHECK(b.findWindow(title + u" and more") == nullptr);
    CHECK(b.windowExists(handle));

    platform::Rect client;
    CHECK(b.clientRect(handle, client));
    CHECK(sameRect(client, 0, 0, width, height));
    platform::Point origin;
    CHECK(b.clientToScreen(handle, origin));
    CHECK(origin.x == left && origin.y == top);
    platform::Point inside{10, 20};
    CHECK(b.clientToScreen(handle, inside));
    CHECK(inside.x == origin.x + 10 && inside.y == origin.y + 20);

    CHECK(b.restoreWindow(handle));
    CHECK(b.setForegroundWindow(handle));
    CHECK(b.foregroundWindow() == handle);

    // A click normalized over the primary screen lands on the client pixel it was made from. Windows
    // rounds the normalized position its own way: a pixel either side is the same click there.
    const platform::Point target{width / 4, height / 3};
    platform::Point screen = target;
    CHECK(b.clientToScreen(handle, screen));
    platform::InputRecord click;
    click.type = platform::InputRecord::Mouse;
    click.dx = static_cast<std::int32_t>(screen.x / static_cast<double>(desktop.right) * 65535.0);
    click.dy = static_cast<std::int32_t>(screen.y / static_cast<double>(desktop.bottom) * 65535.0);
    click.flags = platform::MouseMove | platform::MouseLeftDown | platform::MouseLeftUp | platform::MouseAbsolute;
    CHECK(b.sendInput(&click, 1) == 1);
    WindowEvent event;
    CHECK(window.next(event, 10000) && event.kind == WindowEvent::Click);
#ifdef _WIN32
    const int slack = 1;
#else
    const int slack = 0;
#endif
    CHECK(std::abs(event.x - target.x) <= slack && std::abs(event.y - target.y) <= slack);

    // The virtual screen holds the primary one; a click normalized over it with the virtual-desktop
    // flag lands on its pixel too.
    platform::Rect screens;
    CHECK(b.virtualScreenRect(screens));
    CHECK(screens.left <= 0 && screens.top <= 0 && screens.right >= desktop.right && screens.bottom >= desktop.bottom);
    const platform::Point second{width / 2, height / 2};
    screen = second;
    CHECK(b.clientToScreen(handle, screen));
    click.dx = static_cast<std::int32_t>((screen.x - screens.left) / static_cast<double>(screens.right - screens.left) *
                                         65535.0);
    click.dy = static_cast<std::int32_t>((screen.y - screens.top) / static_cast<double>(screens.bottom - screens.top) *
                                         65535.0);
    click.flags |= platform::MouseVirtualDesk;
    CHECK(b.sendInput(&click, 1) == 1);
    CHECK(window.next(event, 10000) && event.kind == WindowEvent::Click);
    CHECK(std::abs(event.x - second.x) <= slack && std::abs(event.y - second.y) <= slack);

    // The window's points and the primary screen's corners lie on a monitor; points beyond the
    // virtual screen do not.
    CHECK(b.pointOnMonitor(origin));
    CHECK(b.pointOnMonitor(screen));
    CHECK(b.pointOnMonitor(platform::Point{0, 0}));
    CHECK(b.pointOnMonitor(platform::Point{desktop.right - 1, desktop.bottom - 1}));
    CHECK(!b.pointOnMonitor(platform::Point{screens.right, screens.bottom}));
    CHECK(!b.pointOnMonitor(platform::Point{screens.left - 1, screens.top - 1}));
    CHECK(!b.pointOnMonitor(platform::Point{screens.right + 100000, 0}));

    // Enter by virtual key and scan code; then characters by UTF-16 unit, one above U+FFFF as its
    // two surrogates, each arriving whole and in order.
    const std::uint16_t scan = b.virtualKeyToScanCode(platform::VirtualKeyReturn);
    const platform::InputRecord enter[2] = {
        platform::InputRecord::key(platform::VirtualKeyReturn, scan, 0),
        platform::InputRecord::key(platform::VirtualKeyReturn, scan, platform::KeyUp)};
    CHECK(b.sendInput(enter, 2) == 2);
    CHECK(window.next(event, 10000) && event.kind == WindowEvent::Key && event.key == platform::VirtualKeyReturn);
    const std::u16string units = u"aZ\u00e9\u65e5\U0001F600!";
    typeUnits(units);
    CHECK(b.inputRetryDelay() == 0); // nothing was held back
    const char32_t expected[] = {U'a', U'Z', U'\u00e9', U'\u65e5', U'\U0001F600', U'!'};
    for (char32_t c : expected) {
        const bool got = window.next(event, 10000);
        CHECK(got && event.kind == WindowEvent::Character && event.character == c);
        if (!got)
            break;
    }

    // Minimized, the client area is empty; restored, it is back.
    CHECK(window.minimize());
    CHECK(b.clientRect(handle, client));
    CHECK(sameRect(client, 0, 0, 0, 0));
    CHECK(b.restoreWindow(handle));
    CHECK(b.clientRect(handle, client));
    CHECK(sameRect(client, 0, 0, width, height));

    // A window that has gone fails every operation and fills nothing.
    window.destroy();
    CHECK(!b.windowExists(handle));
    CHECK(b.findWindow(title) == nullptr);
    platform::Rect untouched{1, 2, 3, 4};
    CHECK(!b.clientRect(handle, untouched));
    CHECK(sameRect(untouched, 1, 2, 3, 4));
    platform::Point still{5, 6};
    CHECK(!b.clientToScreen(handle, still));
    CHECK(still.x == 5 && still.y == 6);
    CHECK(!b.restoreWindow(handle));
    CHECK(!b.setForegroundWindow(handle));
    CHECK(b.foregroundWindow() != handle);

    // "None" is refused.
    CHECK(!b.windowExists(nullptr));
    CHECK(!b.clientRect(nullptr, untouched));
    CHECK(!b.restoreWindow(nullptr));
}

#ifndef _WIN32
// Without a display the window and input side fails cleanly: null, false, nothing sent.
void testWithoutDisplay()
{
    platform::Backend& b = platform::backend();
    platform::Rect rect{1, 2, 3, 4};
    platform::Point point{5, 6};
    const platform::WindowHandle some = reinterpret_cast<platform::WindowHandle>(0x200001);
    CHECK(b.findWindow(u"Dota 2") == nullptr);
    CHECK(b.foregroundWindow() == nullptr);
    CHECK(!b.desktopRect(rect));
    CHECK(!b.virtualScreenRect(rect));
    CHECK(!b.pointOnMonitor(platform::Point{0, 0}));
    CHECK(b.logicalDpi() == 0);
    CHECK(!b.clientRect(some, rect));
    CHECK(!b.clientToScreen(some, point));
    CHECK(!b.restoreWindow(some));
    CHECK(!b.setForegroundWindow(some));
    CHECK(!b.windowExists(some));
    CHECK(sameRect(rect, 1, 2, 3, 4) && point.x == 5 && point.y == 6);
    const platform::InputRecord enter[2] = {
        platform::InputRecord::key(platform::VirtualKeyReturn, 0x1C, 0),
        platform::InputRecord::key(platform::VirtualKeyReturn, 0x1C, platform::KeyUp)};
    CHECK(b.sendInput(enter, 2) == 0);
}
#endif

#ifndef _WIN32
// The display's core keymap.
std::vector<KeySym> coreKeymap()
{
    std::vector<KeySym> map;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return map;
    int first = 0, last = 0, per = 0;
    XDisplayKeycodes(d, &first, &last);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &per);
    if (syms) {
        map.assign(syms, syms + (last - first + 1) * per);
        XFree(syms);
    }
    XCloseDisplay(d);
    return map;
}

// "--type-and-exit": types characters the keymap lacks, on spare keycodes, and ends at once.
int typeAndExitMain()
{
    typeUnits(u"\u0416\u65e5");
    return failed == 0 ? 0 : 1;
}

// A program that ends right after typing leaves the keymap as it found it.
void testKeymapRestoredAtExit(const std::string& ownPath)
{
    const std::vector<KeySym> before = coreKeymap();
    CHECK(!before.empty());
    const std::string command = "'" + ownPath + "' --type-and-exit";
    CHECK(std::system(command.c_str()) == 0);
    CHECK(coreKeymap() == before);
}

// A display that could not be opened is tried again at the next call, not given up for good.
void testDisplayRetry()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return;
    const std::string saved = display;
    unsetenv("DISPLAY");
    platform::Rect rect{1, 2, 3, 4};
    CHECK(!platform::backend().desktopRect(rect));
    CHECK(sameRect(rect, 1, 2, 3, 4));
    setenv("DISPLAY", saved.c_str(), 1);
    CHECK(platform::backend().desktopRect(rect));
    CHECK(rect.right > 0 && rect.bottom > 0);
}
#endif

int childMain()
{
    std::snprintf(childMarker, sizeof(childMarker), "child %u", static_cast<unsigned>(ownProcessId()));
    std::printf("ready %llx\n", static_cast<unsigned long long>(addressOf(childMarker)));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

// --- The checks. ---

void testProcessSnapshot(const std::u16string& ownName)
{
    const std::vector<platform::ProcessEntry> entries = processSnapshot();
    CHECK(entries.size() >= 2);
    if (entries.empty())
        return;
    // The idle pseudo-process comes first; callers skip it without looking.
    CHECK(entries.front().processId == 0);
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 1; i < entries.size(); ++i)
        ids.push_back(entries[i].processId);
    std::sort(ids.begin(), ids.end());
    CHECK(!ids.empty() && ids.front() != 0);
    CHECK(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    CHECK(inSnapshot(entries, ownName, ownProcessId()));
}

void testOwnModules(const std::u16string& ownName)
{
    const std::vector<platform::ModuleEntry> modules = moduleSnapshot(ownProcessId());
    CHECK(!modules.empty());

    const platform::ModuleEntry* own = findModule(modules, ownName);
    CHECK(own != nullptr);
    if (own) {
        CHECK(own->moduleName == ownName);
        CHECK(own->moduleBase != 0 && own->moduleSize != 0);
        CHECK(contains(*own, addressOf(knownBytes)));
        CHECK(contains(*own, addressOf(reinterpret_cast<void*>(&testOwnModules))));
    }

    const std::uint64_t function = knownLibraryFunction();
    const platform::ModuleEntry* library = findModule(modules, knownLibraryName);
    CHECK(function != 0);
    CHECK(library != nullptr);
    if (library) {
        CHECK(library->moduleBase == knownLibraryBase());
        CHECK(contains(*library, function));
        CHECK(!own || !contains(*own, function));
    }
}

void testOwnMemory()
{
    platform::Backend& b = platform::backend();
    platform::ProcessHandle self = b.openProcess(ownProcessId());
    CHECK(self != nullptr);
    if (!self)
        return;

    unsigned char copy[sizeof(knownBytes)];
    std::memset(copy, 0x5a, sizeof(copy));
    CHECK(b.readProcessMemory(self, addressOf(knownBytes), copy, sizeof(copy)));
    CHECK(std::memcmp(copy, knownBytes, sizeof(copy)) == 0);

    // The first 64 KiB are never mapped, on Windows (and wine) as on Linux.
    CHECK(!b.readProcessMemory(self, 0x1000, copy, sizeof(copy)));

    // Two readable pages, then the second made inaccessible, then both released.
    const std::size_t pages = 2;
    unsigned char* block = allocatePages(pages);
    CHECK(block != nullptr);
    if (block) {
        for (std::size_t i = 0; i < pages * pageSize; ++i)
            block[i] = static_cast<unsigned char>(i * 7 + 3);
        std::vector<unsigned char> buffer(pages * pageSize);
        CHECK(b.readProcessMemory(self, addressOf(block), buffer.data(), buffer.size()));
        CHECK(std::memcmp(buffer.data(), block, buffer.size()) == 0);

        unsigned char* second = block + pageSize;
        CHECK(makeNoAccess(second));
        // The readable page right up to the boundary still reads.
        CHECK(b.readProcessMemory(self, addressOf(second - 16), buffer.data(), 16));
        CHECK(std::memcmp(buffer.data(), second - 16, 16) == 0);
        if (protectionEnforced()) {
            CHECK(!b.readProcessMemory(self, addressOf(second), buffer.data(), 16));
            // Starts readable, runs into the inaccessible page: a partial copy is a failure.
            CHECK(!b.readProcessMemory(self, addressOf(second - 16), buffer.data(), 32));
            CHECK(!b.readProcessMemory(self, addressOf(block), buffer.data(), pages * pageSize));
        }

        CHECK(releasePages(block, pages));
        if (protectionEnforced())
            CHECK(!b.readProcessMemory(self, addressOf(block), buffer.data(), 16));
    }

    bool wow64 = true;
    CHECK(b.queryWow64(self, wow64));
    CHECK(!wow64);

    b.closeProcess(self);
}

void testChild(const std::string& ownPath)
{
    platform::Backend& b = platform::backend();
    const std::string childPath = directoryOf(ownPath) + "/" + childFileName;
    CHECK(copyExecutable(ownPath, childPath));

    Child child;
    const bool started = child.start(childPath);
    CHECK(started);
    if (!started)
        return;
    std::string line;
    CHECK(child.readLine(line));
    unsigned long long markerAddress = 0;
    CHECK(std::sscanf(line.c_str(), "ready %llx", &markerAddress) == 1);

    // The child is a process of a known name that the test did not start as itself.
    const std::u16string childName = widen(childFileName);
    const std::vector<platform::ProcessEntry> entries = processSnapshot();
    CHECK(inSnapshot(entries, childName, child.pid()));
    std::uint32_t lastMatch = 0;
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].exeFile == childName)
            lastMatch = entries[i].processId;
    CHECK(lastMatch == child.pid());

    const std::vector<platform::ModuleEntry> modules = moduleSnapshot(child.pid());
    const platform::ModuleEntry* childModule = findModule(modules, childName);
    CHECK(childModule != nullptr);
    if (childModule)
        CHECK(contains(*childModule, markerAddress));

    platform::ProcessHandle handle = b.openProcess(child.pid());
    CHECK(handle != nullptr);
    char expected[sizeof(childMarker)] = {};
    std::snprintf(expected, sizeof(expected), "child %u", static_cast<unsigned>(child.pid()));
    char marker[sizeof(childMarker)] = {};
    CHECK(b.readProcessMemory(handle, markerAddress, marker, sizeof(marker)));
    CHECK(std::memcmp(marker, expected, sizeof(marker)) == 0);

    // A handle outlives its process only as a handle: nothing reads through it any more.
    CHECK(child.stop());
    std::memset(marker, 0, sizeof(marker));
    CHECK(!b.readProcessMemory(handle, markerAddress, marker, sizeof(marker)));
    b.closeProcess(handle);

    // Ended, though not yet reaped (a handle still open on Windows): no longer listed.
    CHECK(!inSnapshot(processSnapshot(), childName, child.pid()));
}

#ifndef _WIN32
// Processes end and are reaped all the time, and the snapshot reads each one's files under /proc as the
// kernel lets go of them: a read can fail after its file opened. Snapshots taken beside a churn of
// children that end and are reaped at once must each still list this process, and never fail.
void testSnapshotWhileProcessesEnd(const std::u16string& ownName)
{
    const pid_t parent = getpid();
    const pid_t churner = fork();
    if (churner == 0) {
        // Never outlives the test, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        for (;;) {
            pid_t children[64];
            for (pid_t& child : children) {
                child = fork();
                if (child == 0)
                    _exit(0);
            }
            for (pid_t child : children)
                if (child > 0)
                    waitpid(child, nullptr, 0);
        }
    }
    CHECK(churner > 0);
    if (churner <= 0)
        return;
    // Read through a stream's buffer, which throws on a failed read, the stat files failed a snapshot
    // within its first 750 here, in each of twenty runs.
    const int rounds = 2000;
    int listed = 0;
    int round = 0;
    std::string error;
    for (; round < rounds && error.empty(); ++round) {
        try {
            listed += inSnapshot(processSnapshot(), ownName, ownProcessId()) ? 1 : 0;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "an exception";
        }
    }
    kill(churner, SIGKILL);
    waitpid(churner, nullptr, 0);
    if (!error.empty())
        std::printf("snapshot %d of %d beside the churn threw: %s\n", round, rounds, error.c_str());
    CHECK(error.empty());
    if (error.empty())
        CHECK(listed == rounds);
}
#endif

void testRefusals()
{
    platform::Backend& b = platform::backend();
    // Ids that never name a process: beyond Linux's largest pid, and not a live Windows id.
    const std::uint32_t missing = 0x3ffffffc;
    bool listed = false;
    for (const platform::ProcessEntry& e : processSnapshot())
        listed = listed || e.processId == missing;
    CHECK(!listed);
    CHECK(b.openProcess(missing) == nullptr);
    CHECK(b.createModuleSnapshot(missing) == nullptr);

    // "None" handles are refused, never dereferenced.
    b.closeSnapshot(nullptr);
    b.closeProcess(nullptr);
    platform::ProcessEntry processEntry;
    platform::ModuleEntry moduleEntry;
    CHECK(!b.processFirst(nullptr, processEntry));
    CHECK(!b.processNext(nullptr, processEntry));
    CHECK(!b.moduleFirst(nullptr, moduleEntry));
    CHECK(!b.moduleNext(nullptr, moduleEntry));
    unsigned char buffer[8];
    CHECK(!b.readProcessMemory(nullptr, addressOf(knownBytes), buffer, sizeof(buffer)));
}

void testArchitecture()
{
#if defined(__x86_64__) || defined(_M_X64)
    CHECK(platform::backend().processorArchitecture() == platform::ArchitectureAmd64);
#elif defined(__aarch64__) || defined(_M_ARM64)
    CHECK(platform::backend().processorArchitecture() == platform::ArchitectureArm64);
#endif
#ifdef _WIN32
    // The system's own account of its processor, whatever this build is: a 32-bit process under
    // WOW64 finds the native one in PROCESSOR_ARCHITEW6432.
    const char* native = std::getenv("PROCESSOR_ARCHITEW6432");
    if (!native || !*native)
        native = std::getenv("PROCESSOR_ARCHITECTURE");
    CHECK(native != nullptr);
    if (native) {
        const struct
        {
            const char* name;
            platform::ProcessorArchitecture architecture;
        } names[] = {{"AMD64", platform::ArchitectureAmd64},
                     {"x86", platform::ArchitectureIntel},
                     {"ARM64", platform::ArchitectureArm64},
                     {"IA64", platform::ArchitectureIa64}};
        bool known = false;
        for (const auto& n : names) {
            if (_stricmp(native, n.name) == 0) {
                known = true;
                CHECK(platform::backend().processorArchitecture() == n.architecture);
            }
        }
        CHECK(known);
    }
#endif
}

// Nothing here is signed by a publisher: neither this unsigned test nor a file that is not there
// may pass, for any identity.
void testCodeSignature(const std::string& ownPath)
{
    auto& b = platform::backend();
    const platform::Publisher someone{u"Velmora",
                                      "-----BEGIN PUBLIC KEY-----\n"
                                      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEGKJaoXqTWTAZ9VPLAtZzodBI1DQT\n"
                                      "G1NKTzECMNS9RSqQPp/Pe5Ej5VbtYxrfg9Dnxcv6ELnEIdEaJERQG8taKg==\n"
                                      "-----END PUBLIC KEY-----\n",
                                      "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
    CHECK(!b.verifyCodeSignature(widen(ownPath), someone));
    CHECK(!b.verifyCodeSignature(widen(ownPath + ".missing"), someone));
    CHECK(!b.verifyCodeSignature(u"", someone));
    CHECK(!b.verifyCodeSignature(widen(ownPath), platform::Publisher{}));

#ifdef _WIN32
    // The build signs a copy of this test as "Velmora Test Publisher": it passes for that publisher
    // and its key only, and not once a byte of it has changed. A second certificate of the same
    // authority under the same name, for another key, passes for no one of ours. (Wine does not
    // insist on a trusted root; on Windows the build's test CA must be trusted for the first check
    // to pass.)
    const std::string folder = ownPath.substr(0, ownPath.find_last_of("\\/") + 1);
    const std::u16string signedCopy = widen(folder + "signed.exe");
    const std::u16string impostor = widen(folder + "impostor.exe");
    const std::u16string name = u"Velmora Test Publisher";
    const std::string key = TEST_PUBLISHER_KEY_SHA256;
    CHECK(key.size() == 64);
    const platform::Publisher publisher{name, "", key};
    CHECK(b.verifyCodeSignature(signedCopy, publisher));
    CHECK(!b.verifyCodeSignature(signedCopy, {u"Velmora", "", key}));
    CHECK(!b.verifyCodeSignature(signedCopy, {name + u" Ltd", "", key}));
    // The name alone is no publisher.
    CHECK(!b.verifyCodeSignature(signedCopy, {name, "", ""}));
    std::string otherKey = key;
    otherKey[0] = otherKey[0] == '0' ? '1' : '0';
    CHECK(!b.verifyCodeSignature(signedCopy, {name, "", otherKey}));
    CHECK(!b.verifyCodeSignature(impostor, publisher));

    const std::string tampered = folder + "tampered.exe";
    std::vector<char> bytes;
    if (FILE* in = std::fopen((folder + "signed.exe").c_str(), "rb")) {
        char chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(in);
    }
    CHECK(bytes.size() > 4096);
    if (bytes.size() > 4096) {
        bytes[bytes.size() / 3] ^= 0x20; // inside the code, far from the signature at the end
        FILE* out = std::fopen(tampered.c_str(), "wb");
        CHECK(out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size());
        if (out)
            std::fclose(out);
        CHECK(!b.verifyCodeSignature(widen(tampered), publisher));
        std::remove(tampered.c_str());
    }
#endif
}

// --- Renames: the system's own, in one step, and never over a file that is there. ---

// A folder of this run's own, so that two runs at once (native and under wine, or two wine runs of
// one executable) never rename each other's files; removed with what is in it.
class RenameFolder
{
public:
    RenameFolder()
    {
#ifdef _WIN32
        wchar_t temp[MAX_PATH];
        const DWORD length = GetTempPathW(MAX_PATH, temp);
        if (length == 0 || length >= MAX_PATH)
            return;
        // CreateDirectoryW makes the name this run's alone; a name already taken is passed over.
        for (unsigned n = 0; n < 1000 && path.empty(); ++n) {
            const std::wstring name = std::wstring(temp) + L"velmora-rename-" +
                                      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n);
            if (CreateDirectoryW(name.c_str(), nullptr))
                path.assign(name.begin(), name.end());
            else if (GetLastError() != ERROR_ALREADY_EXISTS)
                return;
        }
#else
        char pattern[] = "/tmp/conformance-rename.XXXXXX";
        if (mkdtemp(pattern))
            path = widen(pattern);
#endif
    }
    ~RenameFolder()
    {
        if (path.empty())
            return;
        for (const char16_t* name : {u"from", u"to", u"free"})
            removeFile(file(name));
#ifdef _WIN32
        RemoveDirectoryW(reinterpret_cast<const wchar_t*>(path.c_str()));
#else
        rmdir(platform::toUtf8(path).c_str());
#endif
    }

    std::u16string file(const std::u16string& name) const
    {
#ifdef _WIN32
        return path + u"\\" + name;
#else
        return path + u"/" + name;
#endif
    }

    static FILE* openFile(const std::u16string& file, const char* mode)
    {
#ifdef _WIN32
        const std::wstring wideMode(mode, mode + std::strlen(mode));
        return _wfopen(reinterpret_cast<const wchar_t*>(file.c_str()), wideMode.c_str());
#else
        return std::fopen(platform::toUtf8(file).c_str(), mode);
#endif
    }

    static void removeFile(const std::u16string& file)
    {
#ifdef _WIN32
        DeleteFileW(reinterpret_cast<const wchar_t*>(file.c_str()));
#else
        unlink(platform::toUtf8(file).c_str());
#endif
    }

    std::u16string path;
};

bool writeContent(const std::u16string& file, const std::string& content)
{
    FILE* out = RenameFolder::openFile(file, "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    return std::fclose(out) == 0 && written;
}

// The file's bytes, or "(missing)" when there is no such file to open.
std::string contentOf(const std::u16string& file)
{
    FILE* in = RenameFolder::openFile(file, "rb");
    if (!in)
        return "(missing)";
    std::string content;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        content.append(chunk, n);
    std::fclose(in);
    return content;
}

// The updater's hand-over relies on both halves: the new program takes a free name whole, and an old
// one still under that name is never overwritten by it.
void testRenameFile()
{
    RenameFolder folder;
    CHECK(!folder.path.empty());
    if (folder.path.empty())
        return;
    const std::u16string from = folder.file(u"from");
    const std::u16string to = folder.file(u"to");
    const std::u16string freeName = folder.file(u"free");
    CHECK(writeContent(from, "new program"));
    CHECK(writeContent(to, "old program"));

    CHECK(platform::renameFile(from, to) != 0);
    CHECK(contentOf(from) == "new program");
    CHECK(contentOf(to) == "old program");

    CHECK(platform::renameFile(from, freeName) == 0);
    CHECK(contentOf(from) == "(missing)");
    CHECK(contentOf(freeName) == "new program");
    CHECK(contentOf(to) == "old program");
}

// --- Steam and the start-up registration, checked against what the system itself stores. ---

#ifdef _WIN32

const wchar_t* const steamKey = L"Software\\Valve\\Steam";
const wchar_t* const runKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

bool keyExists(const wchar_t* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A value as the registry holds it, to put back what a user's machine had before the test.
struct RegistryValue
{
    bool present = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// The bytes exactly as stored (RegGetValue would add a missing null).
RegistryValue saveValue(const wchar_t* path, const wchar_t* name)
{
    RegistryValue saved;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return saved;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
        saved.data.resize(size);
        saved.present = RegQueryValueExW(key, name, nullptr, &saved.type, saved.data.data(), &size) == ERROR_SUCCESS;
        saved.data.resize(size);
    }
    RegCloseKey(key);
    return saved;
}

bool putValue(const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool putText(const wchar_t* path, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ)
{
    return putValue(path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool dropValue(const wchar_t* path, const wchar_t* name)
{
    const LONG result = RegDeleteKeyValueW(HKEY_CURRENT_USER, path, name);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

void restoreValue(const wchar_t* path, const wchar_t* name, const RegistryValue& saved)
{
    if (saved.present)
        putValue(path, name, saved.type, saved.data.data(), static_cast<DWORD>(saved.data.size()));
    else
        dropValue(path, name);
}

// The Run value as the registry holds it: its type and its text, which must end in a null.
bool runValue(DWORD& type, std::u16string& text)
{
    const RegistryValue value = saveValue(runKey, L"Velmora");
    if (!value.present)
        return false;
    type = value.type;
    text.clear();
    const std::size_t units = value.data.size() / 2;
    for (std::size_t i = 0; i < units; ++i)
        text.push_back(static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8)));
    if (text.empty() || text.back() != u'\0')
        return false;
    text.pop_back();
    return true;
}

void testSteamPath()
{
    platform::Backend& b = platform::backend();
    const bool valveExisted = keyExists(L"Software\\Valve");
    const bool steamExisted = keyExists(steamKey);
    const RegistryValue saved = saveValue(steamKey, L"SteamExe");
    if (!steamExisted)
        CHECK(b.steamExecutable().empty());

    // What the client records, as it records it.
    CHECK(putText(steamKey, L"SteamExe", L"c:/program files (x86)/steam/steam.exe"));
    CHECK(b.steamExecutable() == u"c:/program files (x86)/steam/steam.exe");
    CHECK(putText(steamKey, L"SteamExe", L"D:\\Games\\Steam\u00e9\\steam.exe"));
    CHECK(b.steamExecutable() == u"D:\\Games\\Steam\u00e9\\steam.exe");
    // Stored without its closing null, or with text after one: the text up to the first null.
    const wchar_t unterminated[] = L"C:\\Steam\\steam.exe";
    CHECK(putValue(steamKey, L"SteamExe", REG_SZ, unterminated, sizeof(unterminated) - sizeof(wchar_t)));
    CHECK(b.steamExecutable() == u"C:\\Steam\\steam.exe");
    const wchar_t inner[] = L"C:\\Steam\\steam.exe\0-junk";
    CHECK(putValue(steamKey, L"SteamExe", REG_SZ, inner, sizeof(inner)));
    CHECK(b.steamExecutable() == u"C:\\Steam\\steam.exe");
    // An expandable string is taken as stored.
    CHECK(putText(steamKey, L"SteamExe", L"%ProgramFiles%\\Steam\\steam.exe", REG_EXPAND_SZ));
    CHECK(b.steamExecutable() == u"%ProgramFiles%\\Steam\\steam.exe");

    // No text, an empty value, no value, no key: nothing.
    const DWORD number = 1;
    CHECK(putValue(steamKey, L"SteamExe", REG_DWORD, &number, sizeof(number)));
    CHECK(b.steamExecutable().empty());
    CHECK(putText(steamKey, L"SteamExe", L""));
    CHECK(b.steamExecutable().empty());
    CHECK(dropValue(steamKey, L"SteamExe"));
    CHECK(keyExists(steamKey));
    CHECK(b.steamExecutable().empty());

    restoreValue(steamKey, L"SteamExe", saved);
    if (!steamExisted) {
        CHECK(RegDeleteKeyW(HKEY_CURRENT_USER, steamKey) == ERROR_SUCCESS);
        CHECK(b.steamExecutable().empty());
        if (!valveExisted)
            RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Valve");
    }
}

void testStartupRegistration()
{
    platform::Backend& b = platform::backend();
    const RegistryValue saved = saveValue(runKey, L"Velmora");

    CHECK(b.startupLocation() == u"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Velmora");
    // The native path in quotes, so that a path with spaces names one file.
    const std::u16string entry = b.startupEntry(u"C:\\Program Files\\Velmora\\Velmora.exe");
    CHECK(entry == u"\"C:\\Program Files\\Velmora\\Velmora.exe\"");
    const std::u16string moved = b.startupEntry(u"D:\\Zo\u00eb\\Velmora.exe");
    CHECK(moved == u"\"D:\\Zo\u00eb\\Velmora.exe\"");

    // None there: none read, and removing none is no failure.
    CHECK(b.removeStartupEntry());
    CHECK(!b.startupRegistered());
    std::u16string read = u"untouched";
    CHECK(!b.readStartupEntry(read) && read == u"untouched");
    CHECK(b.removeStartupEntry());

    // Written, read back, changed: a string value named "Velmora" under the Run key.
    DWORD type = 0;
    std::u16string stored;
    CHECK(b.writeStartupEntry(entry));
    CHECK(b.startupRegistered());
    CHECK(b.readStartupEntry(read) && read == entry);
    CHECK(runValue(type, stored) && type == REG_SZ && stored == entry);
    CHECK(b.writeStartupEntry(moved));
    CHECK(b.readStartupEntry(read) && read == moved);
    CHECK(runValue(type, stored) && type == REG_SZ && stored == moved);

    // A command line cut short by a null is refused, and the value stays as it was.
    CHECK(!b.writeStartupEntry(std::u16string(u"\"C:\\a.exe\"\0\"C:\\b.exe\"", 22)));
    CHECK(runValue(type, stored) && stored == moved);

    // Someone else's value of another kind is there but holds no command line; it is replaced.
    const DWORD number = 7;
    CHECK(putValue(runKey, L"Velmora", REG_DWORD, &number, sizeof(number)));
    CHECK(b.startupRegistered());
    read = u"untouched";
    CHECK(!b.readStartupEntry(read) && read == u"untouched");
    CHECK(b.writeStartupEntry(entry));
    CHECK(runValue(type, stored) && type == REG_SZ && stored == entry);

    // Removed, whatever it held.
    CHECK(b.removeStartupEntry());
    CHECK(!b.startupRegistered());
    CHECK(!runValue(type, stored));
    CHECK(putText(runKey, L"Velmora", L"\"C:\\Elsewhere\\Velmora.exe\"", REG_EXPAND_SZ));
    CHECK(b.readStartupEntry(read) && read == u"\"C:\\Elsewhere\\Velmora.exe\"");
    CHECK(b.removeStartupEntry());
    CHECK(!b.startupRegistered());
    // The key itself stays: other programs' values live there.
    CHECK(keyExists(runKey));

    restoreValue(runKey, L"Velmora", saved);
}

#else

// A private folder for the launcher and the autostart entry; the environment is put back after.
class Scratch
{
public:
    Scratch()
    {
        char pattern[] = "/tmp/conformance.XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
    }
    ~Scratch()
    {
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            if (unlink(it->c_str()) != 0)
                rmdir(it->c_str());
        if (!path.empty())
            rmdir(path.c_str());
    }
    // Remembered for removal, deepest last.
    std::string add(const std::string& name)
    {
        created.push_back(path + "/" + name);
        return created.back();
    }

    std::string path;

private:
    std::vector<std::string> created;
};

class SavedVariable
{
public:
    explicit SavedVariable(const char* name) : name(name)
    {
        const char* value = std::getenv(name);
        present = value != nullptr;
        if (value)
            saved = value;
    }
    ~SavedVariable()
    {
        if (present)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    bool present = false;
    std::string saved;
};

bool writeFile(const std::string& path, const std::string& bytes, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

bool readFile(const std::string& path, std::string& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return n == 0;
}

void testSteamPath()
{
    platform::Backend& b = platform::backend();
    SavedVariable savedPath("PATH");
    Scratch scratch;
    CHECK(!scratch.path.empty());
    const std::string none = scratch.add("none");
    const std::string notRunnable = scratch.add("notrunnable");
    const std::string folder = scratch.add("folder");
    const std::string runnable = scratch.add("run nable");
    for (const std::string& dir : {none, notRunnable, folder, runnable})
        CHECK(mkdir(dir.c_str(), 0755) == 0);
    CHECK(writeFile(scratch.add("notrunnable/steam"), "#!/bin/sh\n", 0644));
    CHECK(mkdir(scratch.add("folder/steam").c_str(), 0755) == 0);
    CHECK(writeFile(scratch.add("run nable/steam"), "#!/bin/sh\n", 0755));

    unsetenv("PATH");
    CHECK(b.steamExecutable().empty());
    setenv("PATH", (none + ":" + notRunnable + ":" + folder).c_str(), 1);
    CHECK(b.steamExecutable().empty());
    // The first runnable file on PATH, by the folder's name as given (a trailing slash aside).
    setenv("PATH", (none + ":" + notRunnable + ":" + folder + "::" + runnable + "/:/usr/bin").c_str(), 1);
    CHECK(b.steamExecutable() == widen(runnable + "/steam"));
    // A relative folder is never searched, not even the working folder.
    char previous[4096];
    CHECK(getcwd(previous, sizeof previous) != nullptr);
    CHECK(chdir(scratch.path.c_str()) == 0);
    setenv("PATH", ":.:run nable:notrunnable", 1);
    CHECK(b.steamExecutable().empty());
    CHECK(chdir(previous) == 0);
}

void testStartupRegistration()
{
    platform::Backend& b = platform::backend();
    SavedVariable savedConfig("XDG_CONFIG_HOME");
    SavedVariable savedHome("HOME");
    Scratch scratch;
    CHECK(!scratch.path.empty());
    const std::string config = scratch.add("config");
    const std::string folder = scratch.add("config/autostart");
    const std::string file = scratch.add("config/autostart/Velmora.desktop");
    setenv("XDG_CONFIG_HOME", (config + "/").c_str(), 1);
    setenv("HOME", "/nonexistent", 1);
    CHECK(b.startupLocation() == widen(file));

    // A desktop entry that runs exactly the file, and nothing the path holds makes a line of its own.
    const std::u16string entry = b.startupEntry(u"/opt/Velmora Games/velmora");
    CHECK(entry == u"[Desktop Entry]\nType=Application\nName=Velmora\nComment=Drive the Dota 2 lobby from your phone\n"
                   u"Exec=\"/opt/Velmora Games/velmora\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    const std::u16string moved = b.startupEntry(u"/home/zo\u00eb/$x`y`/a\"b\\c%f\nInjected=1");
    CHECK(moved.find(u"\nExec=\"/home/zo\u00eb/\\\\$x\\\\`y\\\\`/a\\\\\"b\\\\\\\\c%%f\\nInjected=1\"\n") !=
          std::u16string::npos);
    CHECK(moved.find(u"\nInjected") == std::u16string::npos);

    // None there: none read, and removing none is no failure.
    CHECK(b.removeStartupEntry());
    CHECK(!b.startupRegistered());
    std::u16string read = u"untouched";
    CHECK(!b.readStartupEntry(read) && read == u"untouched");

    // Written (the folders made on the way), read back, changed: the file holds the entry as UTF-8.
    std::string bytes;
    CHECK(b.writeStartupEntry(entry));
    CHECK(b.startupRegistered());
    CHECK(b.readStartupEntry(read) && read == entry);
    CHECK(readFile(file, bytes) && bytes == platform::toUtf8(entry));
    struct stat info;
    CHECK(stat(folder.c_str(), &info) == 0 && (info.st_mode & 0777) == 0700);
    CHECK(b.writeStartupEntry(moved));
    CHECK(b.readStartupEntry(read) && read == moved);
    CHECK(readFile(file, bytes) && bytes == platform::toUtf8(moved));
    // Nothing is left beside it.
    std::size_t entries = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ++entries;
        closedir(dir);
    }
    CHECK(entries == 1);

    // Someone else's entry that is no text is there, reads as nothing, and is replaced.
    CHECK(writeFile(file, "[Desktop Entry]\nExec=\xff\xfe\n", 0644));
    CHECK(b.startupRegistered());
    read = u"untouched";
    CHECK(!b.readStartupEntry(read) && read == u"untouched");
    CHECK(b.writeStartupEntry(entry));
    CHECK(readFile(file, bytes) && bytes == platform::toUtf8(entry));

    // Removed, whatever it was; a pipe put there is no hang.
    CHECK(b.removeStartupEntry());
    CHECK(!b.startupRegistered());
    CHECK(access(file.c_str(), F_OK) != 0);
    CHECK(mkfifo(file.c_str(), 0600) == 0);
    CHECK(b.startupRegistered());
    CHECK(!b.readStartupEntry(read));
    CHECK(b.removeStartupEntry());
    CHECK(!b.startupRegistered());

    // A relative XDG_CONFIG_HOME is ignored for ~/.config.
    setenv("XDG_CONFIG_HOME", "config", 1);
    setenv("HOME", scratch.path.c_str(), 1);
    scratch.add(".config");
    scratch.add(".config/autostart");
    const std::string homeFile = scratch.add(".config/autostart/Velmora.desktop");
    CHECK(b.startupLocation() == widen(homeFile));
    CHECK(b.writeStartupEntry(entry));
    CHECK(readFile(homeFile, bytes) && bytes == platform::toUtf8(entry));
    CHECK(b.removeStartupEntry());
    CHECK(!b.startupRegistered());

    // A file where the folder belongs: the write fails and says so.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    CHECK(rmdir(folder.c_str()) == 0);
    CHECK(writeFile(folder, "", 0644));
    CHECK(!b.writeStartupEntry(entry));
    CHECK(!b.startupRegistered());
    CHECK(unlink(folder.c_str()) == 0);
    CHECK(mkdir(folder.c_str(), 0700) == 0);
}

#endif

#ifdef _WIN32

// Windows fails a module snapshot with ERROR_BAD_LENGTH while the process loads or unloads a module;
// wine never does (it walks the loader's list at once). So the backend's import of
// CreateToolhelp32Snapshot is pointed at a stand-in that fails a given number of module snapshots
// with a given error before it passes the call on.
namespace changingModules {

int failures = 0;
int calls = 0;
DWORD error = ERROR_BAD_LENGTH;
HANDLE(WINAPI* real)(DWORD, DWORD) = nullptr;

HANDLE WINAPI standIn(DWORD flags, DWORD processId)
{
    if (flags & TH32CS_SNAPMODULE) {
        ++calls;
        if (failures > 0) {
            --failures;
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    return real(flags, processId);
}

bool redirect(HANDLE(WINAPI* to)(DWORD, DWORD))
{
    void* slot = reinterpret_cast<void*>(&__imp_CreateToolhelp32Snapshot);
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection))
        return false;
    __imp_CreateToolhelp32Snapshot = to;
    VirtualProtect(slot, sizeof(void*), protection, &protection);
    return true;
}

} // namespace changingModules

void testModuleListChanging()
{
    using namespace changingModules;
    platform::Backend& b = platform::backend();
    const std::uint32_t self = ownProcessId();
    real = __imp_CreateToolhelp32Snapshot;
    CHECK(redirect(&standIn));

    // Changing on two tries: the third, at once, lists the modules.
    failures = 2;
    calls = 0;
    error = ERROR_BAD_LENGTH;
    CHECK(!moduleSnapshot(self).empty());
    CHECK(calls == 3);
    // Still changing after five tries: the snapshot fails, as any other failure does.
    failures = 100;
    calls = 0;
    CHECK(b.createModuleSnapshot(self) == nullptr);
    CHECK(calls == 5);
    // Any other error is final at once.
    failures = 1;
    calls = 0;
    error = ERROR_ACCESS_DENIED;
    CHECK(b.createModuleSnapshot(self) == nullptr);
    CHECK(calls == 1);

    failures = 0;
    CHECK(redirect(real));
    calls = 0;
    CHECK(!moduleSnapshot(self).empty());
    CHECK(calls == 0);
}

#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return childMain();
#ifndef _WIN32
    if (argc > 1 && std::strcmp(argv[1], "--type-and-exit") == 0)
        return typeAndExitMain();
#endif
    // Windows and input need a display: run apart, under Xvfb.
    if (argc > 1 && std::strcmp(argv[1], "--input") == 0) {
#ifndef _WIN32
        testDisplayRetry();
        // Before this process binds any keycode of its own.
        testKeymapRestoredAtExit(ownExecutablePath());
#endif
        testWindowsAndInput();
        return verdict();
    }

    const std::string ownPath = ownExecutablePath();
    CHECK(!ownPath.empty());
    const std::u16string ownName = widen(fileNameOf(ownPath));
    std::printf("backend under test: %s as %s\n",
#ifdef _WIN32
                "win32",
#else
                "linux",
#endif
                narrow(ownName).c_str());

    testProcessSnapshot(ownName);
    testOwnModules(ownName);
    testOwnMemory();
    testChild(ownPath);
#ifndef _WIN32
    testSnapshotWhileProcessesEnd(ownName);
#endif
    testRefusals();
#ifdef _WIN32
    testModuleListChanging();
#endif
    testArchitecture();
    testCodeSignature(ownPath);
    testRenameFile();
    testSteamPath();
    testStartupRegistration();
#ifndef _WIN32
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        testWithoutDisplay();
#endif

    if (!protectionEnforced())
        std::printf("wine: page protection is not enforced on reads here; the no-access reads were not checked\n");

    return verdict();
}
