// RSA checks for the Python module: OpenSSL lives in the RSA object beside the
// module (base/rsa_entry.cpp), opened on the first RSA check of the process and
// never closed. A failure to open it is the answer of every RSA check and is
// not tried again.
#include <string>

#include <fmt/format.h>

#include "base/companion_abi.h"
#include "base/companion_object.hpp"
#include "base/rsa_check.hpp"
#include "dorv_build_id.h"

#ifndef DORV_RSA_OBJECT_FILE
#error "DORV_RSA_OBJECT_FILE must name the RSA object's file"
#endif

namespace dorv::detail {
namespace {

// The object's calls, or why there are none.
struct RsaObject {
    const dorv_rsa_v1* calls = nullptr;
    std::string problem;
};

RsaObject open_rsa_object() {
    auto entry = open_companion_symbol(DORV_RSA_OBJECT_FILE, DORV_RSA_CALLS_SYMBOL, DORV_BUILD_ID);
    if (!entry) return {.calls = nullptr, .problem = entry.error().display()};
    return {.calls = reinterpret_cast<dorv_rsa_calls_fn>(*entry)(), .problem = {}};
}

// Opened on first use; thread-safe through the initialisation of a local static.
const RsaObject& rsa_object() {
    static const RsaObject object = open_rsa_object();
    return object;
}

dorv_bytes bytes(std::string_view text) { return {.data = text.data(), .size = text.size()}; }

}  // namespace

Result<bool> rsa_signature_verifies(SignatureScheme scheme, const PublicKey& key, std::string_view message,
                                    std::string_view signature) {
    const RsaObject& object = rsa_object();
    if (object.calls == nullptr) {
        return fail(
            CoreError::installation(fmt::format("could not load the RSA signature support: {}", object.problem)));
    }
    int rsa_scheme = 0;
    switch (scheme) {
        case SignatureScheme::RsaPkcs1Sha256:
            rsa_scheme = DORV_RSA_PKCS1_SHA256;
            break;
        case SignatureScheme::RsaPssSha256:
            rsa_scheme = DORV_RSA_PSS_SHA256;
            break;
        case SignatureScheme::Ed25519:
            return false;
    }
    return object.calls->verify(rsa_scheme, bytes(key.bytes), key.decoded, bytes(message), bytes(signature)) == 1;
}

}  // namespace dorv::detail
