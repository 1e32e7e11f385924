#pragma once

// Column codecs shared by every catalogue query: times as text and lists of texts as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"

namespace zandoric::store {

// The zero time is "", any other instant RFC 3339 in UTC with the fraction trimmed.
std::string fmtTime(const Time& t);
// "" is the zero time. Failure: "timestamp %q: %w".
Result<Time> parseTime(std::string_view text);

// Compact JSON with <, >, & and U+2028/U+2029 escaped. Failure: "encode JSON: %w".
Result<std::string> encodeJSON(const Json& v);
// An absent list is "null", an empty one "[]".
Result<std::string> encodeJSON(const std::optional<std::vector<std::string>>& list);
Result<std::string> encodeJSON(const std::vector<std::string>& list);

// "", "null" and NULL read as an absent list. Failure: "string list %q: %w".
Result<std::optional<std::vector<std::string>>> decodeStrings(std::string_view text);

// Success when the statement changed at least one row; "%s не найдено" with the noun when
// it changed none; the statement's own error unchanged.
Status expectAffected(const Result<int64_t>& changes, std::string_view noun);

}  // namespace zandoric::store
