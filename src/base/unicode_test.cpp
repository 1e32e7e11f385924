#include "base/unicode.h"

#include <gtest/gtest.h>

namespace zandoric {
namespace {

TEST(UnicodeTest, FoldAndLower) {
  EXPECT_EQ(FoldCase("ПрОеКт Ab"), "проект ab");
  EXPECT_EQ(FoldCase("STRASSE ß"), "strasse ß");  // simple folding keeps ß
  EXPECT_EQ(FoldCase("\xe2\x84\xaa"), "k");       // KELVIN SIGN
  EXPECT_EQ(FoldCase("Σς"), "σσ");                // final sigma folds to sigma
  EXPECT_EQ(ToLower("Σς"), "σς");                 // but lower-casing keeps it
  EXPECT_EQ(ToLower("İ"), "i");                   // simple mapping: no combining dot
  EXPECT_EQ(ToLower("A\xffZ"), "a\xffz");         // invalid bytes pass through
  EXPECT_EQ(FoldCase("A\xd0Z"), "a\xd0z");
}

TEST(UnicodeTest, EqualFold) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"Проект", "пРОЕКТ", true}, {"Go", "GO", true},     {"k", "\xe2\x84\xaa", true},
      {"ß", "ss", false},         {"a", "ab", false},     {"", "", true},
      {"\xff", "\xfe", false},    {"\xff", "\xff", true}, {"Ё", "ё", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(UnicodeTest, CodePoints) {
  EXPECT_EQ(CodePointLen("Привет"), 6u);
  EXPECT_EQ(CodePointLen("a\xffб"), 3u);
  EXPECT_EQ(CodePointLen("😀"), 1u);
  EXPECT_EQ(CutCodePoints("Привет", 3), "При");
  EXPECT_EQ(CutCodePoints("Привет", 10), "Привет");
  EXPECT_EQ(CutCodePoints("a\xff😀b", 3), "a\xff😀");
  EXPECT_EQ(CutCodePoints("abc", 0), "");
}

TEST(UnicodeTest, ValidityAndTrim) {
  EXPECT_TRUE(ValidUTF8("ok Привет 😀"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));
  EXPECT_FALSE(ValidUTF8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_EQ(ToValidUTF8("a\xff\xfe"
                        "b\xd0"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  EXPECT_EQ(TrimSpace(" \t\n\xc2\xa0x y\xe3\x80\x80\r "), "x y");  // NBSP, ideographic space
  EXPECT_EQ(TrimSpace("  "), "");
  EXPECT_EQ(TrimSpace("a\xe3\x80\x80 \tb"), "a\xe3\x80\x80 \tb");  // white inside is kept
  EXPECT_EQ(TrimSpace("a"), "a");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  // The ASCII white space is tab to carriage return and the space, nothing else.
  for (int c = 0; c < 0x80; ++c) {
    const bool white = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(TrimSpace(std::string(1, static_cast<char>(c))).empty(), white) << c;
  }
}

}  // namespace
}  // namespace zandoric
