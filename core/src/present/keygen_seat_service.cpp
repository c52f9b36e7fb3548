#include "dorv/net/http.hpp"
#include "dorv/providers/keygen/api.hpp"
#include "dorv/present/present.hpp"

namespace dorv {
namespace {

// Both requests go straight to the service: a panel shows the seats as they
// are now, never as a cached answer remembers them.
class LiveSeatQueries final : public KeygenSeatQueries {
public:
    explicit LiveSeatQueries(ApiClient client) : client_(std::move(client)) {}

    Result<std::vector<keygen::Machine>> license_machines(const KeygenAccount& account,
                                                          const keygen::LicenseData& licence) override {
        keygen::KeygenApi api(client_, account);
        return api.list_license_machines(keygen::license_auth(licence), licence.license_id());
    }

    Result<keygen::TokenAttributes> token_counters(const KeygenAccount& account,
                                                   const keygen::LicenseData& licence) override {
        keygen::KeygenApi api(client_, account);
        auto answer = api.me(keygen::license_auth(licence));
        if (!answer) return fail(answer.error());
        return answer->token;
    }

private:
    ApiClient client_;
};

}  // namespace

Result<std::unique_ptr<KeygenSeatQueries>> connect_keygen_service(CancelCheck cancel) {
    // Zero max-age and stale-if-error: the cache is neither read nor written.
    auto client = ApiClient::create(CacheSettings{}, cancel);
    if (!client) return fail(client.error());
    return std::unique_ptr<KeygenSeatQueries>(std::make_unique<LiveSeatQueries>(std::move(*client)));
}

}  // namespace dorv
