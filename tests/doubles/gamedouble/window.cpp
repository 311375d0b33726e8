#include "window.h"

#include "../buttonpositions.h"
#include "gamedouble.h"

#include "text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace {

constexpr int EventsTimeoutMs = 10000;

std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

// The character a keysym types, 0 for keys that type none.
unsigned long characterOf(KeySym keysym)
{
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        return keysym;
    if ((keysym & 0xFF000000) == 0x01000000)
        return keysym & 0x00FFFFFF;
    return 0;
}

// The keysym of a pressed key, asked of the server at once: input synthesis binds spare keycodes to
// characters the keymap lacks, one after another, faster than Xlib's cached keymap follows.
KeySym keysymOf(Display* display, const XKeyEvent& key)
{
    int perKeycode = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(key.keycode), 1, &perKeycode);
    if (!syms)
        return NoSymbol;
    KeySym keysym = perKeycode > 0 ? syms[0] : NoSymbol;
    if ((key.state & ShiftMask) && perKeycode > 1) {
        if (syms[1] != NoSymbol) {
            keysym = syms[1];
        } else {
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(keysym, &lower, &upper);
            keysym = upper;
        }
    }
    XFree(syms);
    return keysym;
}

// The double only reports errors; a command on a destroyed window must not end it.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

GameWindow::~GameWindow()
{
    if (display)
        XCloseDisplay(display);
}

bool GameWindow::open(const std::string& size, const std::string& at, bool later, std::string& error)
{
    if (!parsePlace(size, at, error))
        return false;
    display = XOpenDisplay(nullptr);
    if (!display) {
        error = "no X display";
        return false;
    }
    XSetErrorHandler(ignoreErrors);
    if (!later)
        window = create(x, y, width, height);
    return true;
}

unsigned long GameWindow::create(int x, int y, int width, int height)
{
    const Window root = DefaultRootWindow(display);
    const Window created =
        XCreateSimpleWindow(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                            BlackPixel(display, DefaultScreen(display)), WhitePixel(display, DefaultScreen(display)));
    const char title[] = "Dota 2";
    XStoreName(display, created, title);
    XChangeProperty(display, created, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), sizeof title - 1);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display, created, &hints);
    XSelectInput(display, created, ButtonPressMask | KeyPressMask | StructureNotifyMask);
    XMapRaised(display, created);
    // Answer nothing before the window can be found and clicked.
    for (;;) {
        XEvent event;
        XWindowEvent(display, created, StructureNotifyMask, &event);
        if (event.type == MapNotify)
            break;
    }
    return created;
}

void GameWindow::record(const std::string& event)
{
    events.push_back(event);
}

void GameWindow::pump()
{
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (event.type == ButtonPress && event.xbutton.window == window) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, window, &attributes))
                continue;
            const int px = event.xbutton.x;
            const int py = event.xbutton.y;
            // The nearest button of the layout the game draws at this shape.
            const expected::Layout layout = expected::nearestLayout(attributes.width, attributes.height);
            long best = std::numeric_limits<long>::max();
            std::vector<std::string> names;
            for (const expected::Button& button : expected::buttons) {
                const long bx = static_cast<long>(attributes.width * button.at(layout).x);
                const long by = static_cast<long>(attributes.height * button.at(layout).y);
                const long distance = (bx - px) * (bx - px) + (by - py) * (by - py);
                if (distance < best) {
                    best = distance;
                    names.clear();
                }
                if (distance == best)
                    names.push_back(button.name);
            }
            std::ostringstream line;
            line << "{\"type\":\"click\",\"x\":" << px << ",\"y\":" << py << ",\"button\":" << event.xbutton.button
                 << ",\"names\":[";
            for (std::size_t i = 0; i < names.size(); ++i)
                line << (i ? "," : "") << jsonText(names[i]);
            line << "],\"layout\":" << jsonText(expected::layoutName(layout)) << '}';
            record(line.str());
        } else if (event.type == KeyPress && event.xkey.window == window) {
            const KeySym keysym = keysymOf(display, event.xkey);
            const unsigned long c = characterOf(keysym);
            if (c) {
                std::string text;
                platform::appendUtf8(text, static_cast<char32_t>(c));
                record("{\"type\":\"char\",\"text\":" + jsonText(text) + '}');
            } else {
                const char* name = XKeysymToString(keysym);
                record("{\"type\":\"key\",\"key\":" + jsonText(name ? name : "NoSymbol") + '}');
            }
        }
    }
}

