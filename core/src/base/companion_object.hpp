// Shared objects that ship beside the Python module and hold what only some
// calls need (the network code, the RSA checks), so that importing the module
// loads none of the libraries they link. Each is opened on its first use.
#pragma once

#include <string_view>

#include "dorv/base/error.hpp"

namespace dorv::detail {

// Opens `file` from the folder of the shared object this code is linked into
// and gives the address of its exported `symbol`. Errors (Other) name the path
// and the reason; the object stays open for the life of the process.
[[nodiscard]] Result<void*> open_companion_symbol(std::string_view file, const char* symbol);

}  // namespace dorv::detail
