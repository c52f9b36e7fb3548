// Telling Keygen texts apart: licence files, signed keys and online keys.
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "dorv/base/text.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/providers/keygen/provider.hpp"
#include "dorv/providers/keygen/verification.hpp"

namespace dorv::keygen {
namespace {

constexpr std::string_view copied_fingerprint_prefix = "fp/";
constexpr std::string_view license_file_begin = "-----BEGIN LICENSE FILE-----";
constexpr std::string_view machine_file_begin = "-----BEGIN MACHINE FILE-----";
constexpr std::string_view signed_key_prefix = "key/";
constexpr std::string_view online_key_suffix = "-V3";
constexpr std::size_t quoted_characters = 8;

}  // namespace

std::string quoted_prefix(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    for (std::size_t counted = 0; counted < quoted_characters && offset < length; ++counted) {
        U8_FWD_1(bytes, offset, length);
    }
    std::string quoted(text.substr(0, static_cast<std::size_t>(offset)));
    if (offset < length) quoted += "\u2026";
    return quoted;
}

Result<KeygenInput> recognize_input(std::string_view text, const Decryption* decryption) {
    text = trim_unicode_whitespace(text);
    if (text.starts_with(copied_fingerprint_prefix)) text.remove_prefix(copied_fingerprint_prefix.size());

    if (text.starts_with(license_file_begin)) {
        const bool encrypted = decryption != nullptr && is_encrypted_certificate(text, "LICENSE FILE");
        DORV_TRY(file, parse_license_file(text, decryption));
        DORV_CHECK(verify_license_file(file));
        return KeygenInput{LicenseFileInput{std::move(file), encrypted}};
    }
    if (text.starts_with(machine_file_begin)) {
        const bool encrypted = decryption != nullptr && is_encrypted_certificate(text, "MACHINE FILE");
        DORV_TRY(file, parse_machine_file(text, decryption));
        DORV_CHECK(decryption != nullptr && decryption->verify_sealed ? decryption->verify_sealed(file.signature)
                                                                      : verify_machine_file(file));
        return KeygenInput{MachineFileInput{std::move(file), encrypted}};
    }
    if (text.starts_with(signed_key_prefix)) {
        DORV_TRY(key, parse_signed_key(text));
        DORV_CHECK(verify_signed_key(key));
        return KeygenInput{SignedKeyInput{std::move(key)}};
    }
    if (text.ends_with(online_key_suffix)) return KeygenInput{OnlineKeyInput{std::string(text)}};
    return fail(CoreError::format(fmt::format("Unrecognized license key format: {}", quoted_prefix(text))));
}

}  // namespace dorv::keygen
