// The window and input side of the Win32 backend: the window services and SendInput.
#include "winbackend.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

HWND toWindow(WindowHandle handle)
{
    return static_cast<HWND>(handle);
}

} // namespace

WindowHandle WinBackend::findWindow(const std::u16string& title)
{
    // WCHAR is 16 bits on Windows: the units carry over one to one.
    const std::wstring wide(title.begin(), title.end());
    return FindWindowW(nullptr, wide.c_str());
}

WindowHandle WinBackend::foregroundWindow()
{
    return GetForegroundWindow();
}

bool WinBackend::restoreWindow(WindowHandle window)
{
    if (!window || !IsWindow(toWindow(window)))
        return false;
    // The result is the earlier visibility, not success.
    ShowWindow(toWindow(window), SW_RESTORE);
    return true;
}

bool WinBackend::setForegroundWindow(WindowHandle window)
{
    return window && SetForegroundWindow(toWindow(window)) != 0;
}

bool WinBackend::windowExists(WindowHandle window)
{
    return window && IsWindow(toWindow(window)) != 0;
}

bool WinBackend::desktopRect(Rect& rect)
{
    RECT r;
    if (!GetWindowRect(GetDesktopWindow(), &r))
        return false;
    rect = Rect{r.left, r.top, r.right, r.bottom};
    return true;
}

bool WinBackend::virtualScreenRect(Rect& rect)
{
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // The sizes read 0 when the metrics cannot be had.
    if (width <= 0 || height <= 0)
        return false;
    rect = Rect{left, top, left + width, top + height};
    return true;
}

bool WinBackend::pointOnMonitor(const Point& point)
{
    const POINT p{point.x, point.y};
    return MonitorFromPoint(p, MONITOR_DEFAULTTONULL) != nullptr;
}

bool WinBackend::clientRect(WindowHandle window, Rect& rect)
{
    RECT r;
    if (!window || !GetClientRect(toWindow(window), &r))
        return false;
    rect = Rect{r.left, r.top, r.right, r.bottom};
    return true;
}

bool WinBackend::clientToScreen(WindowHandle window, Point& point)
{
    POINT p{point.x, point.y};
    if (!window || !ClientToScreen(toWindow(window), &p))
        return false;
    point = Point{p.x, p.y};
    return true;
}

std::size_t WinBackend::sendInput(const InputRecord* records, std::size_t count)
{
    if (!records || count == 0)
        return 0;
    std::vector<INPUT> inputs(count);
    for (std::size_t i = 0; i < count; ++i) {
        INPUT& in = inputs[i];
        std::memset(&in, 0, sizeof(in));
        const InputRecord& r = records[i];
        if (r.type == InputRecord::Mouse) {
            in.type = INPUT_MOUSE;
            in.mi.dx = r.dx;
            in.mi.dy = r.dy;
            in.mi.mouseData = r.mouseData;
            in.mi.dwFlags = r.flags;
        } else {
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = r.virtualKey;
            in.ki.wScan = r.scan;
            in.ki.dwFlags = r.flags;
        }
    }
    return SendInput(static_cast<UINT>(count), inputs.data(), sizeof(INPUT));
}

// SendInput refuses only for good (input blocked, a higher-integrity window in front).
int WinBackend::inputRetryDelay()
{
    return 0;
}

std::uint16_t WinBackend::virtualKeyToScanCode(std::uint16_t virtualKey)
{
    return static_cast<std::uint16_t>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
}

int WinBackend::logicalDpi()
{
    HDC screen = GetDC(nullptr);
    if (!screen)
        return 0;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

} // namespace platform
