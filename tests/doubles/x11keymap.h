// The tests' look at a display's core keymap, to see what a program leaves bound.
#pragma once

#include <X11/Xlib.h>

#include <vector>

// Per keycode its symbols, without the empty ones at the end.
inline std::vector<std::vector<KeySym>> coreKeymap(Display* d)
{
    std::vector<std::vector<KeySym>> map;
    int first = 0, last = 0, per = 0;
    XDisplayKeycodes(d, &first, &last);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &per);
    for (int k = 0; syms && k <= last - first; ++k) {
        std::vector<KeySym> row(syms + k * per, syms + (k + 1) * per);
        while (!row.empty() && row.back() == NoSymbol)
            row.pop_back();
        map.push_back(row);
    }
    if (syms)
        XFree(syms);
    return map;
}
