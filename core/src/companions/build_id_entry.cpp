// The build ID every companion object exports (companions/companion_abi.h):
// linked into each object, so that the module opens only objects of its own build.
#include <type_traits>

#include "companions/companion_abi.h"
#include "dorv_build_id.h"

extern "C" DORV_COMPANION_EXPORT const char* dorv_companion_build_id() { return DORV_BUILD_ID; }

static_assert(std::is_same_v<decltype(&dorv_companion_build_id), dorv_companion_build_id_fn>);
