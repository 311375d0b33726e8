// The start-up registration off Windows: an XDG autostart entry, which desktop sessions run at logon.
#include "linuxbackend.h"
#include "text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// An entry larger than this is not one of ours.
constexpr off_t MaximumEntrySize = 1 << 20;

bool absolute(const char* path)
{
    return path && path[0] == '/';
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// $XDG_CONFIG_HOME, else ~/.config. A relative value is invalid and ignored, as the base-directory
// rules say. Empty when there is no home either.
std::string configHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (absolute(xdg))
        return withoutTrailingSlashes(xdg);
    const char* home = std::getenv("HOME");
    if (absolute(home))
        return withoutTrailingSlashes(home) + "/.config";
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && absolute(found->pw_dir))
        return withoutTrailingSlashes(found->pw_dir) + "/.config";
    return {};
}

std::string autostartFolder()
{
    const std::string config = configHome();
    return config.empty() ? config : config + "/autostart";
}

std::string entryFile()
{
    const std::string folder = autostartFolder();
    return folder.empty() ? folder : folder + "/Velmora.desktop";
}

// Every folder along `path`; new ones private to the user, as the base-directory rules ask.
bool makeFolders(const std::string& path)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            struct stat info;
            if (stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return false;
        }
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// `executable` as one argument of the Exec key: inside double quotes, ", `, $ and \ take a
// backslash, and a % doubles so that it is no field code.
std::u16string execArgument(const std::u16string& executable)
{
    std::u16string quoted = u"\"";
    for (const char16_t c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

// The escapes of a string value, applied after the Exec quoting: nothing in the value ends its line.
std::u16string escapeValue(const std::u16string& text)
{
    std::u16string out;
    for (const char16_t c : text) {
        switch (c) {
        case u'\\':
            out += u"\\\\";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\t':
            out += u"\\t";
            break;
        case u'\r':
            out += u"\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::u16string LinuxBackend::startupEntry(const std::u16string& executable)
{
    return u"[Desktop Entry]\n"
           u"Type=Application\n"
           u"Name=Velmora\n"
           u"Comment=Drive the Dota 2 lobby from your phone\n"
           u"Exec=" +
           escapeValue(execArgument(executable)) +
           u"\n"
           u"Terminal=false\n"
           u"X-GNOME-Autostart-enabled=true\n";
}

std::u16string LinuxBackend::startupLocation()
{
    std::u16string location;
    return fromUtf8(entryFile(), location) ? location : std::u16string();
}

bool LinuxBackend::startupRegistered()
{
    const std::string path = entryFile();
    struct stat info;
    // A dangling link is a registration too: it is what removal takes away.
    return !path.empty() && lstat(path.c_str(), &info) == 0;
}

bool LinuxBackend::readStartupEntry(std::u16string& entry)
{
    const std::string path = entryFile();
    if (path.empty())
        return false;
    // Not blocking: a pipe put there must not hang the program.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info;
    std::string bytes;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MaximumEntrySize;
    while (ok) {
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
        ok = bytes.size() <= static_cast<std::size_t>(MaximumEntrySize);
    }
    close(fd);
    return ok && fromUtf8(bytes, entry);
}

bool LinuxBackend::writeStartupEntry(const std::u16string& entry)
{
    const std::string folder = autostartFolder();
    if (folder.empty() || !makeFolders(folder))
        return false;
    // Written beside the entry and renamed over it: whole or not at all.
    std::string temporary = folder + "/.Velmora.desktop.XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0 && writeAll(fd, toUtf8(entry)) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), entryFile().c_str()) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

bool LinuxBackend::removeStartupEntry()
{
    const std::string path = entryFile();
    if (path.empty())
        return true; // nowhere to register, so nothing registered
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace platform
