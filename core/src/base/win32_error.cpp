/*
 * Turns Win32 error codes into Io errors, preferring an errno value and falling back on the
 * system's message. The functions build on each other: the last one fetches the thread's current
 * code, the middle one makes the error, and the first one looks up the errno value.
 */
#ifdef _WIN32

#include "base/win32_error.hpp"

#include <windows.h>

#include <cerrno>

#include "dorv/base/win32_text.hpp"

namespace dorv {

int errno_of_win32(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        // A file that another process holds open or locked reads as a denied access.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            // No errno value is 0, so it can mark a code without a counterpart.
            return 0;
    }
}

CoreError win32_io_error(unsigned long code) {
    if (const int mapped = errno_of_win32(code); mapped != 0) return CoreError::io(mapped);
    return CoreError::io_message(win32::error_text(code));
}

// Must be called straight after the failed call, before another Win32 call replaces the code.
CoreError last_win32_io_error() { return win32_io_error(GetLastError()); }

}  // namespace dorv

#endif
