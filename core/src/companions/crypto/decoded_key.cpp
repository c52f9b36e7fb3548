#include "dorv/base/decoded_key.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace dorv {

EVP_PKEY* DecodedKeySlot::key(std::string_view der) const {
    EVP_PKEY* stored = key_.load(std::memory_order_acquire);
    if (stored != nullptr) return stored;
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* decoded = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
    if (decoded == nullptr) return nullptr;
    if (key_.compare_exchange_strong(stored, decoded, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return decoded;
    }
    EVP_PKEY_free(decoded);  // another thread stored its copy first
    return stored;
}

}  // namespace dorv
