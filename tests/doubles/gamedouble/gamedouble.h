// The game double: a real process named dota2.exe whose memory looks, to Velmora, like the game's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

class GameDouble
{
public:
    struct Module
    {
        std::string name;
        std::string file;
        std::vector<unsigned char> bytes; // contents before mapping
        std::size_t codeSize = 0;
        std::size_t nextData = 0; // next free byte of the data area
        std::size_t nextSlot = 0; // next free signature slot in the code area
        unsigned char* base = nullptr;
    };

    struct Entry
    {
        std::string name;
        std::string module;
        std::string signature;
        std::size_t position = 0;   // where the signature was planted
        std::size_t dataOffset = 0; // relative entries: the variable they reach, from the module's base
        std::uint64_t value = 0;    // offset entries: the value planted
        bool relative = false;
        std::int64_t offset = 0;
        std::uint64_t size = 0;
        std::uintptr_t expected = 0;
        std::uintptr_t variable = 0; // relative entries: the address they deliver
        bool dropped = false;
    };

    // Builds the modules in `dir`, maps them and checks every planted signature. False, with a
    // reason in `error`, when the table cannot be planted as it stands.
    bool build(const std::string& dir, std::uint64_t seed, std::string& error);
    void describe(std::ostream& out) const;
    // One command of the control channel; returns false on "exit".
    bool handle(const std::string& line, std::ostream& out);

    // The AddressMap a search of this process must deliver, every table and derived key.
    std::map<std::string, std::uintptr_t> expectedAddressMap() const;

private:
    bool layOutObjects(std::string& error);
    bool layOutState(std::string& error);
    // The game-state commands (set, stage, team, hero, pick, player, turn, chat, invite, timer, move);
    // false when `command` is none of them.
    bool handleState(const std::string& command, std::istringstream& in, std::ostream& out);
    // Where an object lives now: its pointer variable, or what that held before a "null"; 0 for none.
    std::uintptr_t objectBase(const std::string& name);
    // A field of the game's state by name (an address-map key where there is one): address and width.
    bool field(const std::string& name, std::uintptr_t& address, std::size_t& width);
    std::uintptr_t text(const std::string& utf8, std::size_t size);
    void setTeam(int team);
    void setPointerVariable(const std::string& name, bool present);
    std::uintptr_t allocate(std::size_t size);
    Entry* findEntry(const std::string& name);
    std::uintptr_t& pointerVariable(const std::string& name);
    std::uint64_t offsetValue(const std::string& name) const;
    bool duplicate(Entry& entry, std::string& error);
    bool plant(Module& module, Entry& entry, std::string& error);
    Module* findModule(const std::string& name);

    // What differs between the Linux double and the Windows one (gamedouble_linux.cpp, gamedouble_win.cpp).
    // Writes the module's bytes to its file and maps it so that a module listing of the process shows it
    // under its name, with its bytes at `base`.
    bool mapModule(Module& module, std::string& error);
    // "modules hidden": a module listing of the process finds none of the double's modules, until
    // "modules listed" (showModules) undoes it. False where the system offers no way to do so.
    bool hideModules(std::string& error);
    void showModules();
    // Zeroed, readable and writable pages of the process; nullptr on failure.
    unsigned char* allocatePages(std::size_t size);
    // One page that a reader of the process can no longer copy: its access denied, or the page gone.
    bool denyAccess(unsigned char* page);
    bool unmapPage(unsigned char* page);
    static std::size_t systemPageSize();
    static unsigned long processId();

    std::vector<Module> modules;
    std::vector<Entry> entries;
    unsigned char* guard = nullptr; // three pages: readable, no access, readable
    unsigned char* arena = nullptr; // the game's objects
    std::size_t arenaSize = 0;
    std::size_t arenaUsed = 0;
    std::map<std::string, std::uintptr_t> nulled; // pointer variables set to 0, with what they held
    std::vector<void*> hidden; // what "modules hidden" changed: far pages (Linux), the loader list's ends (Windows)
    std::size_t pageSize = 0;
    std::uint64_t seed = 0;
    std::uintptr_t radiantData = 0;
    std::uintptr_t direData = 0;
};
