# Writes the build ID header (cmake -DOUTPUT=<file> -P build_id.cmake): an ID
# made afresh by each build, which the Python module and its companion objects
# compare before one calls the other.
string(RANDOM LENGTH 24 ALPHABET "0123456789abcdef" random_part)
string(TIMESTAMP made "%Y%m%dT%H%M%SZ" UTC)
file(WRITE "${OUTPUT}.new" "// Generated at build time by core/build_id.cmake. Do not edit.
#pragma once

// The build the module and its companion objects come from.
#define DORV_BUILD_ID \"qlm-build-${made}-${random_part}\"
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
