// The companions' tables of calls, as the core reaches them: the HttpAgent
// (net/http_agent.cpp) through the network object's, the RSA checks and the
// AES-256-GCM decryption (base/crypto_calls.cpp) through the crypto object's.
//
// companions/calls.cpp decides where a program finds them, and is built twice:
// into dorv_companions_linked, where the tables are those of the companions'
// own entry points linked into the program (tests, tools, benchmarks, fuzzing),
// and into dorv_companion_loader, where they are opened from the companion
// objects beside the Python module (companions/companion.hpp). Either way,
// every call of the core goes through the C interface.
#pragma once

#include <string>

#include "companions/companion_abi.h"
#include "dorv/base/error.hpp"

extern "C" {
typedef struct dorv_network_v2 dorv_network_v2;  // NOLINT(modernize-use-using): the C struct of net/network_abi.h
}

namespace dorv::companions {

// The table, or why there is none (Installation: one line that names the
// object's path and says to reinstall the wheel). The same answer every time.
[[nodiscard]] Result<const dorv_network_v2*> network_calls();
[[nodiscard]] Result<const dorv_crypto_v1*> crypto_calls();

// The error a call reported: its kind and its whole text. Both sides are of one
// build, so the kind is one of ours; a value beyond them would be a fault of the object.
[[nodiscard]] inline CoreError error_from(const dorv_error& error) {
    const bool known = error.kind >= 0 && error.kind <= static_cast<int>(ErrorKind::Internal);
    return CoreError::plain(known ? static_cast<ErrorKind>(error.kind) : ErrorKind::Internal,
                            std::string(error.message.data, error.message.size));
}

}  // namespace dorv::companions
