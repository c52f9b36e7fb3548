// The part of loading a companion object that differs between systems: where
// the code that asks lives, and opening a shared library and finding a symbol
// in it (dlopen and dlsym; LoadLibraryExW and GetProcAddress on Windows).
#pragma once

#include <filesystem>
#include <string>

#include "dorv/base/error.hpp"

namespace dorv::companions {

// The folder of the shared object this code is linked into (the Python module).
[[nodiscard]] Result<std::filesystem::path> own_folder();

// An open shared library, or null.
using LibraryHandle = void*;

// Opens the library at `path`, resolving its symbols now and keeping them to
// itself; null, and the system's reason in `reason`, when it cannot.
[[nodiscard]] LibraryHandle open_library(const std::filesystem::path& path, std::string& reason);
// The address of the exported `name`, or null.
[[nodiscard]] void* library_symbol(LibraryHandle library, const char* name);
void close_library(LibraryHandle library);

// The path as UTF-8 text, for messages.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace dorv::companions
