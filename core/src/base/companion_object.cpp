#include "base/companion_object.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/companion_abi.h"

namespace dorv::detail {
namespace {

// The folder of the shared object this code is linked into (the Python module).
Result<std::string> own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) {
        return fail(CoreError::installation("could not find the folder the library was loaded from"));
    }
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

CoreError broken(const std::string& path, std::string_view what) {
    return CoreError::installation(fmt::format("{} {}; reinstall the wheel", path, what));
}

}  // namespace

Result<void*> open_companion_symbol(std::string_view file, const char* symbol, std::string_view build_id) {
    DORV_TRY(folder, own_folder());
    const std::string path = fmt::format("{}/{}", folder, file);
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return fail(broken(path, "is missing"));
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return fail(
            broken(path, fmt::format("could not be loaded ({})", reason != nullptr ? reason : "no reason given")));
    }
    // An object without the build ID symbol predates it: another build as well.
    auto* own_build_id = reinterpret_cast<dorv_companion_build_id_fn>(dlsym(handle, DORV_COMPANION_BUILD_ID_SYMBOL));
    const char* its_build_id = own_build_id != nullptr ? own_build_id() : nullptr;
    void* entry = dlsym(handle, symbol);
    if (its_build_id == nullptr || std::string_view(its_build_id) != build_id || entry == nullptr) {
        dlclose(handle);
        return fail(broken(path, "is from another build of the module"));
    }
    return entry;
}

}  // namespace dorv::detail
