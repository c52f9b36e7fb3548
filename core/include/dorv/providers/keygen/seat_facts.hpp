// What the service says about a Keygen licence's seats, as plain values: the
// machines registered on it and the counters of its activation token. The
// panel shows them (dorv/present/present.hpp); dorv/providers/keygen/seats.hpp
// asks the service for them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dorv/providers/keygen/machine.hpp"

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

}  // namespace dorv::keygen
