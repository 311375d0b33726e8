// The game double: a real process named dota2.exe whose memory looks, to Velmora, like the game's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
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
        std::size_t nextData = 0;  // next free byte of the data area
        std::size_t nextSlot = 0;  // next free signature slot in the code area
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
        std::uintptr_t expected = 0;
    };

    // Builds the modules in `dir`, maps them and checks every planted signature. False, with a
    // reason in `error`, when the table cannot be planted as it stands.
    bool build(const std::string& dir, std::uint64_t seed, std::string& error);
    void describe(std::ostream& out) const;
    // One command of the control channel; returns false on "exit".
    bool handle(const std::string& line, std::ostream& out);

private:
    bool plant(Module& module, Entry& entry, std::int64_t offset, std::uint64_t size, std::string& error);
    bool mapModule(Module& module, std::string& error);
    Module* findModule(const std::string& name);

    std::vector<Module> modules;
    std::vector<Entry> entries;
    unsigned char* guard = nullptr; // three pages: readable, no access, readable
    std::size_t pageSize = 0;
    std::uint64_t seed = 0;
};
