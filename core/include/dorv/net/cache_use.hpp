// Whether a request may be answered from the response cache.
#pragma once

namespace dorv {

enum class CacheUse {
    // A fresh cached answer serves the request; a network answer is stored.
    Allowed,
    // The request goes to the network whatever the cache holds.
    Bypass,
};

}  // namespace dorv
