// What the panel of a Keygen licence record shows about its seats, as the
// service answers now: the machines registered on the licence and the counters
// of its activation token.
//
//   auto seats = dorv::keygen::fetch_seat_facts(account, record, client);
// (what the Keygen provider's fetch_live_facts asks for the panel).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/keygen/api_types.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/keygen/seat_facts.hpp"

namespace dorv::keygen {

// The two questions asked about a licence's seats.
class SeatQueries {
public:
    virtual ~SeatQueries() = default;
    // The machines registered on the licence.
    [[nodiscard]] virtual Result<std::vector<Machine>> license_machines(const KeygenAccount& account,
                                                                        const LicenseData& license) = 0;
    // The counters of the activation token named by the licence's metadata "token".
    [[nodiscard]] virtual Result<TokenAttributes> token_counters(const KeygenAccount& account,
                                                                 const LicenseData& license) = 0;
};

// Opens the seat queries; its failure fails the fetch.
using SeatConnector = std::function<Result<std::unique_ptr<SeatQueries>>()>;

// Seat queries against the live service through `client` (its clock and
// cancel check), which must outlive them. They never read or write the
// response cache: a panel shows the seats as they are now.
[[nodiscard]] std::unique_ptr<SeatQueries> live_seat_queries(ApiClient& client);

// Opens the queries once, then asks only about a licence of `account` (the
// provider's): for the machines when the licence states a maximum, and for the
// token's counters when its metadata "token" is a string. A failed request
// only costs its own facts.
[[nodiscard]] Result<SeatFacts> fetch_seat_facts(const KeygenAccount& account, const LicenseData& license,
                                                 const SeatConnector& connect);
// The same against the live service through `client`.
[[nodiscard]] Result<SeatFacts> fetch_seat_facts(const KeygenAccount& account, const LicenseData& license,
                                                 ApiClient& client);

}  // namespace dorv::keygen
