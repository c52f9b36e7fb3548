// A licence's entitlements as the service lists them, page by page, and the
// lookup that asks for them when a caller first wants them.
#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "dorv/net/url.hpp"
#include "dorv/providers/keygen/api.hpp"
#include "providers/keygen/online/exchange.hpp"

namespace dorv::keygen {
namespace {

// Every record of "data" is an entitlement.
bool lists_entitlements(const Json& document) {
    // Serves twice: as the test the exchange runs on the answer, and as the guard before
    // add_codes. An empty array passes, as a licence may have no entitlements.
    if (!document.is_object()) return false;
    const auto data = document.find("data");
    if (data == document.end() || !data->is_array()) return false;
    for (const Json& item : *data) {
        if (!item.is_object()) return false;
        const auto type = item.find("type");
        if (type == item.end() || !type->is_string() || *type != "entitlements") return false;
    }
    return true;
}

// Relies on lists_entitlements having passed, since at("data") throws when the member is missing.
// Codes are added to the caller's set page after page, so a code that appears twice counts once.
// On an error the set may be partly filled and must be discarded.
Status add_codes(const Json& document, std::set<std::string>& codes) {
    for (const Json& item : document.at("data")) {
        DORV_TRY(record, Record::of(item, "struct Entitlement", {"id", "attributes"}));
        DORV_TRY(attributes_value, record.required("attributes"));
        DORV_TRY(attributes, Record::of(*attributes_value, "struct EntitlementAttributes", {"code"}));
        DORV_TRY(code, attributes.required_string("code"));
        codes.insert(std::move(code));
    }
    return {};
}

// The query of "links"."next" when it names the same origin and path as the
// first page's URL; none when there is no next page; an error when it points
// anywhere else (the request carries the licence's authorisation).
Result<std::optional<std::string>> next_query(const Json& document, const Url& first) {
    const auto links = document.find("links");
    if (links == document.end() || !links->is_object()) return std::optional<std::string>{};
    const auto next = links->find("next");
    if (next == links->end() || next->is_null()) return std::optional<std::string>{};
    if (!next->is_string()) return fail(invalid_type(*next, "a string", "next"));
    auto url = parse_url(next->get_ref<const std::string&>(), &first);
    // Scheme, host, port and path must all agree. Using the default port lets an https address
    // with an explicit 443 equal one without a port. Only the query is taken from the link; the
    // next request is again built from the account's own address and path.
    if (!url || url->scheme() != first.scheme() || url->hostname() != first.hostname() ||
        url->port_or_default() != first.port_or_default() || url->pathname() != first.pathname()) {
        return fail(CoreError::service("the license server's next page of entitlements is not at the same address"));
    }
    // A link without a query gives an empty string, which still means there is a next page. Only
    // an empty optional ends the paging.
    return std::optional<std::string>(std::string(url->query().value_or("")));
}

// Fetches the entitlements on first demand and keeps a successful list for its own lifetime. The
// account is held by pointer and must outlive this object.
class ServiceEntitlements final : public EntitlementLookup {
public:
    ServiceEntitlements(const KeygenAccount& account, LicenseAuth auth, std::string license_id, CacheSettings cache,
                        CancelCheck cancel, Clock clock)
        : account_(&account),
          auth_(std::move(auth)),
          license_id_(std::move(license_id)),
          cache_(cache),
          cancel_(cancel),
          clock_(std::move(clock)) {}

    std::optional<std::set<std::string>> codes() const override {
        // The lock is held during the whole exchange. Threads that arrive meanwhile wait and then
        // find the fetched list, so they do not send the same requests again.
        const std::scoped_lock lock(mutex_);
        if (found_) return found_;
        auto client = ApiClient::create(cache_, cancel_, clock_);
        // A failure is reported as "not known" and is not remembered, so the next call tries
        // again. A fetched empty set is remembered, because the optional then holds a value.
        if (!client) return std::nullopt;
        KeygenApi api(*client, *account_);
        auto listed = api.list_entitlements(auth_, license_id_);
        if (listed) found_ = std::move(*listed);
        return found_;
    }

    std::optional<std::set<std::string>> cached() const override {
        // Starts no exchange itself, but shares the lock with codes() and so waits while a fetch
        // is running.
        const std::scoped_lock lock(mutex_);
        return found_;
    }

private:
    const KeygenAccount* account_;
    LicenseAuth auth_;
    std::string license_id_;
    CacheSettings cache_;
    CancelCheck cancel_;
    Clock clock_;
    mutable std::mutex mutex_;
    mutable std::optional<std::set<std::string>> found_;
};

}  // namespace

Result<std::set<std::string>> KeygenApi::list_entitlements(const LicenseAuth& license, std::string_view license_id) {
    DORV_TRY(segment, detail::path_segment(license_id));
    const std::string path = fmt::format("/licenses/{}/entitlements", segment);
    const std::string first_query = "page[size]=100&page[number]=1";
    // This URL is not requested. It is the reference against which next_query compares each link.
    auto first =
        parse_url(fmt::format("{}/v1/accounts/{}{}?{}", account_->api_base, account_->account_id, path, first_query));
    if (!first) return fail(CoreError::internal(fmt::format("invalid URL: {}", first.error().message)));

    std::set<std::string> codes;
    std::string query = first_query;
    // The page limit ends a chain of links that never stops, such as a page that names itself as
    // the next one.
    for (int page = 0; page < max_entitlement_pages; ++page) {
        detail::KeygenRequest request;
        request.method = HttpMethod::Get;
        // The query travels as part of the path, and an empty one leaves out the question mark.
        request.path = query.empty() ? path : fmt::format("{}?{}", path, query);
        request.license = &license;
        request.cache = CacheUse::Allowed;
        request.names_what_was_asked = lists_entitlements;
        DORV_TRY(answer, detail::exchange(*client_, *account_, request));
        // With exceptions off, malformed text parses to a discarded value. That is not an object,
        // so the check below reports it.
        const Json document = Json::parse(answer.body, nullptr, false);
        if (!lists_entitlements(document)) return fail(CoreError::json("the entitlements answer has no list"));
        DORV_CHECK(add_codes(document, codes));
        DORV_TRY(next, next_query(document, *first));
        if (!next) return codes;
        query = std::move(*next);
    }
    // Reached only if the last allowed page still names another. An error is returned and not the
    // codes so far, since a cut-off set would look like the complete one.
    return fail(CoreError::service(fmt::format(
        "the license has more entitlements than {} pages of the license server's list", max_entitlement_pages)));
}

std::shared_ptr<const EntitlementLookup> entitlement_lookup(const KeygenAccount& account, const LicenseData& license,
                                                            CacheSettings cache, CancelCheck cancel, Clock clock) {
    return std::make_shared<ServiceEntitlements>(account, license_auth(license), license.license_id(), cache, cancel,
                                                 std::move(clock));
}

}  // namespace dorv::keygen
