// The window and input side of the Linux backend: Xlib for windows, XTest for input.
//
// Windows' notions map onto X as follows: a top-level window is a child of the root (or, under a
// window manager, the client window inside its frame); "in front" is the keyboard focus (or the
// manager's _NET_ACTIVE_WINDOW); a minimized window is an unmapped one, whose client area reads
// empty as on Windows.
#include "linuxbackend.h"
#include "text.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

namespace {

Window toWindow(WindowHandle handle)
{
    return static_cast<Window>(reinterpret_cast<std::uintptr_t>(handle));
}

WindowHandle toHandle(Window window)
{
    return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(window));
}

// The keysym that types a character, 0 for characters nothing types.
KeySym keysymForCharacter(char32_t c)
{
    switch (c) {
    case '\r':
    case '\n':
        return XK_Return;
    case '\t':
        return XK_Tab;
    case '\b':
        return XK_BackSpace;
    case 0x1B:
        return XK_Escape;
    default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF)
        return 0;
    if (c < 0x100)
        return c; // Latin-1 keysyms are the code points
    return 0x01000000 | c;
}

KeySym keysymForVirtualKey(std::uint16_t vk)
{
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= 0x70 && vk <= 0x7B)
        return XK_F1 + (vk - 0x70);
    switch (vk) {
    case 0x08:
        return XK_BackSpace;
    case 0x09:
        return XK_Tab;
    case 0x0D:
        return XK_Return;
    case 0x10:
    case 0xA0:
        return XK_Shift_L;
    case 0xA1:
        return XK_Shift_R;
    case 0x11:
    case 0xA2:
        return XK_Control_L;
    case 0xA3:
        return XK_Control_R;
    case 0x12:
    case 0xA4:
        return XK_Alt_L;
    case 0xA5:
        return XK_Alt_R;
    case 0x1B:
        return XK_Escape;
    case 0x20:
        return XK_space;
    case 0x25:
        return XK_Left;
    case 0x26:
        return XK_Up;
    case 0x27:
        return XK_Right;
    case 0x28:
        return XK_Down;
    case 0x2E:
        return XK_Delete;
    default:
        return 0;
    }
}

// The US layout's set-1 scan codes, as MapVirtualKey gives them there.
std::uint16_t scanCodeForVirtualKey(std::uint16_t vk)
{
    static const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const std::uint16_t rowStart[] = {0x10, 0x1E, 0x2C};
    if (vk >= 'A' && vk <= 'Z') {
        for (int r = 0; r < 3; ++r)
            for (int i = 0; rows[r][i]; ++i)
                if (rows[r][i] == vk)
                    return static_cast<std::uint16_t>(rowStart[r] + i);
    }
    if (vk >= '1' && vk <= '9')
        return static_cast<std::uint16_t>(0x02 + (vk - '1'));
    if (vk >= 0x70 && vk <= 0x79)
        return static_cast<std::uint16_t>(0x3B + (vk - 0x70));
    switch (vk) {
    case '0':
        return 0x0B;
    case 0x08:
        return 0x0E;
    case 0x09:
        return 0x0F;
    case 0x0D:
        return 0x1C;
    case 0x10:
    case 0xA0:
        return 0x2A;
    case 0xA1:
        return 0x36;
    case 0x11:
    case 0xA2:
    case 0xA3:
        return 0x1D;
    case 0x12:
    case 0xA4:
    case 0xA5:
        return 0x38;
    case 0x1B:
        return 0x01;
    case 0x20:
        return 0x39;
    case 0x7A:
        return 0x57;
    case 0x7B:
        return 0x58;
    default:
        return 0;
    }
}

// --- The connection ---

// Xlib's error handler is process-wide. Ours records the errors of our own connection, so a window
// that vanished between two calls is a failed call, never the end of the program.
Display* ownDisplay = nullptr;
int lastErrorCode = 0;
XErrorHandler previousErrorHandler = nullptr;

