/*
 * Builds errors as a text plus the errors that caused it, held in a shared constant node, and
 * searches that tree.
 */
#include "base/error.h"

namespace zandoric {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), {}})) {}

Error::Error(std::string text, std::vector<Error> causes)
    : node_(std::make_shared<const Node>(Node{std::move(text), std::move(causes)})) {}

Error Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += cause.Text();
  return Error(std::move(text), {cause});
}

Error WrapText(std::string text, const Error& cause) { return Error(std::move(text), {cause}); }

// Joining "a" and "b" gives the text "a\nb" with both as causes, so IsError can still find either
// one.
std::optional<Error> Join(const std::vector<Error>& errs) {
  if (errs.empty()) return std::nullopt;
  std::string text;
  for (const auto& e : errs) {
    if (!text.empty()) text += '\n';
    text += e.Text();
  }
  return Error(std::move(text), errs);
}

std::optional<Error> Join(std::initializer_list<std::optional<Error>> errs) {
  std::vector<Error> present;
  for (const auto& e : errs) {
    if (e) present.push_back(*e);
  }
  return Join(present);
}

// Walks the causes depth first, so a sentinel is found however many times it was wrapped.
bool IsError(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const auto& c : err.Causes()) {
    if (IsError(c, target)) return true;
  }
  return false;
}

}  // namespace zandoric
