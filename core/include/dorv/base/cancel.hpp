// Ending a wait early. A call that waits on the network asks its cancel check
// now and then (at least every few hundred milliseconds); a true answer ends the
// wait and the call fails with cancelled(). The check is a plain function
// pointer, so it travels by value through settings structs and across shared
// objects alike; it may be called from whichever thread runs the call.
#pragma once

#include "dorv/base/error.hpp"

namespace dorv {

using CancelCheck = bool (*)();

[[nodiscard]] inline bool cancel_requested(CancelCheck check) { return check != nullptr && check(); }

// Cancelled "the request was cancelled".
[[nodiscard]] inline CoreError cancelled() {
    return CoreError::plain(ErrorKind::Cancelled, "the request was cancelled");
}

}  // namespace dorv
