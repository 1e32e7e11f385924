#pragma once

// Decoding the page's arguments (a JSON array, untrusted), the one rule of every row of the
// method table: the count must match exactly and each value must have its type; a list (of
// texts or of records) and a record may be null, read as empty; any mismatch is
// kErrBadArguments ("нет аргумента N", "аргумент N: ожидается текст", "ожидается аргументов:
// N, получено: M") and calls nothing.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include "base/error.h"

#include "base/json_fwd.h"

namespace zandoric::ui {

// The sentinel of an argument that does not decode; the envelope reports it as
// "неверные аргументы %s: %w".
extern const Error kErrBadArguments;

// An argument error: text marked kErrBadArguments.
Error BadArguments(std::string text);

Status ArgCount(const nlohmann::json& args, size_t n);
Result<std::string> StringArg(const nlohmann::json& args, size_t i);
Result<int64_t> IntArg(const nlohmann::json& args, size_t i);
Result<bool> BoolArg(const nlohmann::json& args, size_t i);
// A list of texts; null stands for an empty list.
Result<std::vector<std::string>> StringListArg(const nlohmann::json& args, size_t i);

// Members of a request record: a missing key (or null) is the zero value, unknown keys are
// ignored, a present value of the wrong type fails.
Result<std::string> StringKey(const nlohmann::json& obj, const char* key);
Result<int64_t> IntKey(const nlohmann::json& obj, const char* key);
Result<bool> BoolKey(const nlohmann::json& obj, const char* key);
Result<std::vector<std::string>> StringListKey(const nlohmann::json& obj, const char* key);
// The record argument itself: an object (null reads as an empty one).
Result<nlohmann::json> ObjectArg(const nlohmann::json& args, size_t i);

// A member of a request record under its key.
template <typename T>
struct Key {
  const char* name;
  T& out;
};
template <typename T>
Key(const char*, T&) -> Key<T>;

// Reads every key into its member by the member's type (text, integer, logical value, list
// of texts), in order; the first that does not decode is the error.
template <typename... T>
Status ReadKeys(const nlohmann::json& obj, Key<T>... keys) {
  Status st = Ok();
  auto one = [&](auto k) {
    if (!st) return;
    using V = std::decay_t<decltype(k.out)>;
    auto set = [&](auto r) {
      if (!r) {
        st = std::unexpected(r.error());
      } else {
        k.out = static_cast<V>(std::move(*r));
      }
    };
    if constexpr (std::is_same_v<V, std::string>) {
      set(StringKey(obj, k.name));
    } else if constexpr (std::is_same_v<V, bool>) {
      set(BoolKey(obj, k.name));
    } else if constexpr (std::is_integral_v<V>) {
      set(IntKey(obj, k.name));
    } else {
      static_assert(std::is_same_v<V, std::vector<std::string>>, "a key type without a decoder");
      set(StringListKey(obj, k.name));
    }
  };
  (one(keys), ...);
  return st;
}

// A record argument of type T: the object (null reads as an empty one) given to
// RecordReader<T>::Read, whose error is the arguments' fault with its own text. A list of
// records (std::vector<T>) is a list argument of such objects (null reads as empty).
template <typename T>
struct RecordReader;  // static Result<T> Read(const nlohmann::json& object)

template <typename T>
Result<T> RecordArg(const nlohmann::json& args, size_t i) {
  Z_ASSIGN_OR_RETURN(nlohmann::json obj, ObjectArg(args, i));
  auto r = RecordReader<T>::Read(obj);
  if (!r) return std::unexpected(BadArguments(r.error().Text()));
  return r;
}

// The elements of a list argument (null reads as empty); a value that is not a list is
// "аргумент N: ожидается список".
Result<const nlohmann::json*> ListArg(const nlohmann::json& args, size_t i);

template <typename T>
Result<std::vector<T>> RecordListArg(const nlohmann::json& args, size_t i) {
  Z_ASSIGN_OR_RETURN(const nlohmann::json* list, ListArg(args, i));
  std::vector<T> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    auto r = RecordReader<T>::Read(e);
    if (!r) return std::unexpected(BadArguments(r.error().Text()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace zandoric::ui
