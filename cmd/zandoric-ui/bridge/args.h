#pragma once

// Decoding the page's arguments (a JSON array, untrusted): the count must match exactly and
// each value must have its type; any mismatch is kErrBadArguments and calls nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace zandoric::ui::bridge {

Status ArgCount(const nlohmann::json& args, size_t n);
Result<std::string> StringArg(const nlohmann::json& args, size_t i);
Result<int64_t> IntArg(const nlohmann::json& args, size_t i);
Result<bool> BoolArg(const nlohmann::json& args, size_t i);
// A list of texts; null stands for an empty list.
Result<std::vector<std::string>> StringListArg(const nlohmann::json& args, size_t i);

// Members of a request record: a missing key (or null) is the zero value, unknown keys are
// ignored, a present value of the wrong type fails.
Result<std::string> StringKey(const nlohmann::json& obj, const char* key);
Result<int64_t> IntKey(const nlohmann::json& obj, const char* key);
Result<bool> BoolKey(const nlohmann::json& obj, const char* key);
Result<std::vector<std::string>> StringListKey(const nlohmann::json& obj, const char* key);
// The record argument itself: an object (null reads as an empty one).
Result<nlohmann::json> ObjectArg(const nlohmann::json& args, size_t i);

}  // namespace zandoric::ui::bridge
