// Lookups over the compiled account tables.
#include "dorv/base/registry.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace dorv {
namespace {

bool matches(std::string_view key, std::span<const std::string_view> aliases, std::string_view wanted) {
    return key == wanted || std::ranges::find(aliases, wanted) != aliases.end();
}

template <typename Row>
const Row* find_row(std::span<const Row> rows, auto&& primary_key, std::string_view wanted) {
    for (const Row& row : rows) {
        if (matches(primary_key(row), row.aliases, wanted)) return &row;
    }
    return nullptr;
}

}  // namespace

Result<const KeygenAccount*> lookup_keygen_account(std::string_view account) {
    if (auto row = find_row(
            keygen_accounts(), [](const auto& r) { return r.account_id; }, account))
        return row;
    return fail(CoreError::account_not_found(fmt::format("Couldn't find keygen account \"{}\"", account)));
}

Result<const QuellfernAccount*> lookup_quellfern_account(std::string_view account) {
    if (auto row = find_row(
            quellfern_accounts(), [](const auto& r) { return r.account_id; }, account))
        return row;
    return fail(CoreError::account_not_found(fmt::format("Couldn't find quellfern account \"{}\"", account)));
}

Result<const LicenseSpringAccount*> lookup_licensespring_account(std::string_view product_code) {
    if (auto row = find_row(
            licensespring_accounts(), [](const auto& r) { return r.product_code; }, product_code)) {
        return row;
    }
    return fail(
        CoreError::account_not_found(fmt::format("Couldn't find licensespring account for \"{}\"", product_code)));
}

Result<const DevolensAccount*> lookup_devolens_account(std::uint32_t product_id) {
    for (const auto& row : devolens_accounts()) {
        if (row.product_id == product_id) return &row;
    }
    return fail(
        CoreError::account_not_found(fmt::format("Couldn't find devolens account for product ID {}", product_id)));
}

}  // namespace dorv
