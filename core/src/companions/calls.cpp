/*
 * Hands out the function tables of the network and crypto companions, by one of two routes fixed
 * at compile time. With DORV_COMPANIONS_LINKED_IN the tables come from functions in the same
 * binary; otherwise companion_table gets them from a described object. Callers use the same two
 * functions and check the same Result on both routes.
 */
#include "companions/calls.hpp"

#include "companions/companion_abi.h"
#include "net/network_abi.h"

#ifdef DORV_COMPANIONS_LINKED_IN

namespace dorv::companions {

Result<const dorv_network_v2*> network_calls() { return dorv_network_v2_calls(); }
Result<const dorv_crypto_v1*> crypto_calls() { return dorv_crypto_v1_calls(); }

}  // namespace dorv::companions

#else

#include "companions/companion.hpp"
#include "dorv_build_id.h"

#if !defined(DORV_COMPANION_FOLDER) || !defined(DORV_NETWORK_OBJECT_FILE) || !defined(DORV_CRYPTO_OBJECT_FILE)
#error "DORV_COMPANION_FOLDER, DORV_NETWORK_OBJECT_FILE and DORV_CRYPTO_OBJECT_FILE must name the companions' files"
#endif

namespace dorv::companions {
namespace {

// Constant expressions, because they are passed as template arguments below.
constexpr CompanionPlace network_object{.folder = DORV_COMPANION_FOLDER,
                                        .file = DORV_NETWORK_OBJECT_FILE,
                                        .symbol = DORV_NETWORK_CALLS_SYMBOL,
                                        .build_id = DORV_BUILD_ID};
constexpr CompanionPlace crypto_object{.folder = DORV_COMPANION_FOLDER,
                                       .file = DORV_CRYPTO_OBJECT_FILE,
                                       .symbol = DORV_CRYPTO_CALLS_SYMBOL,
                                       .build_id = DORV_BUILD_ID};

}  // namespace

// The table type and the place must belong together, since the type says how the table behind the
// symbol is read.
Result<const dorv_network_v2*> network_calls() { return companion_table<dorv_network_v2, network_object>(); }
Result<const dorv_crypto_v1*> crypto_calls() { return companion_table<dorv_crypto_v1, crypto_object>(); }

}  // namespace dorv::companions

#endif
