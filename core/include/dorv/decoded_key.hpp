// A registry RSA key decoded once, on first use, and then shared by every
// check in the process. OpenSSL 3 decodes a DER key through its generic decoder
// machinery, which costs several times the verification itself; the compiled
// registry gives each of its RSA keys one of these slots.
//
// Filled exactly once (std::call_once) and never changed afterwards; OpenSSL
// allows a key that nobody modifies to be used by several threads at once.
#pragma once

#include <mutex>
#include <string_view>

struct evp_pkey_st;

namespace dorv {

class DecodedKeySlot {
public:
    constexpr DecodedKeySlot() = default;
    DecodedKeySlot(const DecodedKeySlot&) = delete;
    DecodedKeySlot& operator=(const DecodedKeySlot&) = delete;

    // The key decoded from `der` (a SubjectPublicKeyInfo) on the first call;
    // every later call gets the same key, whatever `der` it passes. Null when
    // the bytes do not decode. Owned by the slot, which lives as long as the
    // process.
    [[nodiscard]] evp_pkey_st* key(std::string_view der) const;

private:
    mutable std::once_flag once_;
    mutable evp_pkey_st* key_ = nullptr;
};

}  // namespace dorv
