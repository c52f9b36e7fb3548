// How long the response cache may reuse the licence services' answers.
#pragma once

#include <cstdint>

namespace dorv {

// How long answers of the licence services may be reused, in whole seconds.
// Both zero turns the response cache off.
struct CacheSettings {
    std::uint64_t max_age = 0;
    std::uint64_t stale_if_error = 0;
};

}  // namespace dorv
