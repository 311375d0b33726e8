// The game double's window: an X11 window titled "Dota 2" that records every click (as the nearest
// button of the layout for its shape, with the exact client pixel) and every key and character it
// receives, and that the control channel can minimize, show, move, resize and destroy.
//
// Commands (one line each, answered with one line):
//   window open                 creates and maps the window of a double started with --window-later
//   window info                 ok window {"id":..,"x":..,"y":..,"width":..,"height":..,"mapped":..}
//   window minimize | show      unmap / map (and raise) the window
//   window move X Y | resize W H | destroy | focus
//   window replace              a new window of the same place and size takes over; the old one goes
//   window events N             waits (up to 10 s) until N events are recorded, then answers
//                               ok events [..] with all of them and forgets them
// Events: {"type":"click","x":..,"y":..,"button":1,"names":[..],"layout":"16:9"},
//         {"type":"key","key":"Return"} (X keysym names), {"type":"char","text":"é"}.
// The Windows double's window (window_win.cpp) is a plain top-level window: it records nothing
// ("window events" and "window replace" answer with an error).
#pragma once

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

class GameDouble;

class GameWindow
{
public:
    GameWindow() = default;
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    // `size` is "WIDTHxHEIGHT", `at` "X,Y" (empty: the screen's origin). Returns once the window is
    // mapped, or at once with `later` (the window then opens on "window open"); false with a reason in `error`.
    bool open(const std::string& size, const std::string& at, bool later, std::string& error);

    // Runs the control channel until "exit" or the end of input, taking the window's events as they come.
    void run(GameDouble& game);

private:
    // Takes "WIDTHxHEIGHT" and "X,Y" (or empty) into the members; false with a reason in `error`.
    bool parsePlace(const std::string& size, const std::string& at, std::string& error)
    {
        if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
            error = "bad window size " + size;
            return false;
        }
        if (!at.empty() && std::sscanf(at.c_str(), "%d,%d", &x, &y) != 2) {
            error = "bad window position " + at;
            return false;
        }
        return true;
    }

    // False when the line is not a window command.
    bool handle(const std::string& line, std::ostream& out);

    int x = 0, y = 0, width = 0, height = 0;
    bool destroyed = false;

#ifdef _WIN32
    // The window lives on a thread of its own that pumps its messages, while the control channel
    // blocks on standard input; commands reach it through messages sent across.
    void create();

    struct HWND__* window = nullptr;
    std::thread thread;
#else
    void pump();
    void record(const std::string& event);
    void answerEvents(std::ostream& out);
    // A mapped "Dota 2" window, once the server has shown it.
    unsigned long create(int x, int y, int width, int height);

    struct _XDisplay* display = nullptr;
    unsigned long window = 0;
    std::vector<std::string> events;

    // A pending "window events N".
    bool waiting = false;
    std::size_t wanted = 0;
    std::chrono::steady_clock::time_point deadline;
#endif
};
