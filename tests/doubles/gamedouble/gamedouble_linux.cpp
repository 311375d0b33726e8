// The Linux side of the game double: module files mapped with mmap, which /proc/PID/maps lists as
// modules, and pages taken away with mprotect and munmap.
#include "gamedouble.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

bool GameDouble::mapModule(Module& module, std::string& error)
{
    {
        std::ofstream out(module.file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(module.bytes.data()),
                  static_cast<std::streamsize>(module.bytes.size()));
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

bool GameDouble::hideModules(std::string& error)
{
    std::ifstream maps("/proc/self/maps");
    struct Span
    {
        std::uintptr_t low, high;
    };
    std::map<std::string, Span> files;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        if (!(in >> range >> perms >> offset >> dev >> inode))
            continue;
        std::getline(in >> std::ws, path);
        if (path.empty() || path[0] != '/')
            continue;
        const std::uintptr_t low = std::strtoull(range.c_str(), nullptr, 16);
        const std::uintptr_t high = std::strtoull(range.c_str() + range.find('-') + 1, nullptr, 16);
        const auto it = files.find(path);
        if (it == files.end()) {
            files.emplace(path, Span{low, high});
        } else {
            it->second.low = std::min(it->second.low, low);
            it->second.high = std::max(it->second.high, high);
        }
    }
    // Further than the largest module a module entry can describe (a 32-bit size).
    constexpr std::uintptr_t Far = std::uintptr_t(1) << 34;
    for (const auto& [path, span] : files) {
        // Already too wide to be listed (a sanitizer's runtime maps such files across its shadow memory).
        if (span.high - span.low > Far)
            continue;
        const std::uintptr_t low = span.low;
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            error = "cannot open " + path;
            return false;
        }
        void* page = MAP_FAILED;
        for (const std::uintptr_t at : {low + Far, low > Far ? low - Far : 0}) {
            if (!at)
                continue;
            page = mmap(reinterpret_cast<void*>(at), pageSize, PROT_READ, MAP_PRIVATE | MAP_FIXED_NOREPLACE, fd, 0);
            if (page != MAP_FAILED)
                break;
        }
        close(fd);
        if (page == MAP_FAILED) {
            error = "no room far from " + path;
            return false;
        }
        hidden.push_back(page);
    }
    return true;
}

void GameDouble::showModules()
{
    for (void* page : hidden)
        munmap(page, pageSize);
    hidden.clear();
}

unsigned char* GameDouble::allocatePages(std::size_t size)
{
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

bool GameDouble::denyAccess(unsigned char* page)
{
    return mprotect(page, pageSize, PROT_NONE) == 0;
}

bool GameDouble::unmapPage(unsigned char* page)
{
    return munmap(page, pageSize) == 0;
}

std::size_t GameDouble::systemPageSize()
{
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

unsigned long GameDouble::processId()
{
    return static_cast<unsigned long>(getpid());
}
