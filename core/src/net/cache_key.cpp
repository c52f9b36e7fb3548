#include <array>
#include <string>

#include <sodium.h>

#include "dorv/base/ascii.hpp"
#include "dorv/net/response_cache.hpp"
#include "net/request_building.hpp"

namespace dorv {
namespace {

bool outside_key(std::string_view name, std::span<const std::string_view> headers_outside_key) {
    for (std::string_view excluded : headers_outside_key) {
        if (ascii_iequals(name, excluded)) return true;
    }
    return false;
}

void append_pair(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).push_back('=');
    out.append(value).push_back('\0');
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0f]);
    }
    return out;
}

}  // namespace

std::string cache_key(const HttpRequest& request, std::span<const std::string_view> headers_outside_key) {
    std::string material;
    material.append(method_name(request.method)).push_back('\0');
    material.append(request.url).push_back('\0');
    for (const auto& [name, value] : request.headers) {
        if (!outside_key(name, headers_outside_key)) append_pair(material, name, value);
    }
    for (const auto& [key, value] : request.query) append_pair(material, key, value);
    material.append(request.body);
    return sha256_hex(material);
}

}  // namespace dorv
