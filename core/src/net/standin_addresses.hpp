// Test and demo builds only: the registry's service addresses moved to the
// loopback ports where the stand-in services actually listen.
//
// A build configured with QLM_STANDIN_ADDRESSES (the default for the demo
// registry, whose services all live on loopback) reads the variable
// QLM_STANDIN_ADDRESSES when an HTTP agent is built, for example
//
//   QLM_STANDIN_ADDRESSES=127.77.0.1:8443=127.77.0.1:40125,127.77.0.3:8443=127.77.0.3:40127
//
// Each comma-separated entry sends the connections for the address on its left
// to the one on its right. URLs, Host headers and certificate checks keep the
// address on the left, so the library behaves as if the stand-ins listened on
// the registry's own ports. Both sides are IPv4 loopback addresses (127.0.0.0/8)
// with a port, every number in plain decimal without a leading zero. A build without the option compiles none of this:
// it never reads the variable, and every connection goes where its URL says.
#pragma once

#include <string>
#include <vector>

#include "dorv/base/error.hpp"
#include "net/agent_environment.hpp"

namespace dorv::detail {

inline constexpr const char* standin_addresses_variable = "QLM_STANDIN_ADDRESSES";

// Whether this build was configured to read the variable.
[[nodiscard]] bool standin_addresses_built_in();

// libcurl CONNECT_TO lines ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT") for the
// entries of the variable; none when it is unset or empty, or when this build does
// not read it. An entry of any other shape is an error that quotes it.
[[nodiscard]] Result<std::vector<std::string>> read_standin_addresses(const EnvironmentLookup& lookup);

}  // namespace dorv::detail
