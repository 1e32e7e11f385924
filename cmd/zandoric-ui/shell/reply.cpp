#include "cmd/zandoric-ui/shell/reply.h"

#include "base/json.h"

namespace zandoric::ui {

Json Reply::TakeDocument() {
  if (!is_text_) return std::exchange(value_, Json());
  is_text_ = false;
  // The text is our own writer's, so it reads back; a fault in it must not pass as a value.
  auto doc = JsonParse(std::exchange(text_, std::string()));
  return doc ? std::move(*doc) : Json();
}

std::string Reply::TakeTextBetween(std::string_view before, std::string_view after) {
  std::string out;
  if (is_text_) {
    is_text_ = false;
    out = std::exchange(text_, std::string());
  } else {
    out = JsonCompact(std::exchange(value_, Json()));
  }
  out.insert(0, before);
  out.append(after);
  return out;
}

}  // namespace zandoric::ui
