// Listing the Keygen licences of the product in the store.
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

ResolvedLicense stored_at(const std::filesystem::path& path, std::shared_ptr<const dorv::LicenseData> data) {
    return ResolvedLicense{LicenseSource::installed(path.string()), std::move(data)};
}

// Signed keys of the account and product, in scan order.
Result<std::vector<StoredLicense>> signed_keys(const Context& context) {
    DORV_TRY(scan, store_scan(keygen_keys));
    std::vector<StoredLicense> found;
    while (auto path = scan.next()) {
        auto text = read_text_file(*path);
        if (!text) continue;
        auto key = parse_signed_key(*text);
        if (!key) continue;
        const auto& data = key->data;
        if (data.account().id != context.account.account_id || data.product().id != context.product_id) continue;
        LicenseAuth auth{key->key, data.metadata()};
        auto trust = verify_signed_key(*key);
        found.push_back(StoredLicense{stored_at(*path, std::make_shared<const signed_key::Data>(std::move(key->data))),
                                      std::move(auth), trust ? std::nullopt : std::optional(trust.error())});
    }
    return found;
}

}  // namespace

Result<std::vector<StoredLicense>> list_stored(const Context& context) {
    DORV_TRY(found, signed_keys(context));

    DORV_TRY(scan, store_scan(keygen_license_files));
    std::vector<StoredLicense> predecessor_files;
    while (auto path = scan.next()) {
        auto text = read_text_file(*path);
        if (!text) continue;
        auto file = parse_license_file(*text);
        if (!file) continue;
        const bool own = file->license.product_id() == context.product_id;
        if (!own && !from_predecessor(context, file->license)) continue;
        LicenseAuth auth = license_auth(file->license);
        auto trust = verify_license_file(*file);
        StoredLicense stored{stored_at(*path, share(std::move(file->license))), std::move(auth),
                             trust ? std::nullopt : std::optional(trust.error())};
        (own ? found : predecessor_files).push_back(std::move(stored));
    }
    for (auto& stored : predecessor_files) found.push_back(std::move(stored));
    return found;
}

}  // namespace dorv::keygen::flow
