#include "window.h"

#include "gamedouble.h"

#include <windows.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <sstream>

namespace {

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

GameWindow::~GameWindow()
{
    if (window && !destroyed)
        SendMessageW(window, WM_CLOSE, 0, 0);
    if (thread.joinable())
        thread.join();
}

bool GameWindow::open(const std::string& size, const std::string& at, bool later, std::string& error)
{
    if (!parsePlace(size, at, error))
        return false;
    if (!later)
        create();
    if (!later && !window) {
        error = "cannot create the window";
        return false;
    }
    return true;
}

void GameWindow::create()
{
    std::promise<HWND> created;
    std::future<HWND> result = created.get_future();
    thread = std::thread([this, &created] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        windowClass.lpszClassName = L"GameDoubleWindow";
        RegisterClassW(&windowClass);
        // Borderless, so that the window's rectangle is its client area, as the X11 double's is.
        HWND w = CreateWindowExW(0, windowClass.lpszClassName, L"Dota 2", WS_POPUP | WS_VISIBLE, x, y, width, height,
                                 nullptr, nullptr, windowClass.hInstance, nullptr);
        created.set_value(w);
        if (!w)
            return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    });
    window = result.get();
}

bool GameWindow::handle(const std::string& line, std::ostream& out)
{
    std::istringstream in(line);
    std::string word, command;
    in >> word >> command;
    if (word != "window")
        return false;
    if (destroyed) {
        out << "error window destroyed\n";
        return true;
    }
    if (command == "open") {
        if (!window)
            create();
        out << (window ? "ok window open\n" : "error window open\n");
        return true;
    }
    if (!window) {
        out << "error window not open\n";
        return true;
    }
    if (command == "info") {
        RECT client{};
        POINT origin{0, 0};
        if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) {
            out << "error window info\n";
            return true;
        }
        const bool mapped = IsWindowVisible(window) && !IsIconic(window);
        out << "ok window {\"id\":" << reinterpret_cast<std::uintptr_t>(window) << ",\"x\":" << origin.x
            << ",\"y\":" << origin.y << ",\"width\":" << client.right << ",\"height\":" << client.bottom
            << ",\"mapped\":" << (mapped ? "true" : "false") << "}\n";
        return true;
    }
    // Each call below waits until the window's thread has carried it out.
    int a = 0, b = 0;
    bool done = false;
    if (command == "minimize") {
        ShowWindow(window, SW_MINIMIZE);
        done = true;
    } else if (command == "show") {
        ShowWindow(window, SW_RESTORE);
        done = SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    } else if (command == "focus") {
        done = SetForegroundWindow(window);
    } else if (command == "move" && (in >> a >> b)) {
        done = SetWindowPos(window, nullptr, a, b, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (command == "resize" && (in >> a >> b) && a > 0 && b > 0) {
        done = SetWindowPos(window, nullptr, 0, 0, a, b, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (command == "destroy") {
        SendMessageW(window, WM_CLOSE, 0, 0);
        thread.join();
        destroyed = true;
        done = true;
    }
    out << (done ? "ok window " : "error window ") << command << '\n';
    return true;
}

void GameWindow::run(GameDouble& game)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!handle(line, std::cout) && !game.handle(line, std::cout)) {
            std::cout.flush();
            return;
        }
        std::cout.flush();
    }
}
