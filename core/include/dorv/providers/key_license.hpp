// The licence a signed key describes, as Keygen's signed keys and Quellfern's
// offline keys both write it in their dataset: {"id", "created", "expiry"},
// the expiry null (or absent) for a licence without time limit.
#pragma once

#include <optional>
#include <string>

#include "dorv/base/json_reader.hpp"
#include "dorv/base/time.hpp"
#include "dorv/providers/dict_writer.hpp"

namespace dorv {

struct KeyLicense {
    std::string id;
    Instant created;
    std::optional<Instant> expiry;
};

// Fails as the other readers do, naming the record "struct License".
[[nodiscard]] Result<KeyLicense> read_key_license(const Json& value);

// The same three members as a dictionary, the instants as RFC 3339 text.
void write_key_license(DictWriter& out, const KeyLicense& license);

}  // namespace dorv
