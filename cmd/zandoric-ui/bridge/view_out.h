#pragma once

// Where a view's keys go: a document being built (TreeOut), or compact text (TextOut). A view
// whose keys are listed once, in a template over the two, gives the same JSON either way;
// long lists go to the page as text, single records as documents.

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "cmd/zandoric-ui/bridge/render.h"

namespace zandoric::ui::bridge {

struct TreeOut {
  Json j;
  template <typename V>
  void put(const char* key, V&& v) {
    PutNew(j, key, std::forward<V>(v));
  }
  template <typename V>
  void putUnlessEmpty(const char* key, V&& v) {
    PutNewUnlessEmpty(j, key, std::forward<V>(v));
  }
};

struct TextOut {
  JsonWriter& w;
  void put(const char* key, std::string_view v) { w.Key(key).String(v); }
  template <std::integral I>
  void put(const char* key, I v) {
    if constexpr (std::is_same_v<I, bool>) {
      w.Key(key).Bool(v);
    } else {
      w.Key(key).Int(static_cast<int64_t>(v));
    }
  }
  void putUnlessEmpty(const char* key, std::string_view v) {
    if (!v.empty()) put(key, v);
  }
  template <std::integral I>
  void putUnlessEmpty(const char* key, I v) {
    if (v != 0) put(key, v);
  }
};

}  // namespace zandoric::ui::bridge