int recordError(Display* display, XErrorEvent* error)
{
    if (display == ownDisplay) {
        lastErrorCode = error->error_code;
        return 0;
    }
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

// A character key that is down, to be released by its up record.
struct HeldKey
{
    KeyCode keycode = 0;
    bool shift = false;
};

// How long a spare keycode stays bound to a character after its last use: the receiver looks the
// character up when it reads the key event, which may be a while after it was sent.
constexpr std::chrono::milliseconds BindingLife{2000};

// What became of a character the keymap lacks.
enum class Spare
{
    Bound,   // a spare keycode types it now
    Busy,    // every spare of ours is still in use: try again later
    Lacking, // there is no spare to type it with
};

class X11
{
public:
    std::mutex lock;

    ~X11()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            closing = true;
        }
        wake.notify_all();
        if (releaser.joinable())
            releaser.join();
        // Leave the user's keymap as it was found.
        if (connection)
            releaseSpares(true);
    }

    // Opened on first use, and tried again at every later use until it opens (a display that was
    // not up yet, a server restarted); without a display every operation fails.
    Display* display()
    {
        if (!connection) {
            Display* d = XOpenDisplay(nullptr);
            if (d) {
                ownDisplay = d;
                begin();
                int event = 0, error = 0, major = 0, minor = 0;
                xtest = XTestQueryExtension(d, &event, &error, &major, &minor) == True;
                int randrMajor = 0, randrMinor = 0;
                randrMonitors = XRRQueryExtension(d, &event, &error) && XRRQueryVersion(d, &randrMajor, &randrMinor) &&
                                (randrMajor > 1 || (randrMajor == 1 && randrMinor >= 5));
                xinerama = XineramaQueryExtension(d, &event, &error) == True;
                connection = d;
            }
        }
        if (connection)
            releaseSpares(false);
        return connection;
    }

    // Clears the recorded error; check() then waits for the server and tells whether any arrived.
    // The handler is put back first in case another part of the process replaced it.
    void begin()
    {
        const XErrorHandler current = XSetErrorHandler(recordError);
        if (current != recordError)
            previousErrorHandler = current;
        lastErrorCode = 0;
    }
    bool check()
    {
        XSync(connection, False);
        return lastErrorCode == 0;
    }

    Window root() { return DefaultRootWindow(connection); }
    bool hasXTest() const { return xtest; }

    Atom atom(const char* name) { return XInternAtom(connection, name, False); }

    // A window's title: _NET_WM_NAME in UTF-8, else WM_NAME.
    bool title(Window window, std::string& text)
    {
        begin();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(connection, window, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type,
                               &format, &count, &after, &data) == Success &&
            data && type != None && format == 8) {
            text.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
            return true;
        }
        if (data)
            XFree(data);
        XTextProperty property{};
        if (!XGetWMName(connection, window, &property) || !property.value)
            return false;
        char** list = nullptr;
        int items = 0;
        bool ok = false;
        if (Xutf8TextPropertyToTextList(connection, &property, &list, &items) >= Success && list && items > 0) {
            text = list[0];
            ok = true;
        }
        if (list)
            XFreeStringList(list);
        XFree(property.value);
        return ok;
    }

    std::vector<Window> children(Window window)
    {
        std::vector<Window> result;
        Window rootReturn = 0, parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        begin();
        if (XQueryTree(connection, window, &rootReturn, &parent, &list, &count) && list)
            result.assign(list, list + count);
        if (list)
            XFree(list);
        return result;
    }

    Window parentOf(Window window)
    {
        Window rootReturn = 0, parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        begin();
        const Status ok = XQueryTree(connection, window, &rootReturn, &parent, &list, &count);
        if (list)
            XFree(list);
        return ok ? parent : None;
    }

    bool attributes(Window window, XWindowAttributes& attributes)
    {
        if (!window)
            return false;
        begin();
        return XGetWindowAttributes(connection, window, &attributes) != 0 && lastErrorCode == 0;
    }

    // A window manager that follows the EWMH announces itself on the root window.
    bool windowManager()
    {
        Window check = None;
        if (!windowProperty(root(), atom("_NET_SUPPORTING_WM_CHECK"), check) || check == None)
            return false;
        XWindowAttributes ignored;
        return attributes(check, ignored);
    }

    bool windowProperty(Window window, Atom property, Window& value)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        begin();
        const bool ok = XGetWindowProperty(connection, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                           &after, &data) == Success &&
                        data && type == XA_WINDOW && format == 32 && count == 1;
        if (ok)
            value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return ok;
    }

    // The monitors in screen coordinates: RandR's (1.5), else the Xinerama screens, else the X screen.
    std::vector<Rect> monitors()
    {
        std::vector<Rect> result;
        begin();
        if (randrMonitors) {
            int count = 0;
            XRRMonitorInfo* list = XRRGetMonitors(connection, root(), True, &count);
            for (int i = 0; list && i < count; ++i)
                result.push_back(Rect{list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height});
            if (list)
                XRRFreeMonitors(list);
        }
        if (result.empty() && xinerama && XineramaIsActive(connection)) {
            int count = 0;
            XineramaScreenInfo* list = XineramaQueryScreens(connection, &count);
            for (int i = 0; list && i < count; ++i)
                result.push_back(
                    Rect{list[i].x_org, list[i].y_org, list[i].x_org + list[i].width, list[i].y_org + list[i].height});
            if (list)
                XFree(list);
        }
        if (result.empty()) {
            const int screen = DefaultScreen(connection);
            result.push_back(Rect{0, 0, DisplayWidth(connection, screen), DisplayHeight(connection, screen)});
        }
        return result;
    }

    // --- Keyboard ---

    // The server's current core keymap, fetched once per input call.
    bool loadKeymap()
    {
        XDisplayKeycodes(connection, &minKeycode, &maxKeycode);
        KeySym* syms =
            XGetKeyboardMapping(connection, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
        if (!syms)
            return false;
        keymap.assign(syms, syms + (maxKeycode - minKeycode + 1) * perKeycode);
        XFree(syms);
        if (!sparesFound) {
            // Keycodes without any symbol are free to bind; remembered once, since we bind them later.
            sparesFound = true;
            for (int k = maxKeycode; k >= minKeycode; --k) {
                bool empty = true;
                for (int i = 0; i < perKeycode && empty; ++i)
                    empty = keymap[(k - minKeycode) * perKeycode + i] == NoSymbol;
                if (empty)
                    spares.push_back(static_cast<KeyCode>(k));
            }
        }
        return true;
    }

    KeySym keymapAt(int keycode, int index) const
    {
        if (keycode < minKeycode || keycode > maxKeycode || index >= perKeycode)
            return NoSymbol;
        return keymap[(keycode - minKeycode) * perKeycode + index];
    }

    // The key that types `keysym` in the first group, and whether it needs Shift.
    bool findKey(KeySym keysym, HeldKey& key)
    {
        for (int index = 0; index < 2; ++index)
            for (int k = minKeycode; k <= maxKeycode; ++k)
                if (keymapAt(k, index) == keysym) {
                    key.keycode = static_cast<KeyCode>(k);
                    key.shift = index == 1;
                    return true;
                }
        return false;
    }

    // A character the keymap lacks is typed by binding a spare keycode to it for the moment: a free
    // one, or else the one of ours used longest ago. The receiver looks the character up only when it
    // reads the key event, so a keycode is bound again only once its last use is BindingLife old; text
    // with more distinct missing characters than there are spares waits for that (Busy, with `wait`).
    // Another client may bind a spare at any time: each one is checked right before it is bound, with
    // the server grabbed, and a keycode that is no longer empty (or no longer ours) is left alone.
    Spare bindSpare(KeySym keysym, HeldKey& key, std::chrono::milliseconds& wait)
    {
        for (KeyCode spare : spares) {
            if (bound.count(spare) || !emptyInKeymap(spare))
                continue;
            switch (bindIf(spare, NoSymbol, keysym)) {
            case Bind::Done:
                boundNow(spare, keysym, key);
                return Spare::Bound;
            case Bind::Taken:
                continue;
            case Bind::Failed:
                return Spare::Lacking;
            }
        }
        while (!bound.empty()) {
            const auto oldest = std::min_element(bound.begin(), bound.end(), [](const auto& a, const auto& b) {
                return a.second.since < b.second.since;
            });
            const auto reusable = oldest->second.since + BindingLife;
            const auto now = std::chrono::steady_clock::now();
            if (now < reusable) {
                wait = std::chrono::ceil<std::chrono::milliseconds>(reusable - now);
                return Spare::Busy;
            }
            const KeyCode keycode = oldest->first;
            const KeySym ours = oldest->second.keysym;
            switch (bindIf(keycode, ours, keysym)) {
            case Bind::Done:
                boundNow(keycode, keysym, key);
                return Spare::Bound;
            case Bind::Taken:
                // Someone else's now: forget it, untouched.
                bound.erase(keycode);
                continue;
            case Bind::Failed:
                return Spare::Lacking;
            }
        }
        return Spare::Lacking;
    }

    // Unbinds the spare keycodes bound longer than BindingLife ago (all of them with `all`), so the
    // keymap goes back to what it was once typing is over. A keycode that no longer holds our symbol
    // was bound by someone else since and stays as it is.
    void releaseSpares(bool all)
    {
        if (bound.empty())
            return;
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::pair<KeyCode, KeySym>> due;
        for (const auto& b : bound)
            if (all || now - b.second.since >= BindingLife)
                due.emplace_back(b.first, b.second.keysym);
        for (const auto& b : due) {
            bindIf(b.first, b.second, NoSymbol);
            bound.erase(b.first);
        }
    }

    // Binds `keycode` to `keysym` (NoSymbol: unbinds it) if it still holds `expected` alone (NoSymbol:
    // nothing at all). The server is grabbed between the look and the change, so no other client's
    // binding comes in between.
    enum class Bind
    {
        Done,
        Taken, // it holds something else now
        Failed,
    };
    Bind bindIf(KeyCode keycode, KeySym expected, KeySym keysym)
    {
        begin();
        XGrabServer(connection);
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(connection, keycode, 1, &per);
        bool holds = syms && per > 0;
        if (holds && expected != NoSymbol)
            holds = syms[0] == expected;
        for (int i = 0; holds && expected == NoSymbol && i < per; ++i)
            holds = syms[i] == NoSymbol;
        if (syms)
            XFree(syms);
        if (holds) {
            // Both levels, so no case rule turns the character into another symbol.
            std::vector<KeySym> row(static_cast<std::size_t>(per), NoSymbol);
            row[0] = keysym;
            if (per > 1)
                row[1] = keysym;
            XChangeKeyboardMapping(connection, keycode, per, row.data(), 1);
        }
        XUngrabServer(connection);
        if (!check())
            return Bind::Failed;
        return holds ? Bind::Done : Bind::Taken;
    }

    void boundNow(KeyCode keycode, KeySym keysym, HeldKey& key)
    {
        bound[keycode] = Binding{keysym, std::chrono::steady_clock::now()};
        releaseLater();
        loadKeymap();
        key = HeldKey{keycode, false};
    }

    bool emptyInKeymap(KeyCode keycode) const
    {
        for (int i = 0; i < perKeycode; ++i)
            if (keymapAt(keycode, i) != NoSymbol)
                return false;
        return true;
    }

    // The bindings are undone BindingLife after their last use whether or not the program makes
    // another call on the display: a thread of our own wakes for them. Called with `lock` held.
    void releaseLater()
    {
        if (!releaser.joinable())
            releaser = std::thread([this] { releaseLoop(); });
        wake.notify_all();
    }

    void releaseLoop()
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!closing) {
            if (bound.empty()) {
                wake.wait(guard);
                continue;
            }
            auto due = std::chrono::steady_clock::time_point::max();
            for (const auto& b : bound)
                due = std::min(due, b.second.since + BindingLife);
            wake.wait_until(guard, due);
            if (!closing && connection)
                releaseSpares(false);
        }
    }

    // A bound keycode that types again stays bound a while longer.
    void touched(KeyCode keycode)
    {
        const auto it = bound.find(keycode);
        if (it != bound.end())
            it->second.since = std::chrono::steady_clock::now();
    }

    KeyCode shiftKeycode()
    {
        HeldKey shift;
        return findKey(XK_Shift_L, shift) ? shift.keycode : 0;
    }

    // False when the character has to wait for a spare keycode (retryDelay says how long); a
    // character nothing can type is dropped.
    bool characterDown(char32_t c)
    {
        const KeySym keysym = keysymForCharacter(c);
        HeldKey key;
        if (!keysym)
            return true;
        if (!findKey(keysym, key)) {
            std::chrono::milliseconds wait{0};
            switch (bindSpare(keysym, key, wait)) {
            case Spare::Bound:
                break;
            case Spare::Busy:
                retryDelay = std::max<int>(1, static_cast<int>(wait.count()));
                return false;
            case Spare::Lacking:
                return true;
            }
        }
        touched(key.keycode);
        if (key.shift) {
            const KeyCode shift = shiftKeycode();
            if (!shift)
                return true;
            XTestFakeKeyEvent(connection, shift, True, CurrentTime);
        }
        XTestFakeKeyEvent(connection, key.keycode, True, CurrentTime);
        held[c] = key;
        return true;
    }

    void characterUp(char32_t c)
    {
        const auto it = held.find(c);
        if (it == held.end())
            return;
        XTestFakeKeyEvent(connection, it->second.keycode, False, CurrentTime);
        if (it->second.shift)
            XTestFakeKeyEvent(connection, shiftKeycode(), False, CurrentTime);
        held.erase(it);
    }

    // One UTF-16 unit's record; false when it has to be sent again later (characterDown). A surrogate
    // pair arrives as two pairs of records; the character goes out when the low half comes down.
    // Between the halves the text may pause (for the window to come to the front, for a spare key),
    // and an action nested in that pause may type a text of its own, which runs to its end before the
    // first one goes on. So a high half that other records come after is kept aside, the latest on
    // top, and a low half with no high half just before it is the one its paused text sends next.
    bool unicodeRecord(char16_t unit, bool up)
    {
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (!up) {
                setAside();
                pendingHigh = unit;
            }
            return true;
        }
        if (unit >= 0xDC00 && unit < 0xE000) {
            if (!pendingHigh && !up && !pausedHighs.empty()) {
                pendingHigh = pausedHighs.back();
                pausedHighs.pop_back();
            }
            if (!pendingHigh)
                return true; // a lone low half names no character
            const char32_t c = 0x10000 + ((char32_t(pendingHigh) - 0xD800) << 10) + (char32_t(unit) - 0xDC00);
            if (!up)
                return characterDown(c);
            characterUp(c);
            pendingHigh = 0;
            return true;
        }
        setAside();
        if (!up)
            return characterDown(unit);
        characterUp(unit);
        return true;
    }

    void setAside()
    {
        if (!pendingHigh)
            return;
        // Only a text cut off in the middle of a pair leaves one here, and texts nest only so deep.
        if (pausedHighs.size() >= 64)
            pausedHighs.erase(pausedHighs.begin());
        pausedHighs.push_back(pendingHigh);
        pendingHigh = 0;
    }

    // How long the records sendInput held back last have to wait; 0 when it held none back.
    int retryDelay = 0;

    void virtualKeyRecord(std::uint16_t vk, bool up)
    {
        const KeySym keysym = keysymForVirtualKey(vk);
        HeldKey key;
        if (!keysym || !findKey(keysym, key))
            return;
        XTestFakeKeyEvent(connection, key.keycode, up ? False : True, CurrentTime);
    }

