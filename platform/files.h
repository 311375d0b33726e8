// File operations whose outcome must not depend on what a library falls back to.
//
// Qt-free, like platform.h. They act on real files on every backend: there is nothing to fake.
#pragma once

#include <string>

namespace platform {

// Gives the file `from` the name `to`, in one step of the file system: never by copying it, so that
// `to` is the whole file or not there, whatever stops the program. A file already named `to` is left
// alone and the rename fails, on both systems. Returns 0 when done, otherwise the system's error code
// (errno, or GetLastError on Windows).
// Linux: renameat2 with RENAME_NOREPLACE (a link and an unlink where the file system lacks it).
// Win32: MoveFileExW without MOVEFILE_COPY_ALLOWED or MOVEFILE_REPLACE_EXISTING.
int renameFile(const std::u16string& from, const std::u16string& to);

// Waits until what was written to the file `path` is on the disk, so that a rename that follows never
// names a file whose content a power cut takes. Returns 0 or the system's error code, as above.
// Linux: fsync. Win32: FlushFileBuffers.
int syncFile(const std::u16string& path);

} // namespace platform
