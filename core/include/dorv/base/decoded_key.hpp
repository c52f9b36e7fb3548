// A registry RSA key decoded once, on first use, and then shared by every
// check in the process. OpenSSL 3 decodes a DER key through its generic decoder
// machinery, which costs several times the verification itself; the compiled
// registry gives each of its RSA keys one of these slots.
//
// Set once and never changed afterwards: threads that meet an empty slot at the
// same time each decode the key, the first to store it wins and the others
// drop theirs. OpenSSL allows a key that nobody modifies to be used by several
// threads at once. (An atomic rather than std::call_once, whose thread-local
// bookkeeping would tie the module to the dynamic loader.)
#pragma once

#include <atomic>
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
    // the bytes do not decode (then the next call tries again). Owned by the
    // slot, which lives as long as the process.
    [[nodiscard]] evp_pkey_st* key(std::string_view der) const;

private:
    mutable std::atomic<evp_pkey_st*> key_{nullptr};
};

}  // namespace dorv