private:
    struct Binding
    {
        KeySym keysym = NoSymbol;
        std::chrono::steady_clock::time_point since;
    };

    bool xtest = false;
    bool randrMonitors = false;
    bool xinerama = false;
    Display* connection = nullptr;

    std::thread releaser;
    std::condition_variable wake;
    bool closing = false;

    int minKeycode = 8;
    int maxKeycode = 8;
    int perKeycode = 1;
    std::vector<KeySym> keymap;
    bool sparesFound = false;
    std::vector<KeyCode> spares;
    std::map<KeyCode, Binding> bound;
    std::map<char32_t, HeldKey> held;
    char16_t pendingHigh = 0;
    std::vector<char16_t> pausedHighs;
};

X11& x11()
{
    static X11 instance;
    return instance;
}

// Top-level windows are searched topmost first, and one level down for managers that frame them.
Window findTitled(X11& x, Window parent, const std::string& title, int depth)
{
    const std::vector<Window> list = x.children(parent);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        std::string name;
        if (x.title(*it, name) && name == title)
            return *it;
    }
    if (depth > 0) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const Window found = findTitled(x, *it, title, depth - 1);
            if (found)
                return found;
        }
    }
    return None;
}

} // namespace

WindowHandle LinuxBackend::findWindow(const std::u16string& title)
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    if (!x.display())
        return nullptr;
    return toHandle(findTitled(x, x.root(), toUtf8(title), 1));
}

