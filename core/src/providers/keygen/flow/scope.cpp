// Which Keygen licences are this application's: the account and product named by
// a licence's relationships or a signed key's dataset, or a licence file of the
// predecessor account whose product maps to the configured one.
#include "dorv/providers/keygen/signed_key.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

// The registry row of an account ID, when the registry has one.
const KeygenAccount* account_row(std::string_view account_id) {
    auto row = lookup_keygen_account(account_id);
    return row && (*row)->account_id == account_id ? *row : nullptr;
}

std::optional<std::string> compare(const Context& context, std::string_view account_id, std::string_view product_id) {
    const KeygenAccount& ours = context.account;
    const KeygenAccount* theirs = account_row(account_id);
    if (account_id != ours.account_id) {
        return issued_for_another_account(theirs ? std::optional(theirs->name) : std::nullopt, account_id, ours.name,
                                          ours.account_id);
    }
    if (product_id != context.product_id) {
        return issued_for_another("product", product_name(ours, product_id), product_name(ours, context.product_id));
    }
    return std::nullopt;
}

}  // namespace

std::string product_name(const KeygenAccount& account, std::string_view product_id) {
    for (const auto& product : account.products) {
        if (product.id == product_id) return std::string(product.name);
    }
    return std::string(product_id);
}

std::optional<std::string> scope_problem(const Context& context, const dorv::LicenseData& data) {
    if (const auto* license = dynamic_cast<const LicenseData*>(&data)) {
        if (from_predecessor(context, *license)) return std::nullopt;
        return compare(context, license->account_id(), license->product_id());
    }
    if (const auto* key = dynamic_cast<const signed_key::Data*>(&data)) {
        return compare(context, key->account().id, key->product().id);
    }
    return std::nullopt;
}

ScopeRule scope_rule(const Context& context) {
    return [&context](const dorv::LicenseData& data) { return scope_problem(context, data); };
}

}  // namespace dorv::keygen::flow
