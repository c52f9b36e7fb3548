// Reading the documents Keygen's service answers with.
#include "dorv/providers/keygen/api_types.hpp"

#include <fmt/format.h>

#include <utility>

#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {
namespace {

constexpr std::string_view token_type = "tokens";

// Only "valid" is required. A missing detail or code becomes an empty string, so users of the
// result cannot tell it from one sent empty.
Result<ValidationMeta> read_validation_meta(const Json& value) {
    DORV_TRY(record, Record::of(value, "struct Meta", {"valid", "detail", "code"}));
    DORV_TRY(valid, record.required_bool("valid"));
    DORV_TRY(detail, record.optional_string("detail"));
    DORV_TRY(code, record.optional_string("code"));
    return ValidationMeta{valid, detail.value_or(""), code.value_or("")};
}

// The two counters are required and the two maximums are not. A missing maximum stays empty and is
// not turned into 0, which would read as a limit of none.
Result<TokenAttributes> read_token_attributes(const Json& value) {
    DORV_TRY(record, Record::of(value, "struct TokenAttributes",
                                {"maxActivations", "activations", "deactivations", "maxDeactivations"}));
    DORV_TRY(max_activations, record.optional_i64("maxActivations"));
    DORV_TRY(activations, record.required_i64("activations"));
    DORV_TRY(deactivations, record.required_i64("deactivations"));
    DORV_TRY(max_deactivations, record.optional_i64("maxDeactivations"));
    return TokenAttributes{max_activations, activations, deactivations, max_deactivations};
}

// Unwraps "attributes" for both places a token can stand: as the answer's own data and among the
// included records.
Result<TokenAttributes> read_token_data(const Json& value) {
    DORV_TRY(record, Record::of(value, "struct TokenData", {"attributes"}));
    DORV_TRY(attributes, record.required("attributes"));
    return read_token_attributes(*attributes);
}

// The JSON:API "type" of a resource object, when it has a string one.
std::optional<std::string_view> resource_type(const Json& value) {
    // The returned view refers to the string inside the JSON value, so it must not be kept longer
    // than the document.
    if (!value.is_object()) return std::nullopt;
    auto found = value.find("type");
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

// The first element of "included" whose "type" is "tokens".
Result<const Json*> included_token(const Record& document) {
    // The returned pointer also borrows from the document behind the record. The caller reads the
    // token's attributes before that document goes out of scope.
    const Json* included = document.get("included");
    if (included != nullptr && !included->is_null()) {
        if (!included->is_array()) return fail(invalid_type(*included, "a sequence", "included"));
        for (const auto& element : *included) {
            // An element without a string type yields an empty optional, which is unequal to the
            // token type, so it is skipped like a record of another kind.
            if (resource_type(element) == token_type) return &element;
        }
    }
    // A missing list, a null one and a list without a token all end here, since the caller has no
    // counters to return without the token.
    return fail(CoreError::json("no token among `included`"));
}

// The detail text is required and the code may be missing, in which case it stays empty for the
// caller to notice.
Result<ApiError> read_api_error(const Json& value) {
    DORV_TRY(record, Record::of(value, "struct ApiError", {"detail", "code"}));
    DORV_TRY(detail, record.required_string("detail"));
    DORV_TRY(code, record.optional_string("code"));
    return ApiError{std::move(detail), std::move(code)};
}

}  // namespace

// A licence in the answer is optional but the verdict is not. For {"data": null, "meta": {"valid":
// false}} the response has no licence and valid is false; a document without "meta" fails even if
// it holds a licence.
Result<ValidateResponse> read_validate_response(std::string_view body) {
    DORV_TRY(document, parse_json_document(body));
    DORV_TRY(record, Record::of(document, "struct ValidateResponse", {"data", "meta"}));
    ValidateResponse response;
    if (const Json* data = record.get("data"); data != nullptr && !data->is_null()) {
        DORV_TRY(license, read_license_data(*data));
        response.data.emplace(std::move(license));
    }
    DORV_TRY(meta_value, record.required("meta"));
    DORV_TRY(meta, read_validation_meta(*meta_value));
    response.meta = std::move(meta);
    return response;
}

Result<Machine> read_machine_document(std::string_view body) {
    DORV_TRY(document, parse_json_document(body));
    DORV_TRY(record, Record::of(document, "struct MachineResponse", {"data"}));
    DORV_TRY(data, record.required("data"));
    return read_machine(*data);
}

// Each element of "data" goes through the same read_machine that a single machine document uses,
// so both forms follow the same rules.
Result<std::vector<Machine>> read_machine_list(std::string_view body) {
    DORV_TRY(document, parse_json_document(body));
    DORV_TRY(record, Record::of(document, "struct MachinesResponse", {"data"}));
    DORV_TRY(data, record.required("data"));
    return read_sequence(*data, "data", read_machine);
}

Result<MeResponse> read_me_response(std::string_view body) {
    DORV_TRY(document, parse_json_document(body));
    DORV_TRY(record, Record::of(document, "struct MeResponse", {"data"}));
    DORV_TRY(data, record.required("data"));
    // For an activation token the service answers with the token's bearer (the
    // licence) and puts the token among the included records; a document that
    // has the token itself as its data is read as it stands.
    auto type = resource_type(*data);
    // The included records are searched only when the data names a type other than a token. Data
    // with no string type is read directly as the token, and fails there if the counters are
    // missing.
    if (type && *type != token_type) {
        DORV_TRY(token, included_token(record));
        DORV_TRY(attributes, read_token_data(*token));
        return MeResponse{attributes};
    }
    DORV_TRY(attributes, read_token_data(*data));
    return MeResponse{attributes};
}

// The second argument only completes the error text: "machine" gives "Unexpected machine data".
Result<std::string> read_check_out_certificate(std::string_view body, std::string_view what) {
    DORV_TRY(document, parse_json_document(body));
    const Json* at = &document;
    for (const char* member : {"data", "attributes", "certificate"}) {
        // A value that is not an object is given its own end iterator, so the next test treats it
        // exactly like an object that lacks the member.
        auto found = at->is_object() ? at->find(member) : at->end();
        if (found == at->end()) {
            at = nullptr;
            break;
        }
        at = &*found;
    }
    // One error covers a missing member, a non-object on the way and a certificate that is not a
    // string. The certificate text is returned as it stands; its contents are not examined here.
    if (at == nullptr || !at->is_string())
        return fail(CoreError::plain(ErrorKind::Format, fmt::format("Unexpected {} data", what)));
    return at->get<std::string>();
}

// Used by status_error for 4xx answers. If this read fails, its error is what the caller of the
// exchange sees in place of the service's own.
Result<std::vector<ApiError>> read_error_response(std::string_view body) {
    DORV_TRY(document, parse_json_document(body));
    DORV_TRY(record, Record::of(document, "struct ErrorResponse", {"errors"}));
    DORV_TRY(errors, record.required("errors"));
    return read_sequence(*errors, "errors", read_api_error);
}

}  // namespace dorv::keygen