WindowHandle LinuxBackend::foregroundWindow()
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    Display* d = x.display();
    if (!d)
        return nullptr;
    if (x.windowManager()) {
        Window active = None;
        return x.windowProperty(x.root(), x.atom("_NET_ACTIVE_WINDOW"), active) ? toHandle(active) : nullptr;
    }
    Window focus = None;
    int revert = 0;
    x.begin();
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == x.root())
        return nullptr;
    // The focus may sit on a child; the window in front is its top-level ancestor.
    for (int depth = 0; depth < 64; ++depth) {
        const Window parent = x.parentOf(focus);
        if (parent == None)
            return nullptr;
        if (parent == x.root())
            return toHandle(focus);
        focus = parent;
    }
    return nullptr;
}

bool LinuxBackend::restoreWindow(WindowHandle window)
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    Display* d = x.display();
    XWindowAttributes attributes;
    if (!d || !x.attributes(toWindow(window), attributes))
        return false;
    x.begin();
    XMapRaised(d, toWindow(window));
    return x.check();
}

bool LinuxBackend::setForegroundWindow(WindowHandle window)
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    Display* d = x.display();
    XWindowAttributes attributes;
    if (!d || !x.attributes(toWindow(window), attributes))
        return false;
    if (x.windowManager()) {
        // Under a manager, activation is asked of it (source 2: on the user's behalf).
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = toWindow(window);
        event.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        x.begin();
        XSendEvent(d, x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        return x.check();
    }
    x.begin();
    XRaiseWindow(d, toWindow(window));
    // Refused (BadMatch) while the window is not viewable.
    XSetInputFocus(d, toWindow(window), RevertToParent, CurrentTime);
    return x.check();
}

