#include "companions/companion.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "companions/companion_abi.h"
#include "companions/shared_library.hpp"

namespace dorv::companions {
namespace {

CoreError broken(const std::filesystem::path& path, std::string_view what) {
    return CoreError::installation(fmt::format("{} {}; reinstall the wheel", path_text(path), what));
}

}  // namespace

Result<void*> open_companion_symbol(std::string_view folder, std::string_view file, const char* symbol,
                                    std::string_view build_id) {
    DORV_TRY(own, own_folder());
    const std::filesystem::path path = own / std::filesystem::path(folder) / std::filesystem::path(file);
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return fail(broken(path, "is missing"));
    std::string reason;
    LibraryHandle library = open_library(path, reason);
    if (library == nullptr) return fail(broken(path, fmt::format("could not be loaded ({})", reason)));
    // An object without the build ID symbol predates it: another build as well.
    auto* its_build_id_of =
        reinterpret_cast<dorv_companion_build_id_fn>(library_symbol(library, DORV_COMPANION_BUILD_ID_SYMBOL));
    const char* its_build_id = its_build_id_of != nullptr ? its_build_id_of() : nullptr;
    void* entry = library_symbol(library, symbol);
    if (its_build_id == nullptr || std::string_view(its_build_id) != build_id || entry == nullptr) {
        close_library(library);
        return fail(broken(path, "is from another build of the module"));
    }
    return entry;
}

}  // namespace dorv::companions
