// Listing the Keygen licences of the product in the store.
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

ResolvedLicense stored_at(const std::filesystem::path& path, std::shared_ptr<const dorv::LicenseData> data) {
    return ResolvedLicense{LicenseSource::installed(path_text(path)), std::move(data)};
}

// The stored files of each Keygen kind, in scan order, from one walk of the store.
struct StoredPaths {
    std::vector<std::filesystem::path> keys;
    std::vector<std::filesystem::path> license_files;
    std::vector<std::filesystem::path> machine_files;
};

// A store_scan error is returned to the caller, so list_stored fails as a whole, whereas a single
// unreadable file is only skipped later on.
Result<StoredPaths> stored_paths() {
    DORV_TRY(scan, store_scan({keygen_keys, keygen_license_files, keygen_machine_files}));
    StoredPaths paths;
    while (auto path = scan.next()) {
        if (is_of_kind(*path, keygen_keys)) {
            paths.keys.push_back(std::move(*path));
        } else if (is_of_kind(*path, keygen_license_files)) {
            paths.license_files.push_back(std::move(*path));
        } else {
            // This branch takes whatever is neither a key nor a licence file, which holds only
            // while the scan asks for exactly these three kinds; a fourth kind would need its own
            // branch.
            paths.machine_files.push_back(std::move(*path));
        }
    }
    return paths;
}

// Calls visit(path, parsed) for each of `paths` that parse(path, text) reads, in
// order; files that cannot be read or parsed are skipped.
template <typename Parse, typename Visit>
void for_each_stored(const std::vector<std::filesystem::path>& paths, Parse parse, Visit visit) {
    for (const auto& path : paths) {
        auto text = read_store_file(path);
        if (!text) continue;
        auto parsed = parse(path, *text);
        if (!parsed) continue;
        // The parsed value is passed as a mutable lvalue, so a visitor may move parts out of it;
        // nothing reads it afterwards.
        visit(path, *parsed);
    }
}

// Signed keys of the account and product, in scan order.
std::vector<StoredLicense> signed_keys(const Context& context, const std::vector<std::filesystem::path>& paths) {
    std::vector<StoredLicense> found;
    auto parse = [](const std::filesystem::path&, std::string_view text) { return parse_signed_key(text); };
    for_each_stored(paths, parse, [&](const std::filesystem::path& path, SignedKey& key) {
        const auto& data = key.data;
        // A key of another account or product is left out, while one that fails verification below
        // stays listed with its error.
        if (scope_problem(context, data)) return;
        // The credentials are copied and the signature is checked before key.data is moved from.
        LicenseAuth auth{key.key, data.metadata()};
        auto trust = verify_signed_key(key);
        found.push_back(StoredLicense{stored_at(path, std::make_shared<const signed_key::Data>(std::move(key.data))),
                                      std::move(auth), trust ? std::nullopt : std::optional(trust.error())});
    });
    return found;
}

// A stored licence file; an encrypted one opens with the key stored beside it.
Result<LicenseFile> read_stored_license_file(const Context& context, const std::filesystem::path& path,
                                             std::string_view text) {
    if (!is_encrypted_certificate(text, "LICENSE FILE")) return parse_license_file(text);
    auto key = stored_file_key(path);
    // The caller skips files whose parse fails, so an encrypted file without its key does not
    // appear in the listing.
    if (!key) return fail(CoreError::format("the license key of this encrypted license file is not stored beside it"));
    const Decryption decryption = decryption_for(context, *key);
    return parse_license_file(text, &decryption);
}

}  // namespace

// Order matters to callers: deactivation_request takes the first entry that matches.
Result<std::vector<StoredLicense>> list_stored(const Context& context) {
    DORV_TRY(paths, stored_paths());
    std::vector<StoredLicense> found = signed_keys(context, paths.keys);

    std::vector<StoredLicense> predecessor_files;
    for_each_stored(
        paths.license_files,
        [&](const std::filesystem::path& path, std::string_view text) {
            return read_stored_license_file(context, path, text);
        },
        [&](const std::filesystem::path& path, LicenseFile& file) {
            // scope_problem lets a mapped predecessor file through, so own and predecessor files
            // both get past this check.
            if (scope_problem(context, file.license)) return;
            const bool own = !from_predecessor(context, file.license);
            LicenseAuth auth = license_auth(file.license);
            auto trust = verify_license_file(file);
            // Only a file that verified is passed to note_issued; an unverified one is still
            // listed, with its error.
            if (trust) note_issued(file, context.client.clock());
            StoredLicense stored{stored_at(path, share(std::move(file.license))), std::move(auth),
                                 trust ? std::nullopt : std::optional(trust.error())};
            (own ? found : predecessor_files).push_back(std::move(stored));
        });
    // Machine files are read, scoped and matched to this machine in stored_machine_files; one for
    // another machine comes back with an error attached.
    for (auto& stored : stored_machine_files(context, paths.machine_files)) found.push_back(std::move(stored));
    // Predecessor files go last: signed key K, own file L, predecessor file P and machine file M
    // are listed as K, L, M, P.
    for (auto& stored : predecessor_files) found.push_back(std::move(stored));
    return found;
}

}  // namespace dorv::keygen::flow
