// Shared objects that ship beside the Python module and hold what only some
// calls need (the network code, the RSA checks), so that importing the module
// loads none of the libraries they link. Each is opened on its first use,
// through the C interface of base/companion_abi.h.
#pragma once

#include <string_view>

#include "dorv/base/error.hpp"

namespace dorv::detail {

// Opens `file` from the folder of the shared object this code is linked into,
// makes sure it comes from the build `build_id`, and gives the address of its
// exported `symbol`. The object stays open for the life of the process. Errors
// (Other) are one line that names the path and the fix:
//   "<path> is missing; reinstall the wheel"
//   "<path> is from another build of the module; reinstall the wheel"
//   "<path> could not be loaded (<reason>); reinstall the wheel"
[[nodiscard]] Result<void*> open_companion_symbol(std::string_view file, const char* symbol, std::string_view build_id);

}  // namespace dorv::detail