void GameWindow::answerEvents(std::ostream& out)
{
    out << "ok events [";
    for (std::size_t i = 0; i < events.size(); ++i)
        out << (i ? "," : "") << events[i];
    out << "]\n";
    events.clear();
    waiting = false;
}

bool GameWindow::handle(const std::string& line, std::ostream& out)
{
    std::istringstream in(line);
    std::string word, command;
    in >> word >> command;
    if (word != "window")
        return false;
    if (command == "events") {
        // Every event the server sent before this command is in the queue after a round trip.
        XSync(display, False);
        in >> wanted;
        waiting = true;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EventsTimeoutMs);
        return true;
    }
    if (destroyed) {
        out << "error window destroyed\n";
        return true;
    }
    if (command == "open" || !window) {
        if (command == "open" && !window)
            window = create(x, y, width, height);
        out << (command == "open" ? "ok window open\n" : "error window not open\n");
        return true;
    }
    if (command == "info") {
        XWindowAttributes attributes;
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(display, window, &attributes) ||
            !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
            out << "error window info\n";
            return true;
        }
        out << "ok window {\"id\":" << window << ",\"x\":" << x << ",\"y\":" << y << ",\"width\":" << attributes.width
            << ",\"height\":" << attributes.height
            << ",\"mapped\":" << (attributes.map_state == IsViewable ? "true" : "false") << "}\n";
        return true;
    }
    int a = 0, b = 0;
    if (command == "minimize") {
        XUnmapWindow(display, window);
    } else if (command == "show") {
        XMapRaised(display, window);
    } else if (command == "focus") {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    } else if (command == "move" && (in >> a >> b)) {
        XMoveWindow(display, window, a, b);
    } else if (command == "resize" && (in >> a >> b) && a > 0 && b > 0) {
        XResizeWindow(display, window, static_cast<unsigned>(a), static_cast<unsigned>(b));
    } else if (command == "destroy") {
        XDestroyWindow(display, window);
        destroyed = true;
    } else if (command == "replace") {
        // A new window at the same place and size takes over, as the game does when it changes its
        // display mode; the old one goes.
        XWindowAttributes attributes;
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(display, window, &attributes) ||
            !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
            out << "error window replace\n";
            return true;
        }
        const unsigned long old = window;
        window = create(x, y, attributes.width, attributes.height);
        XDestroyWindow(display, old);
    } else {
        out << "error window " << command << '\n';
        return true;
    }
    // Answered once the server has carried it out.
    XSync(display, False);
    out << "ok window " << command << '\n';
    return true;
}

void GameWindow::run(GameDouble& game)
{
    std::string buffer;
    bool inputOpen = true;
    for (;;) {
        pump();
        if (waiting && (events.size() >= wanted || std::chrono::steady_clock::now() >= deadline)) {
            answerEvents(std::cout);
            std::cout.flush();
        }
        // One command at a time: a pending "window events" holds back the lines after it.
        while (!waiting) {
            const std::size_t end = buffer.find('\n');
            if (end == std::string::npos)
                break;
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!handle(line, std::cout) && !game.handle(line, std::cout)) {
                std::cout.flush();
                return;
            }
            std::cout.flush();
            pump();
            if (waiting && events.size() >= wanted) {
                answerEvents(std::cout);
                std::cout.flush();
            }
        }
        if (!inputOpen && !waiting)
            return;

        pollfd fds[2] = {{STDIN_FILENO, static_cast<short>(inputOpen ? POLLIN : 0), 0},
                         {ConnectionNumber(display), POLLIN, 0}};
        int timeout = -1;
        if (waiting) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()) + 1);
        }
        XFlush(display);
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[4096];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got > 0)
                buffer.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                inputOpen = false;
        }
        if (fds[1].revents & (POLLHUP | POLLERR))
            return;
    }
}
