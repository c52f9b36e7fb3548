// Keygen signed keys: "key/<base64url dataset>.<base64url signature>".
#include "dorv/providers/keygen/signed_key.hpp"

#include "dorv/base/base64.hpp"
#include "dorv/base/unicode.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {
namespace signed_key {
namespace {

// Datasets made without metadata (Keygen's default one among them) have no
// member, or a null one: both read as empty metadata.
Result<Json> read_metadata(const Record& record) {
    const Json* value = record.get("metadata");
    if (value == nullptr || value->is_null()) return Json::object();
    // Any other type fails the whole key, whereas a malformed entitlements member merely reads as
    // none.
    if (!value->is_object()) return fail(invalid_type(*value, "a map", "metadata"));
    return *value;
}

// All or nothing: one element that is not a string discards the list, so ["A", 1] gives nullopt
// and not {A}. An empty array gives an empty set, which stays distinct from nullopt, and repeated
// codes collapse into one.
std::optional<std::set<std::string>> read_entitlements(const Record& record) {
    const Json* value = record.get("entitlements");
    if (value == nullptr || !value->is_array()) return std::nullopt;
    std::set<std::string> codes;
    for (const Json& code : *value) {
        if (!code.is_string()) return std::nullopt;
        codes.insert(code.get<std::string>());
    }
    return codes;
}

}  // namespace

Result<Data> read_data(const Json& value) {
    // Each step returns at its first failure, so of several bad members the one read first here is
    // the one reported.
    DORV_TRY(record, Record::of(value, "struct Data", {"account", "product", "license", "metadata", "entitlements"}));
    DORV_TRY(account_id, detail::read_id_object(record, "account", "struct Account"));
    DORV_TRY(product_id, detail::read_id_object(record, "product", "struct Product"));
    DORV_TRY(license_value, record.required("license"));
    DORV_TRY(license, read_key_license(*license_value));
    DORV_TRY(metadata, read_metadata(record));
    Data data(Account{std::move(account_id)}, Product{std::move(product_id)}, std::move(license), std::move(metadata));
    data.set_entitlements(read_entitlements(record));
    return data;
}

std::optional<std::string> Data::licensee_name() const { return detail::metadata_string(metadata_, "userName"); }

std::optional<std::string> Data::licensee_email() const { return detail::metadata_string(metadata_, "userEmail"); }

void write_dict(const Data& key, DictWriter& out) {
    out.begin_object();
    out.id_object("account", key.account().id);
    out.key("license");
    write_key_license(out, key.license());
    out.id_object("product", key.product().id);
    // Absent, null and {} metadata all arrive here as an empty object, so the three write the same
    // output, without the member.
    if (!key.metadata().empty()) {
        out.key("metadata");
        out.metadata(key.metadata());
    }
    out.end_object();
}

}  // namespace signed_key

namespace {

constexpr std::string_view key_prefix = "key/";

// Keys pasted from mail or terminals come wrapped over lines; the line breaks
// (LF, and the CR of CRLF) are no part of the key.
std::string without_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\n' && c != '\r') out += c;
    }
    return out;
}

Result<std::string> decode_url_safe(std::string_view text) {
    auto bytes = base64_decode(text, Base64Alphabet::UrlSafe);
    if (!bytes) return fail(CoreError::decode(bytes.error()));
    return std::move(*bytes);
}

}  // namespace

std::string_view SignedKey::signing_input() const {
    std::string_view text = key;
    // The signature covers the text before the first dot, prefix included: "key/abc.def" gives
    // "key/abc". The view points into key, so it must not outlive this SignedKey.
    return text.substr(0, text.find('.'));
}

Result<SignedKey> parse_signed_key(std::string_view text) {
    // The copy into key is made before the temporary string dies. The views below point into key,
    // so it must stay unchanged until the dataset is decoded.
    std::string key(trim_unicode_whitespace(without_line_breaks(text)));

    auto dot = key.find('.');
    if (dot == std::string::npos) return fail(CoreError::format("Missing '.' separator"));
    std::string_view signed_part = std::string_view(key).substr(0, dot);
    std::string_view signature_part = std::string_view(key).substr(dot + 1);

    // The signature is decoded before the prefix is looked at, so a key wrong in both reports the
    // decoding error.
    DORV_TRY(signature, decode_url_safe(signature_part));
    if (!signed_part.starts_with(key_prefix)) {
        return fail(CoreError::format("Key does not have expected prefix"));
    }
    DORV_TRY(dataset, decode_url_safe(signed_part.substr(key_prefix.size())));
    DORV_TRY(document, parse_json_document(dataset));
    DORV_TRY(data, signed_key::read_data(document));
    // Parsing decodes the signature without checking it; verify_signed_key does that, with the
    // keys of the account the data names.
    return SignedKey{std::move(data), std::move(key), std::move(signature)};
}

}  // namespace dorv::keygen
