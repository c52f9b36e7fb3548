// The RSA object's entry points: the OpenSSL checks of base/rsa_check.cpp and the
// decryption of base/aes_gcm.cpp for a caller of the same library version. Built
// only into the RSA object.
#include "base/aes_gcm_open.hpp"
#include "base/rsa_check.hpp"
#include "dorv/base/version.hpp"

extern "C" [[gnu::visibility("default")]] dorv::detail::RsaCheck dorv_open_rsa_check_v1(
    std::string_view library_version) {
    return library_version == dorv::library_version ? &dorv::detail::rsa_check : nullptr;
}

// The declaration the loader uses must match the definition above.
static_assert(std::is_same_v<decltype(&dorv_open_rsa_check_v1), dorv::detail::OpenRsaCheck>);

// The object's AES-256-GCM decryption (base/aes_gcm.cpp), on the same terms.
extern "C" [[gnu::visibility("default")]] dorv::detail::AesGcmOpen dorv_open_aes_gcm_v1(
    std::string_view library_version) {
    return library_version == dorv::library_version ? &dorv::detail::aes_gcm_open_into : nullptr;
}

static_assert(std::is_same_v<decltype(&dorv_open_aes_gcm_v1), dorv::detail::OpenAesGcm>);
