#include "companions/shared_library.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <fmt/format.h>

namespace dorv::companions {

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

#ifdef _WIN32

Result<std::filesystem::path> own_folder() {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&own_folder), &module) == 0) {
        return fail(CoreError::installation("could not find the folder the library was loaded from"));
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return fail(CoreError::installation("could not find the folder the library was loaded from"));
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);  // cut short: try again with more room
    }
}

LibraryHandle open_library(const std::filesystem::path& path, std::string& reason) {
    // The libraries it links are looked for in its own folder first.
    HMODULE library =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) reason = fmt::format("Windows error {}", GetLastError());
    return static_cast<LibraryHandle>(library);
}

void* library_symbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

#else

Result<std::filesystem::path> own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) {
        return fail(CoreError::installation("could not find the folder the library was loaded from"));
    }
    const std::filesystem::path path = info.dli_fname;
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

LibraryHandle open_library(const std::filesystem::path& path, std::string& reason) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        reason = why != nullptr ? why : "no reason given";
    }
    return library;
}

void* library_symbol(LibraryHandle library, const char* name) { return dlsym(library, name); }

void close_library(LibraryHandle library) { dlclose(library); }

#endif

}  // namespace dorv::companions
