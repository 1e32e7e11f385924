#pragma once

// The JSON types by name only, for headers that declare functions taking or giving them:
// the full library header (base/json.h) is a large part of a translation unit's compile
// time, and only the files that build or read documents need it.

#include <nlohmann/json_fwd.hpp>

namespace zandoric {

// See base/json.h.
using Json = nlohmann::ordered_json;
using JsonDoc = nlohmann::json;

}  // namespace zandoric
