// This machine's identity for the flow, and what opens encrypted licence files:
// the licence key, stored beside the file it decrypts.
#include "dorv/base/unicode.hpp"
#include "dorv/machine/fingerprint.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {

Result<std::string> Context::fingerprint() const { return machine_fingerprint(machine_id); }

Decryption decryption_for(const Context& context, std::string_view license_key, std::string_view fingerprint) {
    return Decryption{license_key, fingerprint, [&account = context.account](const CertificateSignature& signature) {
                          return verify_sealed_for(signature, account);
                      }};
}

std::optional<std::string> stored_file_key(const std::filesystem::path& license_file) {
    std::filesystem::path key_path = license_file;
    key_path.replace_extension(keygen_license_file_keys.extension);
    auto key = read_store_file(key_path);
    if (!key) return std::nullopt;
    // A key saved again in an editor may have gained a line end.
    return std::string(trim_unicode_whitespace(*key));
}

}  // namespace dorv::keygen::flow
