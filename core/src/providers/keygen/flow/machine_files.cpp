// Machine files installed by themselves: the answer a connected device brings an
// air-gapped machine. The file's included licence is the licence, counted by the
// file's own signed window (lease_window), for the machine the file names.

#include <cerrno>

#include "dorv/base/unicode.hpp"
#include "dorv/providers/keygen/lease.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

constexpr std::string_view machine_file_label = "MACHINE FILE";

std::filesystem::path key_beside(const std::filesystem::path& machine_file) {
    std::filesystem::path key_path = machine_file;
    key_path.replace_extension(keygen_machine_file_keys.extension);
    return key_path;
}

// A stored machine file; an encrypted one opens with the key stored beside it
// and this machine's fingerprint, once the configured account's key has
// verified it. A plain one is verified with the keys of the account it names.
Result<MachineFile> read_stored(const Context& context, const std::filesystem::path& path) {
    DORV_TRY(text, read_store_file(path));
    if (!is_encrypted_certificate(text, machine_file_label)) {
        DORV_TRY(file, parse_machine_file(text));
        DORV_CHECK(verify_machine_file(file));
        return file;
    }
    auto key = read_store_file(key_beside(path));
    if (!key) return fail(CoreError::format("the license key of this encrypted machine file is not stored beside it"));
    DORV_TRY(fingerprint, context.fingerprint());
    const Decryption decryption = decryption_for(context, trim_unicode_whitespace(*key), fingerprint);
    return parse_machine_file(text, &decryption);
}

}  // namespace

Status require_this_machine(const Context& context, const MachineFile& file) {
    DORV_TRY(fingerprint, context.fingerprint());
    if (file.machine.attributes.fingerprint != fingerprint || file.machine.license_id() != file.license.license_id()) {
        return fail(CoreError::refused("this machine file was checked out for another machine, not for this one"));
    }
    return {};
}

Result<ResolvedLicense> install_machine_file(const Context& context, const MachineFile& file, std::string_view text,
                                             std::optional<std::string_view> license_key) {
    DORV_CHECK(require_in_scope(file.license, scope_rule(context)));
    DORV_CHECK(require_this_machine(context, file));
    note_issued(file, context.client.clock());
    const std::string product = file.license.product_id();
    const std::string license_id = file.license.license_id();
    std::optional<std::filesystem::path> key_path;
    if (license_key) {
        DORV_TRY(written, store_write(keygen_machine_file_keys, product, license_id, *license_key));
        key_path = std::move(written);
    }
    auto path = store_write(keygen_machine_files, product, license_id, trim_unicode_whitespace(text));
    if (!path) {
        if (key_path) (void)store_remove(*key_path);
        return fail(std::move(path.error()));
    }
    // A plain file in place of an encrypted one leaves no key behind.
    if (!key_path) DORV_CHECK(remove_file_if_present(key_beside(*path)));
    return ResolvedLicense{LicenseSource::installed(path->string()), share(leased_license(file))};
}

std::vector<StoredLicense> stored_machine_files(const Context& context,
                                                const std::vector<std::filesystem::path>& paths) {
    std::vector<StoredLicense> found;
    for (const auto& path : paths) {
        auto file = read_stored(context, path);
        if (!file || scope_problem(context, file->license)) continue;
        auto here = require_this_machine(context, *file);
        if (here) note_issued(*file, context.client.clock());
        LicenseAuth auth = license_auth(file->license);
        found.push_back(
            StoredLicense{ResolvedLicense{LicenseSource::installed(path_text(path)), share(leased_license(*file))},
                          std::move(auth), here ? std::nullopt : std::optional(here.error()), file->machine.id});
    }
    return found;
}

bool from_machine_file(const ResolvedLicense& license) {
    return license.source.kind == LicenseSource::Kind::Installed &&
           text_path(license.source.value).extension() ==
               std::string(".") + std::string(keygen_machine_files.extension);
}

}  // namespace dorv::keygen::flow
