#include "base/quote.h"

#include <gtest/gtest.h>

namespace zandoric {
namespace {

TEST(QuoteTest, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\Users\me\proj)", R"("C:\\Users\\me\\proj")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"Проект «Ёж»", R"("Проект «Ёж»")"},
      {"日本 😀", R"("日本 😀")"},
      {"\xff", R"("\xff")"},
      {"a\xd0", R"("a\xd0")"},                  // truncated two-byte sequence
      {"\xe2\x82x", R"("\xe2\x82x")"},          // truncated three-byte sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // encoded surrogate
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte-order mark (format character)
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // non-character
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace zandoric
