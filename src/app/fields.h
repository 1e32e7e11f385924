#pragma once

// What the field lists of the service records share. A record's keys are named once, in
// Fields(o, record, front), written into a TreeOut or a TextOut (base/json_out.h): ToJson is
// the command line's form, and the desktop page's views ask for Front::kPage, which differs
// where a record's list says so.

#include <string>
#include <utility>

#include "base/json_out.h"
#include "base/time.h"

namespace zandoric::app {

// The command line's way with an empty value, or the page's.
inline Empty EmptyFor(Front f, Empty cli, Empty page) { return f == Front::kCli ? cli : page; }

// A time as the front end reads it: the command line's RFC 3339 with its fraction (up to nine
// digits), the page's in whole seconds.
inline std::string TimeFor(Front f, const Time& t) {
  return f == Front::kCli ? FormatRFC3339Nano(t) : FormatRFC3339(t);
}
// The same for a time whose zero means "never", which the page reads as "".
inline std::string TimeOrNeverFor(Front f, const Time& t) {
  return f == Front::kPage && t.IsZero() ? std::string() : TimeFor(f, t);
}

// Fields(o, row, front) for each row of a list.
inline auto FieldsFor(Front f) {
  return [f](auto& o, const auto& row) { Fields(o, row, f); };
}

// A record's document in the given front end's form.
template <typename R>
Json FieldsJson(const R& r, Front f) {
  TreeOut o{Json::object()};
  Fields(o, r, f);
  return std::move(o.j);
}

}  // namespace zandoric::app
