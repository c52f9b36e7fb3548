#include "dorv/decoded_key.hpp"

#include <openssl/x509.h>

namespace dorv {

EVP_PKEY* DecodedKeySlot::key(std::string_view der) const {
    std::call_once(once_, [&] {
        const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
        key_ = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
    });
    return key_;
}

}  // namespace dorv
