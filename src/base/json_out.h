#pragma once

// Where a record's keys go: a document being built (TreeOut), or compact text written as it
// goes (TextOut). A record whose keys are listed once, in a template over the two
// (`Fields(Out&, const R&, ...)`), gives the same JSON either way: the command line prints
// documents, the page takes single records as documents and long lists as text.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace zandoric {

// Which front end a record's JSON is for, where the two differ in a key or its form: the
// command line's documents or the desktop page's views.
enum class Front { kCli, kPage };

// What is written for an empty value (an empty text or list, 0, false): the value as it is,
// nothing (the key is left out), or null.
enum class Empty { kWrite, kOmit, kNull };

// An empty object with room for keys members, so that appending them never moves the ones
// already in (nlohmann copies members when its vector grows: their keys are const).
inline Json ObjectFor(size_t keys) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(keys);
  return j;
}

// Appends a key the object does not hold yet, without the search that obj[key] makes: the
// rows of long lists are built key after key. The caller vouches that the key is new.
template <typename V>
void PutNew(Json& obj, const char* key, V&& v) {
  Json::object_t& members = obj.get_ref<Json::object_t&>();
  static_cast<Json::object_t::Container&>(members).emplace_back(key, std::forward<V>(v));
}
// Appends the key only when the value is not empty, false or 0, moving the value in.
template <typename V>
void PutNewUnlessEmpty(Json& obj, const char* key, V&& v) {
  if constexpr (std::is_arithmetic_v<std::remove_cvref_t<V>>) {
    if (v != 0) PutNew(obj, key, v);
  } else {
    if (!v.empty()) PutNew(obj, key, std::forward<V>(v));
  }
}

namespace json_out_detail {

template <typename V>
bool isEmpty(const V& v) {
  if constexpr (std::is_arithmetic_v<V>) {
    return v == 0;
  } else {
    return v.empty();
  }
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

}  // namespace json_out_detail

struct TreeOut {
  Json j;

  template <typename V>
  void put(const char* key, V&& v) {
    PutNew(j, key, std::forward<V>(v));
  }
  template <typename V>
  void put(const char* key, V&& v, Empty empty) {
    if (empty != Empty::kWrite && json_out_detail::isEmpty(v)) {
      if (empty == Empty::kNull) PutNew(j, key, nullptr);
      return;
    }
    put(key, std::forward<V>(v));
  }
  template <typename V>
  void putUnlessEmpty(const char* key, V&& v) {
    PutNewUnlessEmpty(j, key, std::forward<V>(v));
  }
  // A record's document, written by fields(TreeOut&); keys, when given, is room for its
  // members (ObjectFor).
  template <typename F>
  void object(const char* key, F&& fields, size_t keys = 0) {
    TreeOut sub{keys != 0 ? ObjectFor(keys) : Json::object()};
    fields(sub);
    PutNew(j, key, std::move(sub.j));
  }
  // A list of records, each written by fields(TreeOut&, const Row&).
  template <typename Row, typename F>
  void rows(const char* key, const std::vector<Row>& rows, F&& fields, Empty empty = Empty::kWrite) {
    if (rows.empty() && empty != Empty::kWrite) {
      if (empty == Empty::kNull) PutNew(j, key, nullptr);
      return;
    }
    Json list = Json::array();
    list.get_ref<Json::array_t&>().reserve(rows.size());
    for (const Row& r : rows) {
      TreeOut row{Json::object()};
      fields(row, r);
      list.push_back(std::move(row.j));
    }
    PutNew(j, key, std::move(list));
  }
};

struct TextOut {
  JsonWriter& w;

  template <typename V>
  void put(const char* key, const V& v) {
    w.Key(key);
    value(v);
  }
  template <typename V>
  void put(const char* key, const V& v, Empty empty) {
    if (empty != Empty::kWrite && json_out_detail::isEmpty(v)) {
      if (empty == Empty::kNull) w.Key(key).Null();
      return;
    }
    put(key, v);
  }
  template <typename V>
  void putUnlessEmpty(const char* key, const V& v) {
    if (!json_out_detail::isEmpty(v)) put(key, v);
  }
  template <typename F>
  void object(const char* key, F&& fields, size_t = 0) {
    w.Key(key).BeginObject();
    fields(*this);
    w.EndObject();
  }
  template <typename Row, typename F>
  void rows(const char* key, const std::vector<Row>& rows, F&& fields, Empty empty = Empty::kWrite) {
    if (rows.empty() && empty != Empty::kWrite) {
      if (empty == Empty::kNull) w.Key(key).Null();
      return;
    }
    w.Key(key).BeginArray();
    for (const Row& r : rows) {
      w.BeginObject();
      fields(*this, r);
      w.EndObject();
    }
    w.EndArray();
  }

 private:
  template <typename V>
  void value(const V& v) {
    if constexpr (std::is_same_v<V, bool>) {
      w.Bool(v);
    } else if constexpr (std::integral<V>) {
      w.Int(static_cast<int64_t>(v));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
      w.String(v);
    } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
      w.Null();
    } else if constexpr (json_out_detail::IsVector<V>::value) {
      w.BeginArray();
      for (const auto& x : v) value(x);
      w.EndArray();
    } else {
      static_assert(std::is_same_v<V, Json>, "a value TextOut cannot write");
      w.Value(v);
    }
  }
};

// ---- What the field lists share ----
// A record's keys are named once, in Fields(o, record, front), written into a TreeOut or a
// TextOut: the command line's form is Front::kCli, the desktop page's Front::kPage, which
// differs where a record's list says so.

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

// Fields(o, row, front) for each row of a list (found beside the row's type).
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

}  // namespace zandoric
