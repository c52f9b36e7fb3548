// Reading Devolens activation files and their licence documents.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "dorv/base/base64.hpp"
#include "dorv/base/plain_json.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/signature_check.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/store/store.hpp"

namespace dorv::devolens {
namespace {

// For a value of the right JSON type whose number does not fit; a value of the wrong type is
// reported through invalid_type instead.
CoreError out_of_range(const Json& value, std::string_view expected, std::string_view name) {
    return CoreError::json(
        fmt::format("invalid value: {}, expected {} for `{}`", json_type_description(value), expected, name));
}

Result<std::uint32_t> as_u32(const Json& value, std::string_view name) {
    constexpr std::string_view expected = "an unsigned 32-bit integer";
    if (!value.is_number_integer()) return fail(invalid_type(value, expected, name));
    // A negative number is an integer but not an unsigned one, so -1 ends up in the range error
    // below, as does 4294967296. 4294967295 is the largest value accepted, and 1.5 was already
    // turned away as the wrong type.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    return fail(out_of_range(value, expected, name));
}

Result<std::uint32_t> required_u32(const Record& record, std::string_view name) {
    DORV_TRY(value, record.required(name));
    return as_u32(*value, name);
}

Result<std::optional<std::uint32_t>> optional_u32(const Record& record, std::string_view name) {
    const Json* value = record.get(name);
    // A missing member and an explicit null both mean no value, but a member that is present with
    // a wrong type or range is still an error.
    if (value == nullptr || value->is_null()) return std::optional<std::uint32_t>{};
    DORV_TRY(number, as_u32(*value, name));
    return std::optional<std::uint32_t>{number};
}

// Seconds since the Unix epoch that must also be representable as an Instant,
// so expiry() never has to fail later.
Result<std::int64_t> required_unix_seconds(const Record& record, std::string_view name) {
    DORV_TRY(seconds, record.required_i64(name));
    if (!from_unix_seconds(seconds)) {
        // The lookup can be dereferenced because required_i64 has just succeeded on the same name.
        return fail(out_of_range(*record.get(name), "Unix seconds within the supported time range", name));
    }
    return seconds;
}

Result<std::optional<Customer>> read_customer(const Json* value) {
    // As with the optional numbers, absent and null are the same here. An object with neither Name
    // nor Email still gives a Customer, with both fields empty.
    if (value == nullptr || value->is_null()) return std::optional<Customer>{};
    DORV_TRY(record, Record::of(*value, "struct Customer", {"Name", "Email"}));
    DORV_TRY(name, record.optional_string("Name"));
    DORV_TRY(email, record.optional_string("Email"));
    return std::optional<Customer>{Customer{std::move(name), std::move(email)}};
}

Result<Machine> read_machine(const Json& value) {
    DORV_TRY(record, Record::of(value, "struct Machine", {"Mid"}));
    DORV_TRY(mid, record.required_string("Mid"));
    return Machine{std::move(mid)};
}

Result<std::optional<std::vector<Machine>>> read_machines(const Json* value, std::string_view name) {
    // Keeps a missing or null list apart from an empty one: the first gives no value, the second
    // an empty vector. write_dict relies on the difference.
    if (value == nullptr || value->is_null()) return std::optional<std::vector<Machine>>{};
    DORV_TRY(machines, read_sequence(*value, name, read_machine));
    return std::optional<std::vector<Machine>>{std::move(machines)};
}

Result<DataObject> read_data_object(const Json& value) {
    // Id and IntValue are named as members of the record but are not read, so their values are
    // neither checked nor kept.
    DORV_TRY(record, Record::of(value, "struct DataObject", {"Id", "Name", "StringValue", "IntValue"}));
    DORV_TRY(name, record.optional_string("Name"));
    DORV_TRY(string_value, record.optional_string("StringValue"));
    return DataObject{std::move(name), std::move(string_value)};
}

Result<std::optional<std::vector<DataObject>>> read_data_objects(const Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<std::vector<DataObject>>{};
    DORV_TRY(objects, read_sequence(*value, "DataObjects", read_data_object));
    return std::optional<std::vector<DataObject>>{std::move(objects)};
}

// The position in this array is the index shared by the features array and the account's
// feature_names: index 2 is F3 in all three. Reordering it would attach flags to the wrong names.
constexpr std::array<std::string_view, 8> feature_members = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"};

Result<std::array<bool, 8>> read_features(const Record& record) {
    std::array<bool, 8> features{};
    for (std::size_t index = 0; index < feature_members.size(); ++index) {
        DORV_TRY(flag, record.optional_bool(feature_members[index]));
        // A flag that is not given counts as switched off.
        features[index] = flag.value_or(false);
    }
    return features;
}

std::vector<std::string> tree_of(const std::optional<std::vector<DataObject>>& objects) {
    if (!objects) return {};
    for (const auto& object : *objects) {
        // The first object with the matching name decides, and later ones are not looked at. If it
        // has no StringValue, an empty text is parsed instead; an object without a name can never
        // match.
        if (object.name == feature_tree_object) return feature_tree_paths(object.string_value.value_or(""));
    }
    return {};
}

// Gives every failure of the outer layer the same opening, so the user learns what kind of file
// was expected. Errors from the base64 text or the inner document do not pass through here.
CoreError not_an_activation_file(const CoreError& reader_error) {
    return CoreError::format(fmt::format("Expected a Devolens activation file (JSON with licenseKey and signature): {}",
                                         reader_error.message()));
}

// Both fields still hold base64 text as found in the file; DevolensActivation::read decodes them.
struct EncodedParts {
    std::string license_key;
    std::string signature;
};

Result<EncodedParts> read_outer_file(std::string_view text) {
    // Files as Devolens writes them are read without a tree; the full reader
    // takes every other text and words the errors.
    if (auto plain = read_plain_object(text)) {
        auto license_key = plain->string("licenseKey");
        auto signature = plain->string("signature");
        // Both members must be found for the short way to count. With only one of them, control
        // falls through to the full reader, which starts again from the text and names what is
        // wrong.
        if (license_key && signature) return EncodedParts{std::string(*license_key), std::string(*signature)};
    }
    auto document = parse_json_document(text);
    if (!document) return fail(not_an_activation_file(document.error()));
    auto record = Record::of(*document, "struct ActivationFileDataRaw", {"licenseKey", "signature"});
    if (!record) return fail(not_an_activation_file(record.error()));
    auto license_key = record->required_string("licenseKey");
    if (!license_key) return fail(not_an_activation_file(license_key.error()));
    auto signature = record->required_string("signature");
    if (!signature) return fail(not_an_activation_file(signature.error()));
    return EncodedParts{std::move(*license_key), std::move(*signature)};
}

// The result is raw bytes held in a string. For the signature these are binary and may include
// zero bytes, so it must be handled by length and not as a C string.
Result<std::string> decode_standard_base64(std::string_view text) {
    auto bytes = base64_decode(text, Base64Alphabet::Standard);
    if (!bytes) return fail(CoreError::decode(bytes.error()));
    return std::move(*bytes);
}

}  // namespace

Result<ActivationFileData> read_activation_data(const Json& document) {
    DORV_TRY(record, Record::of(document, "struct ActivationFileData", {"ProductId", "ID",       "Key",
                                                                        "Created",   "Expires",  "Notes",
                                                                        "Block",     "GlobalId", "MaxNoOfMachines",
                                                                        "SignDate",  "Customer", "ActivatedMachines",
                                                                        "F1",        "F2",       "F3",
                                                                        "F4",        "F5",       "F6",
                                                                        "F7",        "F8",       "DataObjects"}));
    ActivationFileData data;
    // Each read returns at once on failure, so the order of these lines decides which error is
    // reported for a document with several. The fields of data are assigned only after all reads
    // have succeeded.
    DORV_TRY(product_id, required_u32(record, "ProductId"));
    DORV_TRY(id, optional_u32(record, "ID"));
    DORV_TRY(key, record.optional_string("Key"));
    DORV_TRY(created, required_unix_seconds(record, "Created"));
    DORV_TRY(expires, required_unix_seconds(record, "Expires"));
    DORV_TRY(notes, record.optional_string("Notes"));
    DORV_TRY(block, record.required_bool("Block"));
    DORV_TRY(global_id, record.required_u64("GlobalId"));
    DORV_TRY(max_no_of_machines, optional_u32(record, "MaxNoOfMachines"));
    DORV_TRY(sign_date, required_unix_seconds(record, "SignDate"));
    DORV_TRY(customer, read_customer(record.get("Customer")));
    DORV_TRY(activated_machines, read_machines(record.get("ActivatedMachines"), "ActivatedMachines"));
    DORV_TRY(features, read_features(record));
    DORV_TRY(data_objects, read_data_objects(record.get("DataObjects")));
    data.product_id = product_id;
    data.id = id;
    data.key = std::move(key);
    data.created = created;
    data.expires = expires;
    data.notes = std::move(notes);
    data.block = block;
    data.global_id = global_id;
    data.max_no_of_machines = max_no_of_machines;
    data.sign_date = sign_date;
    data.customer = std::move(customer);
    data.activated_machines = std::move(activated_machines);
    data.features = features;
    // Must come before the next line, which moves data_objects away and would leave nothing to
    // search for the feature tree.
    data.feature_tree = tree_of(data_objects);
    data.data_objects = std::move(data_objects);
    return data;
}

// The strict way in: read only decodes and checks the form, and verify then tests the signature.
// Callers of read or read_file get an activation whose signature has not been checked yet.
Result<DevolensActivation> DevolensActivation::parse(std::string_view text) {
    DORV_TRY(activation, read(text));
    DORV_CHECK(activation.verify());
    return activation;
}

// Unpacks two layers: the outer JSON holds base64 strings, and the decoded licenseKey is itself a
// JSON document with the licence data.
Result<DevolensActivation> DevolensActivation::read(std::string_view text) {
    DORV_TRY(parts, read_outer_file(text));
    DORV_TRY(license_json, decode_standard_base64(parts.license_key));
    DORV_TRY(signature, decode_standard_base64(parts.signature));
    DORV_TRY(document, parse_json_document(license_json));
    DORV_TRY(data, read_activation_data(document));
    // The account is not kept; the lookup is here so that a product without a known account is
    // refused on reading, before anyone asks for its keys.
    DORV_CHECK(lookup_devolens_account(data.product_id));
    // The decoded JSON text is kept beside the parsed data because the signature covers those
    // exact bytes. Writing the data out again could change spacing or member order and the check
    // would fail.
    return DevolensActivation(std::move(data), std::move(license_json), std::move(signature));
}

Status DevolensActivation::verify() const {
    // The product id comes from the document, but the keys come from the registered account, so a
    // file can choose among known accounts and cannot bring its own key.
    DORV_TRY(account, lookup_devolens_account(data_.product_id));
    return check_signature(SignatureScheme::RsaPkcs1Sha256, account->public_keys, document_, signature_, account->name,
                           "RSA");
}

Result<DevolensActivation> DevolensActivation::read_file(const std::filesystem::path& path) {
    DORV_TRY(text, read_store_file(path));
    auto parsed = read(text);
    // The path is added only to errors from read; a failure to read the file itself is returned as
    // read_store_file worded it.
    if (!parsed) return fail(parsed.error().in_context(path_text(path)));
    return parsed;
}

// This is GlobalId, which is required, and not the optional ID member, so there is a value for
// every activation.
std::optional<std::string> DevolensActivation::id() const { return std::to_string(data_.global_id); }

std::optional<std::string> DevolensActivation::disabled_reason() const {
    if (data_.block) return "blocked by the vendor";
    return std::nullopt;
}

std::vector<std::string> DevolensActivation::bound_machines() const {
    std::vector<std::string> machines;
    // Without a machine limit, or with a limit of 0, the licence is bound to no machine even if
    // some are listed. A limit of 5 with two activated machines returns those two; the limit
    // itself is not compared with their number.
    if (data_.max_no_of_machines.value_or(0) == 0 || !data_.activated_machines) return machines;
    for (const auto& machine : *data_.activated_machines) machines.push_back(machine.mid);
    return machines;
}

// The later of creation and signing: a file signed after the clock's "now" is
// as telling as one created then.
std::optional<Instant> DevolensActivation::issued_at() const {
    // With creation at 1700000000 and signing at 1700086400 the result is the second. Both were
    // range-checked when read, so the conversion has a value.
    return from_unix_seconds(std::max(data_.created, data_.sign_date));
}

// Joins two sources in one set: the paths of the feature tree and the flags that are on. The
// instant plays no part, so an expired licence still lists what it granted.
std::optional<std::set<std::string>> DevolensActivation::entitlements(Instant /*now*/) const {
    std::set<std::string> codes(data_.feature_tree.begin(), data_.feature_tree.end());
    auto account = lookup_devolens_account(data_.product_id);
    for (std::size_t index = 0; index < data_.features.size(); ++index) {
        if (!data_.features[index]) continue;
        // If the account lookup fails, the name stays empty and the flag is still reported under
        // its member name.
        const std::string_view name = account ? (*account)->feature_names[index] : std::string_view{};
        // A flag at index 2 appears under the account's name for it, or as F3 if that name is
        // empty. A name that is also a tree path appears once, since codes is a set.
        codes.emplace(name.empty() ? feature_members[index] : name);
    }
    return codes;
}

std::optional<Instant> DevolensActivation::expiry() const { return from_unix_seconds(data_.expires); }

// Uses the member names of the licence document and writes times as the Unix seconds they were
// read as, not as dates.
void write_dict(const DevolensActivation& activation, DictWriter& out) {
    const ActivationFileData& data = activation.data();
    out.begin_object();
    out.member("ProductId", data.product_id);
    out.member("ID", data.id);
    out.member("Key", data.key);
    out.member("Created", data.created);
    out.member("Expires", data.expires);
    out.member("Notes", data.notes);
    out.member("Block", data.block);
    out.member("GlobalId", data.global_id);
    out.member("MaxNoOfMachines", data.max_no_of_machines);
    out.member("SignDate", data.sign_date);
    // A key must be followed by exactly one value, which is why both branches below write
    // something: an object, or null when there is no customer.
    out.key("Customer");
    if (data.customer) {
        out.begin_object();
        out.member("Name", data.customer->name);
        out.member("Email", data.customer->email);
        out.end_object();
    } else {
        out.null();
    }
    out.key("ActivatedMachines");
    // An empty list is written as an empty array and a missing one as null, so the reader of the
    // output can still tell them apart.
    if (data.activated_machines) {
        out.begin_array();
        for (const auto& machine : *data.activated_machines) {
            out.begin_object();
            out.member("Mid", machine.mid);
            out.end_object();
        }
        out.end_array();
    } else {
        out.null();
    }
    out.end_object();
}

#undef DEVOLENS_TRY

}  // namespace dorv::devolens
