// RSA checks for the Python module: OpenSSL lives in the RSA object beside the
// module (base/rsa_entry.cpp), opened on the first RSA check of the process and
// never closed. A failure to open it is the answer of every RSA check and is
// not tried again.
#include <string>

#include <fmt/format.h>

#include "base/companion_object.hpp"
#include "base/rsa_check.hpp"
#include "dorv/base/version.hpp"

#ifndef DORV_RSA_OBJECT_FILE
#error "DORV_RSA_OBJECT_FILE must name the RSA object's file"
#endif

namespace dorv::detail {
namespace {

// The object's check, or why there is none.
struct RsaObject {
    RsaCheck check = nullptr;
    std::string problem;
};

RsaObject open_rsa_object() {
    auto entry = open_companion_symbol(DORV_RSA_OBJECT_FILE, open_rsa_check_symbol);
    if (!entry) return {.check = nullptr, .problem = entry.error().message()};
    RsaCheck check = reinterpret_cast<OpenRsaCheck>(*entry)(library_version);
    if (check == nullptr) {
        return {.check = nullptr,
                .problem = fmt::format("{} belongs to another version of the library than {}", DORV_RSA_OBJECT_FILE,
                                       library_version)};
    }
    return {.check = check, .problem = {}};
}

// Opened on first use; thread-safe through the initialisation of a local static.
const RsaObject& rsa_object() {
    static const RsaObject object = open_rsa_object();
    return object;
}

}  // namespace

Result<bool> rsa_signature_verifies(SignatureScheme scheme, const PublicKey& key, std::string_view message,
                                    std::string_view signature) {
    const RsaObject& object = rsa_object();
    if (object.check == nullptr) {
        return fail(CoreError::other(fmt::format("could not load the RSA signature support: {}", object.problem)));
    }
    return object.check(scheme, key, message, signature);
}

}  // namespace dorv::detail
