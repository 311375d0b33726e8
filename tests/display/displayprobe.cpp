// displayprobe set|check: leaves a mark on the display's root window and ends, or finds the mark left by an
// earlier client. An X server that resets when its last client leaves forgets the mark, and refuses a client
// that connects while it resets.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstring>

static const char name[] = "VELMORA_DISPLAY_PROBE";
static const char mark[] = "kept";

int main(int argc, char** argv)
{
    const int set = argc == 2 && strcmp(argv[1], "set") == 0;
    if (!set && !(argc == 2 && strcmp(argv[1], "check") == 0)) {
        fprintf(stderr, "usage: displayprobe set|check\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "displayprobe: could not connect to display %s\n", XDisplayName(nullptr));
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    int kept = 0;
    if (set) {
        const Atom atom = XInternAtom(display, name, False);
        XChangeProperty(display, root, atom, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(mark), static_cast<int>(strlen(mark)));
        XSync(display, False);
        kept = 1;
    } else {
        const Atom atom = XInternAtom(display, name, True);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (atom != None &&
            XGetWindowProperty(display, root, atom, 0, 64, False, XA_STRING, &type, &format, &count, &after, &data) ==
                Success &&
            data && count == strlen(mark) && memcmp(data, mark, count) == 0)
            kept = 1;
        if (data)
            XFree(data);
        if (!kept)
            fprintf(stderr, "displayprobe: the display forgot what an earlier client left on it (it was reset)\n");
    }
    XCloseDisplay(display);
    return kept ? 0 : 1;
}
