#pragma once

// What the field lists of the service records share. A record's keys are named once, in
// Fields(o, record, front), written into a TreeOut or a TextOut (base/json_out.h): ToJson is
// the command line's form, and the desktop page's views ask for Front::kPage, which differs
// where a record's list says so.

#include <utility>

#include "base/json_out.h"

namespace zandoric::app {

// The command line's way with an empty value, or the page's.
inline Empty EmptyFor(Front f, Empty cli, Empty page) { return f == Front::kCli ? cli : page; }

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
