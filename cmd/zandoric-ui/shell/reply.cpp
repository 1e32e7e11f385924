#include "cmd/zandoric-ui/shell/reply.h"

#include "base/json.h"

namespace zandoric::ui {

Json Reply::TakeDocument() {
  auto v = std::exchange(v_, Json());
  if (auto* doc = std::get_if<Json>(&v)) return std::move(*doc);
  // The text is our own writer's, so it reads back; a fault in it must not pass as a value.
  auto doc = JsonParse(std::get<std::string>(v));
  return doc ? std::move(*doc) : Json();
}

std::string Reply::TakeTextBetween(std::string_view before, std::string_view after) {
  auto v = std::exchange(v_, Json());
  std::string out =
      std::holds_alternative<std::string>(v) ? std::move(std::get<std::string>(v)) : JsonCompact(std::get<Json>(v));
  out.insert(0, before);
  out.append(after);
  return out;
}

}  // namespace zandoric::ui
