// The loader of a companion object (companions/companion_abi.h): the Python
// module keeps the network code and OpenSSL out of its own file, in shared
// objects in a folder of its own, and opens each on the first call that needs
// it, so that importing the module loads none of the libraries they link.
#pragma once

#include <string_view>

#include "dorv/base/error.hpp"

namespace dorv::companions {

// Opens `file` from the folder `folder` beside the shared object this code is
// linked into, makes sure it comes from the build `build_id`, and gives the
// address of its exported `symbol`. The object stays open for the life of the
// process. Errors (Installation) are one line that names the path and the fix:
//   "<path> is missing; reinstall the wheel"
//   "<path> is from another build of the module; reinstall the wheel"
//   "<path> could not be loaded (<reason>); reinstall the wheel"
[[nodiscard]] Result<void*> open_companion_symbol(std::string_view folder, std::string_view file, const char* symbol,
                                                  std::string_view build_id);

// Where a companion's table is found: the object's file in the companion
// folder, and the symbol of the function that gives the table.
struct CompanionPlace {
    std::string_view folder;
    std::string_view file;
    const char* symbol;
    std::string_view build_id;
};

// The table of calls (Table, one of the structs of the C interface) of the
// companion at `Place`, opened on the first call of the process; every later
// call gets the same table, or the same error: a failure is not tried again.
// Thread-safe through the initialisation of a local static.
template <typename Table, const CompanionPlace& Place>
const Result<const Table*>& companion_table() {
    static const Result<const Table*> table = []() -> Result<const Table*> {
        DORV_TRY(entry, open_companion_symbol(Place.folder, Place.file, Place.symbol, Place.build_id));
        using Entry = const Table* (*)();
        return reinterpret_cast<Entry>(entry)();
    }();
    return table;
}

}  // namespace dorv::companions
