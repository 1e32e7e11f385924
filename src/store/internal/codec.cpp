/*
 * Converts times and string lists between their C++ values and the text kept in columns. Times and
 * JSON values go straight to the base helpers, while lists are checked element by element on
 * reading. Absent and empty lists stay distinct in both directions.
 */
#include "store/internal/codec.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/quote.h"

namespace zandoric::store {

std::string fmtTime(const Time& t) { return EncodeTime(t); }

Result<Time> parseTime(std::string_view text) { return DecodeTime(text); }

Result<std::string> encodeJSON(const Json& v) { return JsonCompact(v); }

Result<std::string> encodeJSON(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::string("null");
  return encodeJSON(*list);
}

Result<std::string> encodeJSON(const std::vector<std::string>& list) {
  Json arr = Json::array();
  for (const auto& s : list) arr.push_back(s);
  return JsonCompact(arr);
}

Result<std::optional<std::vector<std::string>>> decodeStrings(std::string_view text) {
  using Out = std::optional<std::vector<std::string>>;
  if (text.empty()) return Out();
  // Every failure below goes through here, so the message always quotes the whole column text
  // before the cause.
  auto fail = [&](const Error& cause) {
    return std::unexpected(Wrap(fmt::format("string list {}: ", Quote(text)), cause));
  };
  auto doc = JsonParse(text);
  if (!doc) return fail(doc.error());
  if (doc->is_null()) return Out();
  if (!doc->is_array()) {
    return fail(Errorf("json: cannot read {} as a list of strings", doc->type_name()));
  }
  std::vector<std::string> out;
  out.reserve(doc->size());
  // One element of another type rejects the whole list: [1,2] fails at 1 and no partial list is
  // returned.
  for (const auto& e : *doc) {
    if (!e.is_string()) {
      return fail(Errorf("json: cannot read {} as a string", e.type_name()));
    }
    out.push_back(e.get<std::string>());
  }
  return Out(std::move(out));
}

Status expectAffected(const Result<int64_t>& changes, std::string_view noun) {
  // The statement's error is tested first, since there is no count to read when it failed.
  if (!changes) return std::unexpected(changes.error());
  if (*changes > 0) return Ok();
  return std::unexpected(Errorf("{} не найдено", noun));
}

}  // namespace zandoric::store
