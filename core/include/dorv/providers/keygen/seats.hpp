// What the panel of a Keygen licence record shows about its seats, as the
// service answers now: the machines registered on the licence and the counters
// of its activation token.
//
//   auto seats = dorv::keygen::fetch_seat_facts(record, cancel);
// (what record.fetch_live_facts(cancel) asks for the panel).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dorv/base/cancel.hpp"
#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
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

// Seat queries against the live service, through a client without response
// caching. Fails when the client cannot be created (no home directory).
[[nodiscard]] Result<std::unique_ptr<SeatQueries>> connect_seat_queries(CancelCheck cancel = nullptr);

// Opens the queries once, then asks only about accounts the registry can
// address: for the machines when the licence states a maximum, and for the
// token's counters when its metadata "token" is a string. A failed request
// only costs its own facts.
[[nodiscard]] Result<SeatFacts> fetch_seat_facts(const LicenseData& license, const SeatConnector& connect);
// The same against the live service.
[[nodiscard]] Result<SeatFacts> fetch_seat_facts(const LicenseData& license, CancelCheck cancel = nullptr);

}  // namespace dorv::keygen
