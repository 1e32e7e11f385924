#pragma once

// How values cross to the page: the four time renderings and the three list writers; the
// writers of records (TreeOut, TextOut) come from base/json_out.h.

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_out.h"
#include "base/time.h"

namespace zandoric::ui::bridge {

// Whole seconds in the machine's local zone.
std::string LocalTime(const Time& t);
// Whole seconds as the value carries it; Time keeps no zone, so catalogue and hub-file
// times alike end in "Z".
std::string CarriedTime(const Time& t);
// Whole seconds in UTC.
std::string UTCTime(const Time& t);
// The value itself: up to nine fractional digits, trailing zeros dropped.
std::string RawTime(const Time& t);
// "" for the zero time, else the rendering given.
inline std::string EmptyWhenZero(const Time& t, std::string (*render)(const Time&)) {
  return t.IsZero() ? std::string() : render(t);
}

// A list of the rows of a service result: always a JSON array.
template <typename T, typename F>
Json RowList(const std::vector<T>& rows, F view) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(rows.size());
  for (const auto& r : rows) out.push_back(view(r));
  return out;
}
// The same over rows the caller gives up: each is handed to view as an rvalue, so that its
// texts move into the list instead of being copied.
template <typename T, typename F>
Json RowList(std::vector<T>&& rows, F view) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(rows.size());
  for (auto& r : rows) out.push_back(view(std::move(r)));
  return out;
}
// A list filled one element at a time, or taken over from a service: null when empty.
template <typename T, typename F>
Json NullWhenEmpty(const std::vector<T>& rows, F view) {
  if (rows.empty()) return Json();
  return RowList(rows, view);
}
// Sets key only when the value is not empty, false or 0.
template <typename V>
void PutUnlessEmpty(Json& obj, const char* key, const V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    if (v) obj[key] = v;
  } else if constexpr (std::is_arithmetic_v<V>) {
    if (v != 0) obj[key] = v;
  } else {
    if (!v.empty()) obj[key] = v;
  }
}

inline Json Identity(const std::string& s) { return Json(s); }

}  // namespace zandoric::ui::bridge
