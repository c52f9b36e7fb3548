// The two sides of the network object's C interface (net/network_abi.h): the
// core's HttpAgent (net/http_agent.cpp) and the object's entry points
// (companions/network/network_entry.cpp), which hold libcurl and every library
// it brings. These are the conversions between the interface's structs and the
// core's HTTP records and errors. A C view points into the record it was made
// from and lives no longer.
#pragma once

#include <vector>

#include "dorv/base/error.hpp"
#include "dorv/net/http_message.hpp"
#include "net/network_abi.h"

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

}  // namespace dorv::detail
