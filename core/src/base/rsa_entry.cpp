// The RSA object's entry point: the OpenSSL checks of base/rsa_check.cpp for a
// caller of the same library version. Built only into the RSA object.
#include "base/rsa_check.hpp"
#include "dorv/base/version.hpp"

extern "C" [[gnu::visibility("default")]] dorv::detail::RsaCheck dorv_open_rsa_check_v1(
    std::string_view library_version) {
    return library_version == dorv::library_version ? &dorv::detail::rsa_check : nullptr;
}

// The declaration the loader uses must match the definition above.
static_assert(std::is_same_v<decltype(&dorv_open_rsa_check_v1), dorv::detail::OpenRsaCheck>);
