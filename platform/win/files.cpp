#include "files.h"

#include <windows.h>

namespace platform {

int renameFile(const std::u16string& from, const std::u16string& to)
{
    // No MOVEFILE_COPY_ALLOWED: a rename that Windows refuses must not turn into a copy that writes `to`.
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(from.c_str()), reinterpret_cast<const wchar_t*>(to.c_str()), 0))
        return 0;
    return static_cast<int>(GetLastError());
}

int syncFile(const std::u16string& path)
{
    // FlushFileBuffers needs a handle with write access.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    const int error = FlushFileBuffers(file) ? 0 : static_cast<int>(GetLastError());
    CloseHandle(file);
    return error;
}

} // namespace platform
