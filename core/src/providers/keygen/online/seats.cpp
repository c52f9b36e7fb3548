// The seat facts a Keygen licence record's panel shows, asked of the service.
#include "dorv/providers/keygen/seats.hpp"

#include "dorv/net/http.hpp"
#include "dorv/providers/keygen/api.hpp"

namespace dorv::keygen {
namespace {

// Both requests go straight to the service: a panel shows the seats as they
// are now, never as a cached answer remembers them.
class LiveSeatQueries final : public SeatQueries {
public:
    explicit LiveSeatQueries(ApiClient client) : client_(std::move(client)) {}

    Result<std::vector<Machine>> license_machines(const KeygenAccount& account, const LicenseData& license) override {
        KeygenApi api(client_, account);
        return api.list_license_machines(license_auth(license), license.license_id());
    }

    Result<TokenAttributes> token_counters(const KeygenAccount& account, const LicenseData& license) override {
        KeygenApi api(client_, account);
        DORV_TRY(answer, api.me(license_auth(license)));
        return answer.token;
    }

private:
    ApiClient client_;
};

bool names_a_token(const Json& metadata) {
    const auto token = metadata.find("token");
    return token != metadata.end() && token->is_string();
}

}  // namespace

Result<std::unique_ptr<SeatQueries>> connect_seat_queries(CancelCheck cancel) {
    // Zero max-age and stale-if-error: the cache is neither read nor written.
    DORV_TRY(client, ApiClient::create(CacheSettings{}, cancel));
    return std::unique_ptr<SeatQueries>(std::make_unique<LiveSeatQueries>(std::move(client)));
}

Result<SeatFacts> fetch_seat_facts(const LicenseData& license, const SeatConnector& connect) {
    DORV_TRY(queries, connect());
    SeatFacts facts;
    auto account = lookup_keygen_account(license.account_id());
    if (!account) return facts;
    const LicenseAttributes& attributes = license.attributes();
    if (attributes.max_machines) {
        if (auto machines = queries->license_machines(**account, license)) facts.machines = std::move(*machines);
    }
    if (names_a_token(attributes.metadata)) {
        if (auto token = queries->token_counters(**account, license)) facts.token = *token;
    }
    return facts;
}

Result<SeatFacts> fetch_seat_facts(const LicenseData& license, CancelCheck cancel) {
    return fetch_seat_facts(license, [&cancel] { return connect_seat_queries(cancel); });
}

Result<std::shared_ptr<const LiveFacts>> LicenseData::fetch_live_facts(CancelCheck cancel) const {
    // The panel's entitlements row shows what the service lists; a failure leaves it out.
    (void)entitlements(Instant{});
    DORV_TRY(seats, fetch_seat_facts(*this, cancel));
    return std::shared_ptr<const LiveFacts>(std::make_shared<SeatLiveFacts>(std::move(seats)));
}

}  // namespace dorv::keygen
