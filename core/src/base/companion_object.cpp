#include "base/companion_object.hpp"

#include <dlfcn.h>

#include <string>

#include <fmt/format.h>

namespace dorv::detail {
namespace {

// The folder of the shared object this code is linked into (the Python module).
Result<std::string> own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) {
        return fail(CoreError::other("could not find the folder the library was loaded from"));
    }
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

Result<void*> open_companion_symbol(std::string_view file, const char* symbol) {
    DORV_TRY(folder, own_folder());
    const std::string path = fmt::format("{}/{}", folder, file);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return fail(CoreError::other(reason != nullptr ? std::string(reason) : path + ": could not be opened"));
    }
    void* entry = dlsym(handle, symbol);
    if (entry == nullptr) {
        dlclose(handle);
        return fail(
            CoreError::other(fmt::format("{} has no {} (it belongs to another version of the library)", path, symbol)));
    }
    return entry;
}

}  // namespace dorv::detail
