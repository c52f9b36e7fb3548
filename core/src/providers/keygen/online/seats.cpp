// The seat facts a Keygen licence record's panel shows, asked of the service.
#include "dorv/providers/keygen/seats.hpp"

#include "dorv/providers/keygen/api.hpp"

namespace dorv::keygen {
namespace {

// Both requests go straight to the service: a panel shows the seats as they
// are now, never as a cached answer remembers them.
class LiveSeatQueries final : public SeatQueries {
public:
    explicit LiveSeatQueries(ApiClient& client) : client_(&client) {}

    Result<std::vector<Machine>> license_machines(const KeygenAccount& account, const LicenseData& license) override {
        KeygenApi api(*client_, account);
        return api.list_license_machines(license_auth(license), license.license_id());
    }

    Result<TokenAttributes> token_counters(const KeygenAccount& account, const LicenseData& license) override {
        KeygenApi api(*client_, account);
        DORV_TRY(answer, api.me(license_auth(license), CacheUse::Bypass));
        return answer.token;
    }

private:
    ApiClient* client_;
};

bool names_a_token(const Json& metadata) {
    const auto token = metadata.find("token");
    return token != metadata.end() && token->is_string();
}

}  // namespace

std::unique_ptr<SeatQueries> live_seat_queries(ApiClient& client) { return std::make_unique<LiveSeatQueries>(client); }

Result<SeatFacts> fetch_seat_facts(const KeygenAccount& account, const LicenseData& license,
                                   const SeatConnector& connect) {
    DORV_TRY(queries, connect());
    SeatFacts facts;
    if (license.account_id() != account.account_id) return facts;
    const LicenseAttributes& attributes = license.attributes();
    if (attributes.max_machines) {
        if (auto machines = queries->license_machines(account, license)) facts.machines = std::move(*machines);
    }
    if (names_a_token(attributes.metadata)) {
        if (auto token = queries->token_counters(account, license)) facts.token = *token;
    }
    return facts;
}

Result<SeatFacts> fetch_seat_facts(const KeygenAccount& account, const LicenseData& license, ApiClient& client) {
    return fetch_seat_facts(account, license,
                            [&client]() -> Result<std::unique_ptr<SeatQueries>> { return live_seat_queries(client); });
}

}  // namespace dorv::keygen
