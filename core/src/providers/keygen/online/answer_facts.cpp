/*
 * Builds the tests that decide whether an answer's JSON document is about the thing that was
 * asked. Each factory stores the expected values inside the function it returns, so the test can
 * run after the factory's arguments are gone. The tests walk the document with member_at and
 * compare through string_at, where a missing member or a value of the wrong type gives false and
 * not an error. The exchange code runs them on the parsed body once the signature has been
 * checked.
 */
#include "providers/keygen/online/answer_facts.hpp"

#include <initializer_list>

namespace dorv::keygen::detail {
namespace {

// The value at the end of a path of object members; none when one is missing.
const Json* member_at(const Json& document, std::initializer_list<std::string_view> path) {
    // The result points into the caller's document and may be a value of whatever type, JSON null
    // included, so callers check the type themselves.
    const Json* at = &document;
    for (std::string_view name : path) {
        if (!at->is_object()) return nullptr;
        auto found = at->find(name);
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at;
}

// The type test has to come before get_ref, which requires a string. A JSON number 5 does not
// match the expected text "5".
bool string_at(const Json& document, std::initializer_list<std::string_view> path, std::string_view expected) {
    const Json* value = member_at(document, path);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool machine_of_license(const Json& machine, std::string_view license_id) {
    return string_at(machine, {"relationships", "license", "data", "id"}, license_id);
}

}  // namespace

AnswerFacts validation_of(std::string key, std::string product_id, std::optional<std::string> fingerprint) {
    return [key = std::move(key), product_id = std::move(product_id),
            fingerprint = std::move(fingerprint)](const Json& document) {
        const Json* scope = member_at(document, {"meta", "scope"});
        if (scope == nullptr || !string_at(*scope, {"product"}, product_id)) return false;
        const Json* scoped_fingerprint = member_at(*scope, {"fingerprint"});
        // With a fingerprint, the scope must hold that same string. Without one, the scope's
        // fingerprint must be missing or null, so an answer scoped to one machine is not taken for
        // an unscoped one.
        if (fingerprint ? !string_at(*scope, {"fingerprint"}, *fingerprint)
                        : scoped_fingerprint != nullptr && !scoped_fingerprint->is_null()) {
            return false;
        }
        // An unknown key is answered without a licence: there is nothing to name.
        const Json* data = member_at(document, {"data"});
        return data == nullptr || data->is_null() || string_at(*data, {"attributes", "key"}, key);
    };
}

AnswerFacts validation_echo(std::uint64_t nonce, Json scope) {
    return [nonce, scope = std::move(scope)](const Json& document) {
        const Json* echoed_nonce = member_at(document, {"meta", "nonce"});
        const Json* echoed_scope = member_at(document, {"meta", "scope"});
        // The nonce must come back as a number: for 42 the string "42" is refused. The scope is
        // compared whole, so an added or missing member fails too.
        return echoed_nonce != nullptr && echoed_nonce->is_number() && *echoed_nonce == Json(nonce) &&
               echoed_scope != nullptr && *echoed_scope == scope;
    };
}

AnswerFacts machine_named(std::string machine) {
    return [machine = std::move(machine)](const Json& document) {
        return string_at(document, {"data", "id"}, machine) ||
               string_at(document, {"data", "attributes", "fingerprint"}, machine);
    };
}

AnswerFacts activation_of(std::string fingerprint, std::string license_id) {
    return [fingerprint = std::move(fingerprint), license_id = std::move(license_id)](const Json& document) {
        const Json* machine = member_at(document, {"data"});
        return machine != nullptr && string_at(*machine, {"attributes", "fingerprint"}, fingerprint) &&
               machine_of_license(*machine, license_id);
    };
}

// The relationship name arrives as a view and is copied into a string, because the returned
// function may run after the caller's text is gone.
AnswerFacts check_out_of(std::string_view relationship, std::string id) {
    return [relationship = std::string(relationship), id = std::move(id)](const Json& document) {
        return string_at(document, {"data", "relationships", relationship, "data", "id"}, id);
    };
}

AnswerFacts machines_of(std::string license_id) {
    return [license_id = std::move(license_id)](const Json& document) {
        const Json* machines = member_at(document, {"data"});
        // A missing or non-array "data" fails, while an empty array passes the loop below: a
        // licence with no machines is a valid answer.
        if (machines == nullptr || !machines->is_array()) return false;
        for (const Json& machine : *machines) {
            if (!machine_of_license(machine, license_id)) return false;
        }
        return true;
    };
}

// The type is tested along with the key, so a document whose "data" is the token itself does not
// pass, even though read_me_response can read one.
AnswerFacts bearer_with_key(std::string key) {
    return [key = std::move(key)](const Json& document) {
        return string_at(document, {"data", "type"}, "licenses") &&
               string_at(document, {"data", "attributes", "key"}, key);
    };
}

}  // namespace dorv::keygen::detail
