#include <fmt/format.h>

#include "dorv/base/base64.hpp"
#include "dorv/base/signature_check.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "dorv/store/store.hpp"

namespace dorv::quellfern {
namespace {

constexpr std::string_view current_prefix = "quellfernv1/";
constexpr std::string_view legacy_prefix = "veskv1/";

Result<Product> read_product(const Json& value) {
    DORV_TRY(r, Record::of(value, "struct Product", {"id", "name"}));
    DORV_TRY(id, r.required_string("id"));
    DORV_TRY(name, r.optional_string("name"));
    return Product{std::move(id), std::move(name)};
}

Result<std::optional<User>> read_user(const Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<User>{};
    DORV_TRY(r, Record::of(*value, "struct User", {"id", "name", "email"}));
    DORV_TRY(id, r.required_string("id"));
    DORV_TRY(name, r.optional_string("name"));
    DORV_TRY(email, r.optional_string("email"));
    return std::optional<User>{User{std::move(id), std::move(name), std::move(email)}};
}

Result<Machine> read_machine(const Json& value) {
    DORV_TRY(r, Record::of(value, "struct Machine", {"name", "fingerprint"}));
    DORV_TRY(name, r.optional_string("name"));
    DORV_TRY(fingerprint, r.required_string("fingerprint"));
    return Machine{std::move(name), std::move(fingerprint)};
}

// Keys bound to no machine leave the list out.
Result<std::vector<Machine>> read_machines(const Record& record) {
    const Json* value = record.get("machines");
    if (value == nullptr) return std::vector<Machine>{};
    return read_sequence(*value, "machines", read_machine);
}

Result<std::string> read_account_id(const Json& value) {
    DORV_TRY(r, Record::of(value, "struct Account", {"id"}));
    return r.required_string("id");
}

CoreError with_path(const std::filesystem::path& path, const CoreError& error) {
    return error.in_context(path_text(path));
}

}  // namespace

Result<Data> read_data(const Json& document) {
    DORV_TRY(r, Record::of(document, "struct Data", {"account", "product", "user", "machines", "license", "metadata"}));
    DORV_TRY(account_value, r.required("account"));
    DORV_TRY(account_id, read_account_id(*account_value));
    DORV_TRY(product_value, r.required("product"));
    DORV_TRY(product, read_product(*product_value));
    DORV_TRY(user, read_user(r.get("user")));
    DORV_TRY(machines, read_machines(r));
    DORV_TRY(license_value, r.required("license"));
    DORV_TRY(license, read_key_license(*license_value));
    DORV_TRY(metadata, r.object_or_empty("metadata"));
    return Data{std::move(account_id), std::move(product), std::move(user),
                std::move(machines),   std::move(license), std::move(metadata)};
}

Result<QuellfernLicense> QuellfernLicense::parse(std::string_view text) {
    DORV_TRY(key, read(text));
    DORV_CHECK(key.verify());
    return key;
}

Result<QuellfernLicense> QuellfernLicense::read(std::string_view text) {
    // Line feeds anywhere are dropped (keys get wrapped in mails); the stretches
    // between them are copied whole.
    std::string without_line_feeds;
    without_line_feeds.reserve(text.size());
    for (std::string_view rest = text; !rest.empty();) {
        const auto line_feed = rest.find('\n');
        without_line_feeds.append(rest.substr(0, line_feed));
        if (line_feed == std::string_view::npos) break;
        rest.remove_prefix(line_feed + 1);
    }
    std::string key(trim_unicode_whitespace(without_line_feeds));

    auto dot = key.find('.');
    if (dot == std::string::npos) {
        return fail(CoreError::format(fmt::format("Quellfern key has no '.' separator: {}", key)));
    }
    std::string_view prefixed = std::string_view(key).substr(0, dot);
    std::string_view signature_text = std::string_view(key).substr(dot + 1);
    std::string_view payload_text;
    if (prefixed.starts_with(current_prefix)) {
        payload_text = prefixed.substr(current_prefix.size());
    } else if (prefixed.starts_with(legacy_prefix)) {
        payload_text = prefixed.substr(legacy_prefix.size());
    } else {
        return fail(CoreError::format(fmt::format("Unexpected prefix in Quellfern key '{}'", key)));
    }
    auto signature = base64_decode(signature_text, Base64Alphabet::UrlSafe);
    if (!signature) {
        return fail(CoreError::plain(ErrorKind::Decode, fmt::format("Failed to decode base64url signature `{}`: {}",
                                                                    signature_text, signature.error())));
    }
    auto payload = base64_decode(payload_text, Base64Alphabet::UrlSafe);
    if (!payload) {
        return fail(CoreError::plain(
            ErrorKind::Decode, fmt::format("Failed to decode base64url data `{}`: {}", prefixed, payload.error())));
    }
    DORV_TRY(document, parse_json_document(*payload));
    DORV_TRY(data, read_data(document));
    DORV_CHECK(lookup_quellfern_account(data.account_id));
    return QuellfernLicense(std::move(key), std::move(*signature), std::move(data));
}

Result<QuellfernLicense> QuellfernLicense::read_file(const std::filesystem::path& path) {
    DORV_TRY(text, read_store_file(path));
    auto parsed = read(text);
    if (!parsed) return fail(with_path(path, parsed.error()));
    return parsed;
}

std::string_view QuellfernLicense::signed_part() const { return std::string_view(key_).substr(0, key_.find('.')); }

Status QuellfernLicense::verify() const {
    DORV_TRY(account, lookup_quellfern_account(data_.account_id));
    return check_signature(SignatureScheme::Ed25519, account->public_keys, signed_part(), signature_, account->name,
                           "Ed25519");
}

std::optional<std::string> QuellfernLicense::licensee_name() const {
    return data_.user ? data_.user->name : std::nullopt;
}

std::vector<std::string> QuellfernLicense::bound_machines() const {
    std::vector<std::string> fingerprints;
    fingerprints.reserve(data_.machines.size());
    for (const auto& machine : data_.machines) fingerprints.push_back(machine.fingerprint);
    return fingerprints;
}

std::optional<std::string> QuellfernLicense::licensee_email() const {
    return data_.user ? data_.user->email : std::nullopt;
}

// The metadata's "entitlements", an array of strings; anything else there
// grants nothing. Empty strings name no code and are left out.
std::optional<std::set<std::string>> QuellfernLicense::entitlements(Instant /*now*/) const {
    std::set<std::string> codes;
    const auto found = data_.metadata.find("entitlements");
    if (found == data_.metadata.end() || !found->is_array()) return codes;
    for (const auto& code : *found) {
        if (!code.is_string()) return std::set<std::string>{};
        if (!code.get_ref<const std::string&>().empty()) codes.insert(code.get<std::string>());
    }
    return codes;
}

void write_dict(const QuellfernLicense& license, DictWriter& out) {
    const Data& data = license.data();
    out.begin_object();
    out.id_object("account", data.account_id);
    out.key("product");
    out.begin_object();
    out.member("id", data.product.id);
    out.member_if_present("name", data.product.name);
    out.end_object();
    if (data.user) {
        out.key("user");
        out.begin_object();
        out.member("id", data.user->id);
        out.member_if_present("name", data.user->name);
        out.member_if_present("email", data.user->email);
        out.end_object();
    }
    if (!data.machines.empty()) {
        out.key("machines");
        out.begin_array();
        for (const auto& machine : data.machines) {
            out.begin_object();
            out.member_if_present("name", machine.name);
            out.member("fingerprint", machine.fingerprint);
            out.end_object();
        }
        out.end_array();
    }
    out.key("license");
    write_key_license(out, data.license);
    if (!data.metadata.empty()) {
        out.key("metadata");
        out.metadata(data.metadata);
    }
    out.end_object();
}

}  // namespace dorv::quellfern
