// The provider for a configuration: its kind's provider, made with the
// configuration's machine identity, which it names on every licence it returns.
#pragma once

#include <memory>

#include "dorv/base/cancel.hpp"
#include "dorv/base/clock.hpp"
#include "dorv/base/config.hpp"
#include "dorv/base/error.hpp"
#include "dorv/net/cache_settings.hpp"
#include "dorv/providers/provider.hpp"

namespace dorv {

// The online providers' requests ask `cancel` while they wait (dorv/base/cancel.hpp);
// `clock` is the time they go by.
[[nodiscard]] Result<std::unique_ptr<LicenseProvider>> make_provider(const LicenseConfig& config, CacheSettings cache,
                                                                     CancelCheck cancel = nullptr,
                                                                     const Clock& clock = now_utc);

}  // namespace dorv
