#include "cmd/zandoric-ui/host/page_scheme.h"

#include <gtest/gtest.h>

namespace zandoric::ui {
namespace {

// A call counts only from the program's page in its view; a request that names another origin
// is refused even while the view shows the page.
TEST(PageSchemeTest, CallsComeOnlyFromTheOwnPage) {
  struct Case {
    const char* view;
    const char* origin;
    bool own;
  } cases[] = {
      {"zandoric://app/index.html", nullptr, true},
      {"zandoric://app/index.html", "zandoric://app", true},
      {"zandoric://app/", "zandoric://app", true},
      {"zandoric://app/index.html", "null", false},
      {"zandoric://app/index.html", "https://example.org", false},
      {"zandoric://app/index.html", "zandoric://app.evil", false},
      {"zandoric://app/index.html", "zandoric://app/", false},
      {"https://example.org/", nullptr, false},
      {"https://example.org/", "zandoric://app", false},
      {"zandoric://application/", nullptr, false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallFromOwnPage(c.view, c.origin), c.own)
        << (c.view ? c.view : "(no page)") << " " << (c.origin ? c.origin : "(no origin)");
  }
}

}  // namespace
}  // namespace zandoric::ui
