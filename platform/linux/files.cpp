#include "files.h"
#include "text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

int renameFile(const std::u16string& from, const std::u16string& to)
{
    const std::string source = toUtf8(from);
    const std::string target = toUtf8(to);
    // Plain rename(2) would replace `to`, where Windows refuses.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a second name, then the first one goes. The link, too, fails when
    // `to` exists, and `to` names the whole file from the start.
    if (link(source.c_str(), target.c_str()) != 0)
        return errno;
    if (unlink(source.c_str()) != 0) {
        const int error = errno;
        unlink(target.c_str());
        return error;
    }
    return 0;
}

int syncFile(const std::u16string& path)
{
    const int fd = open(toUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    const int error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}

} // namespace platform
