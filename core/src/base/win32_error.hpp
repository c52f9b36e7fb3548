// Windows only: the Io error of a failed Win32 call. The errors a POSIX call
// would also give (a missing file, a denied access, a full disk...) read as
// their errno value does everywhere else; any other carries the system's own
// text of its code.
#pragma once

#ifdef _WIN32

#include "dorv/base/error.hpp"

namespace dorv {

// The errno value of a Win32 error code, or 0 when there is none.
[[nodiscard]] int errno_of_win32(unsigned long code);

// CoreError::io of the code's errno value, else an Io error with the system's text.
[[nodiscard]] CoreError win32_io_error(unsigned long code);

// The same for the code GetLastError() holds now.
[[nodiscard]] CoreError last_win32_io_error();

}  // namespace dorv

#endif
