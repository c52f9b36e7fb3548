// The Keygen licence provider: licence files, signed keys and online licence
// keys, brought into use on this machine through Keygen's service.
//
// Accepted texts, after white space at both ends and a leading "fp/" are removed:
//   "-----BEGIN LICENSE FILE-----..."   a licence file (its key is validated online)
//   "-----BEGIN MACHINE FILE-----..."   a machine file a connected device checked out for
//                                       this machine (read and installed without network)
//   "key/<dataset>.<signature>"         a signed key (read offline, never sent anywhere)
//   "...-V3"                            an online licence key
//
// The store holds signed keys as keygen/<product>/<licence>.key, licence files as
// keygen/<product>/<licence>.lic, and this machine's leases (machine files checked
// out for it) as keygen/leases/<name>.lease (dorv/providers/keygen/lease.hpp), and
// machine files installed by themselves as keygen/<product>/<licence>.machine, an
// encrypted one with its licence key beside it (.machine-key).
//
// Resolved licences carry keygen::LicenseData (licence files, the service's
// answers, leases) or keygen::signed_key::Data (signed keys).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/keygen/containers.hpp"
#include "dorv/providers/keygen/signed_key.hpp"
#include "dorv/providers/provider.hpp"

namespace dorv::keygen {

// The four kinds of text the provider takes.
struct LicenseFileInput {
    LicenseFile file;
    // Whether the file came encrypted: it is then stored as given, with its key.
    bool encrypted = false;
};
// A machine file: its licence, counted by the file's window (lease_window in
// dorv/providers/keygen/lease.hpp), for the machine the file names.
struct MachineFileInput {
    MachineFile file;
    bool encrypted = false;
};
struct SignedKeyInput {
    SignedKey key;
};
struct OnlineKeyInput {
    std::string key;
};
using KeygenInput = std::variant<LicenseFileInput, SignedKeyInput, OnlineKeyInput, MachineFileInput>;

// Recognises a text by its shape and reads it. A licence file or signed key that
// does not read fails with its parser's error; any other text with
//   Format "Unrecognized license key format: <first eight characters>[…]"
// An encrypted licence or machine file needs `decryption` (for a machine file
// with this machine's fingerprint); a machine file's signature is checked with
// the decryption's check when one is given, else with the keys of the account it names.
[[nodiscard]] Result<KeygenInput> recognize_input(std::string_view text, const Decryption* decryption = nullptr);

// How an unrecognised text is quoted in errors: its first eight characters
// (code points), followed by "…" when there are more.
[[nodiscard]] std::string quoted_prefix(std::string_view text);

// The product ID a configured product stands for: the ID of the account's product
// whose name normalises (normalize_product_name) to the same text, else the
// configured text unchanged.
[[nodiscard]] std::string resolve_product_id(const KeygenAccount& account, std::string_view product);

// The text a licence panel shows for the vendor of an account row:
// "<name>" or "<name> (<contact e-mail>)".
[[nodiscard]] std::string vendor_text(const KeygenAccount& account);

// Other "The license was installed from the previous license server of "<vendor>"
// and doesn't exist on the new one.": what a licence file of the predecessor
// account carries when the account's current server does not know its key.
[[nodiscard]] CoreError unknown_on_new_server(const KeygenAccount& account);

// The provider for one account and product ID; the client carries the response
// cache settings. With `require_machine` every validation names this machine;
// `machine_id` names this machine in place of the platform's fingerprint
// (LicenseConfig::machine_id).
[[nodiscard]] std::unique_ptr<LicenseProvider> make_keygen_provider(const KeygenAccount& account,
                                                                    std::string product_id, ApiClient client,
                                                                    bool require_machine = false,
                                                                    std::optional<std::string> machine_id = {});

}  // namespace dorv::keygen
