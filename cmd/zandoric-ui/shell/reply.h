#pragma once

// What a method of the page gives back: a document, or the compact text of one that a long
// list writes straight from its records (a tree of a thousand rows costs more to build and
// free than the catalogue read behind it).

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json_fwd.h"

namespace zandoric::ui {

class Reply {
 public:
  Reply() = default;  // null
  Reply(Json value) : v_(std::move(value)) {}
  // Text is compact JSON (JsonWriter's or JsonCompact's).
  static Reply Text(std::string text) {
    Reply r;
    r.v_ = std::move(text);
    return r;
  }

  // The value as a document; a text is read back. The reply is left null.
  Json TakeDocument();
  // The value's compact text between before and after; a text moves out without a copy.
  // The reply is left null.
  std::string TakeTextBetween(std::string_view before, std::string_view after);

 private:
  std::variant<Json, std::string> v_;
};

}  // namespace zandoric::ui
