// The Steam client off Windows: the `steam` launcher, looked up on PATH.
#include "linuxbackend.h"
#include "text.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::u16string LinuxBackend::steamExecutable()
{
    const char* variable = std::getenv("PATH");
    if (!variable)
        return {};
    const std::string folders = variable;
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        // A relative folder (an empty one is the working folder) would let the folder the program
        // happens to run in decide what starts.
        if (folder.empty() || folder.front() != '/')
            continue;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        const std::string candidate = (folder == "/" ? std::string() : folder) + "/steam";
        struct stat info;
        if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(candidate.c_str(), X_OK) != 0)
            continue;
        std::u16string path;
        if (fromUtf8(candidate, path))
            return path;
    }
    return {};
}

} // namespace platform
