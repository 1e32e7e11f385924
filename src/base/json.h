#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"

namespace zandoric {

// Json (nlohmann::ordered_json, from base/json_fwd.h): member order is the order of
// insertion, so documents keep their documented order. For what we write.
// JsonDoc (nlohmann::json): documents read from elsewhere (manifests, part lists, hub,
// storage, template, policy and backup files): members sit in a sorted map, so parsing stays
// n·log n in the number of members whatever the document holds (an ordered object searches
// its keys linearly on every insertion, which makes a document of many members quadratic).

// Compact text (catalogue columns). Strings escape <, >, & as \u003c, \u003e, \u0026 and
// U+2028/U+2029 as \u2028/\u2029; invalid UTF-8 becomes U+FFFD. Never throws.
std::string JsonCompact(const Json& v);
// Two-space indented document without a trailing newline, same escapes.
std::string JsonIndent(const Json& v);

// Compact text written as it goes, with JsonCompact's escapes and separators: for the long
// lists, where building a document first costs more than reading their rows. The caller
// keeps the nesting right; a key is followed by exactly one value.
class JsonWriter {
 public:
  // Room for about `reserve` bytes to begin with.
  explicit JsonWriter(size_t reserve = 0) { buf_.reserve(reserve); }

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  JsonWriter& Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t n);
  void Bool(bool b);
  void Null();
  // A document, written as JsonCompact writes it.
  void Value(const Json& v);

  // The text written so far; the writer starts again empty.
  std::string Take();

 private:
  // Room for n more bytes at buf_[len_]: the buffer's length runs ahead of the text by a
  // page at a time (its capacity doubles) and is cut to the text only by Take, so a write
  // is a copy into place, and no page is touched before the text reaches it.
  char* room(size_t n) {
    if (buf_.size() - len_ < n) grow(n);
    return buf_.data() + len_;
  }
  void grow(size_t n);
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(std::string_view s);
  void open(char c) {
    if (comma_) put(',');
    put(c);
    comma_ = false;
  }
  void close(char c) {
    put(c);
    comma_ = true;
  }
  void separate() {
    if (comma_) put(',');
  }
  // s as a JSON string: copied into place when it needs no escape.
  void quoted(std::string_view s);
  std::string buf_;
  std::string scratch_;  // a text that needs escapes, or a document, on its way into buf_
  size_t len_ = 0;
  bool comma_ = false;  // the next element needs a comma before it
};

// Parses a JSON text; a syntax error is an Error, never an exception. Invalid UTF-8 inside
// strings reads as U+FFFD (one per bad byte); nesting deeper than kJsonMaxDepth fails.
inline constexpr int kJsonMaxDepth = 10000;
Result<Json> JsonParse(std::string_view text);
// The same rules for a document from another machine.
Result<JsonDoc> JsonParseDoc(std::string_view text);

// Member lookup: exact key first, then (when fold is true) the first member whose key
// equals `key` without letter case. nullptr when absent.
const Json* JsonMember(const Json& obj, std::string_view key, bool fold = false);
const JsonDoc* JsonMember(const JsonDoc& obj, std::string_view key, bool fold = false);

// Typed reads of a member. An absent member or null leaves `out` unchanged and succeeds;
// a value of another JSON type fails with "json: <key>: ...".
Status JsonGet(const Json& obj, std::string_view key, std::string& out, bool fold = false);
Status JsonGet(const Json& obj, std::string_view key, int64_t& out, bool fold = false);
Status JsonGet(const Json& obj, std::string_view key, int& out, bool fold = false);
Status JsonGet(const Json& obj, std::string_view key, bool& out, bool fold = false);
Status JsonGet(const Json& obj, std::string_view key, std::vector<std::string>& out, bool fold = false);
// A time member in RFC 3339 text.
Status JsonGet(const Json& obj, std::string_view key, Time& out, bool fold = false);
// An optional time: absent or null leaves `out` unchanged, a string sets it.
Status JsonGet(const Json& obj, std::string_view key, std::optional<Time>& out, bool fold = false);

Status JsonGet(const JsonDoc& obj, std::string_view key, std::string& out, bool fold = false);
Status JsonGet(const JsonDoc& obj, std::string_view key, int64_t& out, bool fold = false);
Status JsonGet(const JsonDoc& obj, std::string_view key, int& out, bool fold = false);
Status JsonGet(const JsonDoc& obj, std::string_view key, bool& out, bool fold = false);
Status JsonGet(const JsonDoc& obj, std::string_view key, std::vector<std::string>& out, bool fold = false);
Status JsonGet(const JsonDoc& obj, std::string_view key, Time& out, bool fold = false);
Status JsonGet(const JsonDoc& obj, std::string_view key, std::optional<Time>& out, bool fold = false);

}  // namespace zandoric
