// Whether a request may be answered from the response cache.
#pragma once

namespace dorv {

enum class CacheUse {
    // A fresh cached answer serves the request; a network answer is stored.
    Allowed,
    // The request goes to the network whatever the cache holds.
    Bypass,
    // The request counts something at the service (a use of a licence): it is not
    // idempotent. It goes to the network (ApiClient::send_counted), is sent again
    // only when the service answers 409 (a conflicting update), and an answer lost
    // on the way is an error saying the count may or may not have moved.
    Counted,
};

}  // namespace dorv
