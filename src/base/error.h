#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zandoric {

// An error value. It carries its text and the causes it wraps; identity (for sentinels)
// is the identity of the node, so copies of a sentinel compare equal through IsError.
class Error {
 public:
  explicit Error(std::string text);
  Error(std::string text, std::vector<Error> causes);

  const std::string& Text() const { return node_->text; }
  const std::vector<Error>& Causes() const { return node_->causes; }

  // True when both values are the same error node (not merely the same text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
  };
  std::shared_ptr<const Node> node_;
};

// Result<T> and Status are std::expected values that must be used: dropping one fails the
// build (-Werror=unused-result). A deliberate drop is written (void) or IgnoreError().
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
  void IgnoreError() const {}
};
using Status = Result<void>;

inline Status Ok() { return {}; }

// A report with the status of the work it describes: the report holds what was done before
// a failure, so both come back together. It must be used like Status; it is a std::pair, so
// `auto [report, st] = ...` and .first/.second read it.
template <class R>
struct [[nodiscard]] Reported : std::pair<R, Status> {
  using Base = std::pair<R, Status>;
  using Base::Base;
  Reported() = default;
  Reported(const Base& b) : Base(b) {}
  Reported(Base&& b) : Base(std::move(b)) {}
};

// A new error from a format string (fmt syntax).
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// "prefix" + cause's text, keeping the cause testable with IsError.
Error Wrap(std::string_view prefix, const Error& cause);
// A message built around a cause whose text the caller placed inside `text` itself.
Error WrapText(std::string text, const Error& cause);

// Two or more failures returned together: their texts in order, one per line, missing
// ones skipped. A join of nothing is no error.
std::optional<Error> Join(std::initializer_list<std::optional<Error>> errs);
std::optional<Error> Join(const std::vector<Error>& errs);

// True when err is target or wraps it at any depth (joined errors included).
bool IsError(const Error& err, const Error& target);

// The error of a failed Status/Result as an optional, for Join.
template <class T>
std::optional<Error> ErrorOf(const std::expected<T, Error>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace zandoric

// Returns the error of a Status or Result expression from the enclosing function.
#define Z_RETURN_IF_ERROR(expr) Z_RETURN_IF_ERROR_IMPL_(Z_CONCAT_(z_status_, __COUNTER__), expr)
#define Z_RETURN_IF_ERROR_IMPL_(tmp, expr)                    \
  do {                                                        \
    auto tmp = (expr);                                        \
    if (!tmp) return std::unexpected(std::move(tmp).error()); \
  } while (0)

#define Z_CONCAT_INNER_(a, b) a##b
#define Z_CONCAT_(a, b) Z_CONCAT_INNER_(a, b)
// Z_ASSIGN_OR_RETURN(auto x, Fn()); declares/assigns the value or returns the error.
#define Z_ASSIGN_OR_RETURN(lhs, expr) Z_ASSIGN_OR_RETURN_IMPL_(Z_CONCAT_(z_result_, __LINE__), lhs, expr)
#define Z_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)            \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
