#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace zandoric::app {

// A list of records in the documented form: null when it is empty.
template <class T>
Json JsonListOrNull(const std::vector<T>& v) {
  if (v.empty()) return Json(nullptr);
  Json a = Json::array();
  for (const T& x : v) a.push_back(ToJson(x));
  return a;
}

// A list of records that is always an array, [] when empty.
template <class T>
Json JsonList(const std::vector<T>& v) {
  Json a = Json::array();
  for (const T& x : v) a.push_back(ToJson(x));
  return a;
}

inline Json JsonStrings(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace zandoric::app
