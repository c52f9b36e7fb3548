#include "dorv/providers/provider.hpp"

#include <fmt/format.h>

namespace dorv {

CoreError foreign_license(ProviderKind receiving) {
    return CoreError::refused(fmt::format("not a {} license", provider_name(receiving)));
}

CoreError usage_not_counted() { return CoreError::refused("the usage of this license is not counted by a service"); }

}  // namespace dorv
