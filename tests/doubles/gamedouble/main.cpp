// dota2.exe, the game double. Usage: dota2.exe [--dir DIR] [--seed N] [--window|--window-later WxH [--at X,Y]]
// (--window-later: the window opens only on "window open", as the game's shows well after its process starts)
// Prints one JSON line describing what it laid out, then answers one line per command read from
// standard input until "exit" or the end of input, each with "ok ..." or "error ...".
//
// The search's faults: describe, dump MODULE PATH, null|restore OBJECT, drop|duplicate ENTRY,
// unmap MODULE OFFSET, modules hidden|listed. The game's state (it starts at the dashboard): set FIELD VALUE (FIELD an
// address-map key such as GameState, QueueState, QueueCount, bMatchFound, HeroSAL_bPicked, or
// DeclineCount, InGameMode, InviteCount), stage 2..6, team 0|1|-1, hero SLOT|local KEY|-,
// pick SLOT ID, player K TEAM STATUS NAME|-, turn DDDDDDDDDD, chat TEXT, invite [NAME...],
// timer F1 F2, move OBJECT. With a window, also the "window ..." commands (window.h).
#include "gamedouble.h"
#include "window.h"

#include <cstdlib>
#include <iostream>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
    std::string dir;
    std::uint64_t seed = 0x5EED;
    std::string windowSize, windowAt; // the X11 window is opened only when asked for
    bool windowLater = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir")
            dir = argv[i + 1];
        else if (arg == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 0);
        else if (arg == "--window" || arg == "--window-later") {
            windowSize = argv[i + 1];
            windowLater = arg == "--window-later";
        } else if (arg == "--at")
            windowAt = argv[i + 1];
    }
    const bool ownDir = dir.empty();
    if (ownDir) {
#ifdef _WIN32
        // Left behind: the module DLLs stay loaded until the process has gone.
        char temp[MAX_PATH + 1] = {};
        dir =
            std::string(temp, GetTempPathA(sizeof temp, temp)) + "gamedouble." + std::to_string(GetCurrentProcessId());
        if (!CreateDirectoryA(dir.c_str(), nullptr)) {
#else
        char scratch[] = "/tmp/gamedouble.XXXXXX";
        if (mkdtemp(scratch))
            dir = scratch;
        else {
#endif
            std::cerr << "cannot create a work directory\n";
            return 2;
        }
    }

    GameDouble game;
    std::string error;
    GameWindow window;
    const bool built =
        game.build(dir, seed, error) && (windowSize.empty() || window.open(windowSize, windowAt, windowLater, error));
    if (!built)
        std::cerr << "game double: " << error << '\n';
    else
        game.describe(std::cout);
    std::cout.flush();

    std::string line;
    if (built && !windowSize.empty())
        window.run(game);
    while (built && windowSize.empty() && std::getline(std::cin, line)) {
        const bool more = game.handle(line, std::cout);
        std::cout.flush();
        if (!more)
            break;
    }
#ifndef _WIN32
    if (ownDir) // the mappings stay valid after their files are gone
        std::system(("rm -rf '" + dir + "'").c_str());
#endif
    return built ? 0 : 3;
}