bool LinuxBackend::windowExists(WindowHandle window)
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    XWindowAttributes attributes;
    return x.display() && x.attributes(toWindow(window), attributes);
}

bool LinuxBackend::desktopRect(Rect& rect)
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    Display* d = x.display();
    if (!d)
        return false;
    const int screen = DefaultScreen(d);
    rect = Rect{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
    return true;
}

// The X screen is the virtual screen: every monitor of the display lies inside it, from its origin.
bool LinuxBackend::virtualScreenRect(Rect& rect)
{
    return desktopRect(rect);
}

bool LinuxBackend::pointOnMonitor(const Point& point)
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    if (!x.display())
        return false;
    for (const Rect& m : x.monitors())
        if (contains(m, point))
            return true;
    return false;
}

bool LinuxBackend::clientRect(WindowHandle window, Rect& rect)
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    XWindowAttributes attributes;
    if (!x.display() || !x.attributes(toWindow(window), attributes))
        return false;
    // A minimized window's client area is empty, as on Windows.
    rect = attributes.map_state == IsViewable ? Rect{0, 0, attributes.width, attributes.height} : Rect{};
    return true;
}

bool LinuxBackend::clientToScreen(WindowHandle window, Point& point)
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    Display* d = x.display();
    if (!d || !window)
        return false;
    int sx = 0, sy = 0;
    Window child = None;
    x.begin();
    if (!XTranslateCoordinates(d, toWindow(window), x.root(), point.x, point.y, &sx, &sy, &child) || lastErrorCode != 0)
        return false;
    point = Point{sx, sy};
    return true;
}

