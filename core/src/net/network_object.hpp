// The network object's side of the boundary and the module's: the network
// object (net/network_entry.cpp) holds the HTTP agent (net/http_agent.cpp) and,
// through it, libcurl and every library libcurl brings. The Python module opens
// it from its own folder on its first exchange (net/network_loader.cpp), so
// importing the module and every offline call load none of those libraries.
//
// The two sides speak the C interface of base/companion_abi.h; these are the
// conversions between its structs and the core's HTTP records and errors.
// A C view points into the record it was made from and lives no longer.
#pragma once

#include <vector>

#include "base/companion_abi.h"
#include "dorv/base/error.hpp"
#include "dorv/net/http_message.hpp"

namespace dorv::detail {

class RequestView {
public:
    explicit RequestView(const HttpRequest& request);
    RequestView(const RequestView&) = delete;
    RequestView& operator=(const RequestView&) = delete;
    [[nodiscard]] const dorv_http_request* get() const { return &view_; }

private:
    std::vector<dorv_http_pair> headers_;
    std::vector<dorv_http_pair> query_;
    dorv_http_request view_{};
};

class ResponseView {
public:
    explicit ResponseView(const CResponse& response);
    ResponseView(const ResponseView&) = delete;
    ResponseView& operator=(const ResponseView&) = delete;
    [[nodiscard]] const dorv_http_response* get() const { return &view_; }

private:
    std::vector<dorv_http_pair> headers_;
    dorv_http_response view_{};
};

// A copy of what the views point at. The answer carries no cache key.
[[nodiscard]] HttpRequest request_from(const dorv_http_request& request);
[[nodiscard]] CResponse response_from(const dorv_http_response& response);

// The error's kind and its whole text; what a service refusal carries beyond
// its text (code, status, entries) does not come from the HTTP agent and stays behind.
[[nodiscard]] dorv_error error_view(const CoreError& error);
[[nodiscard]] CoreError error_from(const dorv_error& error);

}  // namespace dorv::detail
