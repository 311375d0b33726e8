// A desktop's tray host for the tests on X, as far as a program can tell: it owns the screen's system
// tray selection, announces itself as a tray manager does, and counts the icons that ask to dock. It
// embeds nothing.
#pragma once

#include <QByteArray>

#include <X11/Xlib.h>

class TrayHost
{
public:
    TrayHost()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display));
        const Atom selection = XInternAtom(display, name.constData(), False);
        opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
        XSetSelectionOwner(display, selection, window, CurrentTime);
        // Programs that start later look for the tray through the manager's announcement or the owner.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = DefaultRootWindow(display);
        event.xclient.message_type = XInternAtom(display, "MANAGER", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = static_cast<long>(selection);
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(display, DefaultRootWindow(display), False, StructureNotifyMask, &event);
        XSync(display, False);
        owned = XGetSelectionOwner(display, selection) == window;
    }
    ~TrayHost()
    {
        if (!display)
            return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;
    bool isValid() const { return owned; }

    // The icons that asked to dock so far.
    int dockRequests()
    {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // SYSTEM_TRAY_REQUEST_DOCK is opcode 0, with the icon's window in the third field.
            if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0 &&
                event.xclient.data.l[2] != 0)
                ++docked;
        }
        return docked;
    }

private:
    Display* display = nullptr;
    Window window = 0;
    Atom opcode = 0;
    bool owned = false;
    int docked = 0;
};