std::size_t LinuxBackend::sendInput(const InputRecord* records, std::size_t count)
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    Display* d = x.display();
    x.retryDelay = 0;
    if (!d || !x.hasXTest() || !records)
        return 0;
    x.begin();
    bool keymapLoaded = false;
    const int screen = DefaultScreen(d);
    const long width = DisplayWidth(d, screen);
    const long height = DisplayHeight(d, screen);
    for (std::size_t i = 0; i < count; ++i) {
        const InputRecord& r = records[i];
        if (r.type == InputRecord::Mouse) {
            if (r.flags & MouseMove) {
                if (r.flags & MouseAbsolute) {
                    // The inverse of the normalization truncated toward zero, so the pixel that was
                    // normalized is the pixel hit. The primary screen and the virtual screen are both
                    // the X screen here.
                    const long px = (static_cast<long>(r.dx) * width + 65534) / 65535;
                    const long py = (static_cast<long>(r.dy) * height + 65534) / 65535;
                    XTestFakeMotionEvent(d, screen, static_cast<int>(px), static_cast<int>(py), CurrentTime);
                } else {
                    XTestFakeRelativeMotionEvent(d, r.dx, r.dy, CurrentTime);
                }
            }
            if (r.flags & MouseLeftDown)
                XTestFakeButtonEvent(d, 1, True, CurrentTime);
            if (r.flags & MouseLeftUp)
                XTestFakeButtonEvent(d, 1, False, CurrentTime);
            continue;
        }
        // The keymap as the server has it now, once per call.
        if (!keymapLoaded && !(keymapLoaded = x.loadKeymap()))
            return 0;
        if (r.flags & KeyUnicode) {
            // A character waiting for a spare keycode holds back the rest of the records.
            if (!x.unicodeRecord(static_cast<char16_t>(r.scan), (r.flags & KeyUp) != 0))
                return x.check() ? i : 0;
        } else {
            x.virtualKeyRecord(r.virtualKey, (r.flags & KeyUp) != 0);
        }
    }
    return x.check() ? count : 0;
}

int LinuxBackend::inputRetryDelay()
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    return x.retryDelay;
}

std::uint16_t LinuxBackend::virtualKeyToScanCode(std::uint16_t virtualKey)
{
    return scanCodeForVirtualKey(virtualKey);
}

int LinuxBackend::logicalDpi()
{
    X11& x = x11();
    std::lock_guard<std::mutex> guard(x.lock);
    Display* d = x.display();
    if (!d)
        return 0;
    // The desktop's scaling lives in the Xft.dpi resource, as toolkits read it; without it X
    // desktops draw at 96.
    const char* resources = XResourceManagerString(d);
    if (resources) {
        const std::string text(resources);
        const std::string key = "Xft.dpi:";
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            if (text.compare(at, key.size(), key) == 0) {
                const std::string value = text.substr(at + key.size(), end - at - key.size());
                char* rest = nullptr;
                const double dpi = std::strtod(value.c_str(), &rest);
                if (rest != value.c_str() && dpi >= 1 && dpi <= 10000)
                    return static_cast<int>(dpi + 0.5);
            }
            at = end + 1;
        }
    }
    return 96;
}

} // namespace platform
