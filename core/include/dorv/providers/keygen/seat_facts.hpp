// What the service says about a Keygen licence's seats, as plain values: the
// machines registered on it and the counters of its activation token. The
// licence record's panel rows show them; dorv/providers/keygen/seats.hpp asks
// the service for them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dorv/providers/keygen/machine.hpp"
#include "dorv/providers/panel_rows.hpp"

namespace dorv::keygen {

// An activation token's counters. A maximum is absent when the token has none.
struct TokenAttributes {
    std::optional<std::int64_t> max_activations;
    std::int64_t activations = 0;
    std::int64_t deactivations = 0;
    std::optional<std::int64_t> max_deactivations;
};

// The service's answers about a licence's seats; each is none when it was not
// asked or its request failed.
struct SeatFacts {
    std::optional<std::vector<Machine>> machines;
    std::optional<TokenAttributes> token;
};

// The seat facts as what a licence record's panel was told by the service
// (LicenseProvider::fetch_live_facts).
class SeatLiveFacts final : public LiveFacts {
public:
    explicit SeatLiveFacts(SeatFacts seats) : seats_(std::move(seats)) {}
    [[nodiscard]] const SeatFacts& seats() const { return seats_; }

private:
    SeatFacts seats_;
};

}  // namespace dorv::keygen
