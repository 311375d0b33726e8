#include "gamedouble.h"

#include "../codebytes.h"
#include "layout.h"

#include <pattern.h>
#include <signaturetable.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string hex(std::uint64_t v)
{
    std::ostringstream s;
    s << "\"0x" << std::hex << v << '"';
    return s.str();
}

std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Signature slots are this far apart in the code area; each holds one signature and its value bytes.
constexpr std::size_t SlotSize = 4096;

} // namespace

GameDouble::Module* GameDouble::findModule(const std::string& name)
{
    for (Module& m : modules)
        if (m.name == name)
            return &m;
    return nullptr;
}

bool GameDouble::plant(Module& module, Entry& entry, std::int64_t offset, std::uint64_t size, std::string& error)
{
    const std::string& text = entry.signature;
    const std::size_t n = SignatureLength(text.c_str());
    CodeBytes random(seed ^ std::hash<std::string>{}(entry.name));

    // A place well inside a fresh slot, leaving room for values before (offset -4) and after the signature.
    const std::size_t slot = module.nextSlot++;
    entry.position = 64 + slot * SlotSize + static_cast<std::size_t>(random.next() % (SlotSize - 256));
    if (entry.position + SlotSize > module.codeSize) {
        error = "code area of " + module.name + " is full";
        return false;
    }
    unsigned char* at = module.bytes.data() + entry.position;
    for (std::size_t k = 0; k < n; ++k) {
        const char* t = text.c_str() + 3 * k;
        at[k] = (t[0] == '?' && t[1] == '?') ? random.byte() : static_cast<unsigned char>(std::stoul(std::string(t, 2), nullptr, 16));
    }

    std::uint64_t value = 0;
    if (entry.relative) {
        entry.dataOffset = module.nextData;
        module.nextData += layout::dataSize(entry.name);
        // x86-64 RIP-relative: counted from the end of the displacement's bytes.
        const std::int64_t end = static_cast<std::int64_t>(entry.position) + offset + static_cast<std::int64_t>(size);
        value = static_cast<std::uint64_t>(static_cast<std::int64_t>(entry.dataOffset) - end);
    } else {
        const auto it = layout::offsets().find(entry.name);
        if (it == layout::offsets().end()) {
            error = "no value laid out for " + entry.name;
            return false;
        }
        value = it->second;
        if (size < 8 && value >> (8 * size)) {
            error = "value of " + entry.name + " does not fit its size";
            return false;
        }
    }
    entry.value = value;
    for (std::uint64_t k = 0; k < size; ++k) {
        const std::int64_t rel = offset + static_cast<std::int64_t>(k);
        // The value may only overlap the signature where it has wildcards.
        if (rel >= 0 && static_cast<std::size_t>(rel) < n && text.compare(3 * static_cast<std::size_t>(rel), 2, "??") != 0) {
            error = "value bytes of " + entry.name + " overlap fixed signature bytes";
            return false;
        }
        at[rel] = static_cast<unsigned char>(value >> (8 * k));
    }
    return true;
}

bool GameDouble::mapModule(Module& module, std::string& error)
{
    {
        std::ofstream out(module.file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(module.bytes.data()), static_cast<std::streamsize>(module.bytes.size()));
        if (!out) {
            error = "cannot write " + module.file;
            return false;
        }
    }
    const int fd = open(module.file.c_str(), O_RDONLY);
    if (fd < 0) {
        error = "cannot open " + module.file;
        return false;
    }
    // Private and writable, so that the data area can change while the mapping stays one file-backed range.
    void* p = mmap(nullptr, module.bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        error = "cannot map " + module.file;
        return false;
    }
    module.base = static_cast<unsigned char*>(p);
    return true;
}

bool GameDouble::build(const std::string& dir, std::uint64_t seedValue, std::string& error)
{
    seed = seedValue;
    pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto addModule = [&](const std::string& name, std::size_t size, std::size_t codeSize) {
        Module m;
        m.name = name;
        m.file = dir + "/" + name;
        m.bytes.resize(size);
        CodeBytes(seed ^ std::hash<std::string>{}(name)).fill(m.bytes.data(), codeSize);
        m.codeSize = codeSize;
        m.nextData = codeSize;
        modules.push_back(std::move(m));
    };
    for (const auto& [name, shape] : layout::modules())
        addModule(name, shape.size, shape.codeSize);
    addModule(layout::MixedCaseModule, layout::MixedCaseModuleSize, layout::MixedCaseModuleSize);

    bool ok = true;
    ForEachSignature([&](const std::string& name, const std::string& module, const std::string& signature,
                         std::int64_t offset, bool relative, std::uint64_t size) {
        if (!ok)
            return;
        Entry e;
        e.name = name;
        e.module = module;
        e.signature = signature;
        e.relative = relative;
        Module* m = findModule(module);
        if (!m) {
            error = "no module laid out for " + module;
            ok = false;
            return;
        }
        ok = plant(*m, e, offset, size, error);
        entries.push_back(e);
    });
    if (!ok)
        return false;

    for (Module& m : modules)
        if (!mapModule(m, error))
            return false;

    // Every signature must be found where it was planted, and nowhere lower.
    for (Entry& e : entries) {
        Module& m = *findModule(e.module);
        const std::size_t found = ScanImageNaive(m.base, m.bytes.size(), e.signature.c_str());
        if (found != e.position) {
            error = "signature of " + e.name + " is not unique in " + e.module;
            return false;
        }
        const auto base = reinterpret_cast<std::uintptr_t>(m.base);
        e.expected = e.relative ? base + e.dataOffset : static_cast<std::uintptr_t>(e.value);
    }

    void* g = mmap(nullptr, 3 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (g == MAP_FAILED) {
        error = "cannot map the guard pages";
        return false;
    }
    guard = static_cast<unsigned char*>(g);
    for (std::size_t i = 0; i < 3 * pageSize; ++i)
        guard[i] = static_cast<unsigned char>(i * 7);
    mprotect(guard + pageSize, pageSize, PROT_NONE);
    return true;
}

void GameDouble::describe(std::ostream& out) const
{
    out << "{\"pid\":" << getpid() << ",\"modules\":[";
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const Module& m = modules[i];
        out << (i ? "," : "") << "{\"name\":" << quoted(m.name) << ",\"file\":" << quoted(m.file)
            << ",\"base\":" << hex(reinterpret_cast<std::uintptr_t>(m.base)) << ",\"size\":" << m.bytes.size() << '}';
    }
    out << "],\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        out << (i ? "," : "") << "{\"name\":" << quoted(e.name) << ",\"module\":" << quoted(e.module)
            << ",\"position\":" << e.position << ",\"result\":" << hex(e.expected) << '}';
    }
    out << "],\"guard\":{\"address\":" << hex(reinterpret_cast<std::uintptr_t>(guard)) << ",\"pageSize\":" << pageSize
        << "}}\n";
}

bool GameDouble::handle(const std::string& line, std::ostream& out)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "exit")
        return false;
    if (command == "ping") {
        out << "ok pong\n";
    } else if (command == "dump") {
        // dump MODULE PATH: the module's current bytes, as a reader of the process sees them
        std::string name, path;
        in >> name >> path;
        const Module* m = findModule(name);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!m || !file) {
            out << "error dump " << name << '\n';
        } else {
            file.write(reinterpret_cast<const char*>(m->base), static_cast<std::streamsize>(m->bytes.size()));
            out << (file ? "ok dump\n" : "error dump\n");
        }
    } else {
        out << "error unknown command " << command << '\n';
    }
    return true;
}
