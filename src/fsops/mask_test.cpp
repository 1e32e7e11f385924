/*
 * Pins down the behaviour of the mask functions through their public interface. Tables of patterns
 * and names cover matching, letter case, multi-byte characters and syntax errors; the remaining
 * tests cover validation messages, folder and extension lists, and list cleaning. The expected
 * texts are exact, so rewording a message in the validator means changing them here too.
 */
#include "fsops/mask.h"

#include <gtest/gtest.h>

namespace zandoric::fsops {
namespace {

TEST(GlobTest, MatchTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "anything.txt", true},
      {"*.TMP", "file.tmp", true},
      {"*.TMP", "FILE.Tmp", true},
      {"*.tmp", "file.tmp.bak", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "aЖc", true},  // one character, two bytes
      {"[abc]x", "bx", true},
      {"[a-c]x", "Cx", true},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"отчёт*", "ОТЧЁТ_2024.PDF", true},
      {"ОТЧЁТ*", "отчёт.pdf", true},
      {"[а-я]*", "Журнал", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      // A backslash in a name is one more character of the name, never a separator.
      {"a*", "a\\b", true},
      {"?", "\\", true},
      {"*.o", "obj\\x.o", true},
      {"*\\*", "a\\b", true},
      {"a\\b", "a\\b", true},  // a backslash is an ordinary character
      {"a/b", "a", false},
      {"]", "]", true},
      {"x-y", "x-y", true},
      {"IM", "im", true},
  };
  for (const auto& c : cases) {
    auto got = MatchGlob(c.pattern, c.name);
    // A fatal check, because got is dereferenced on the next line and holds no value after an
    // error.
    ASSERT_TRUE(got.has_value()) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern << " vs " << c.name;
  }
}

TEST(GlobTest, MalformedPatternsAreErrorsWhateverTheName) {
  for (const char* p :
       {"[abc", "[]", "[]a]", "[^]", "[-a]", "[a-]", "[a-", "[", "x*[", "abc[", "[a-z", "\xff*", "z*[^"}) {
    // "zzz" would not match even a well-formed version of most of these: the whole
    // pattern is still checked.
    auto got = MatchGlob(p, "zzz");
    ASSERT_FALSE(got.has_value()) << p;
    // Identity and text are checked separately: callers may test for kErrBadPattern even when the
    // message has been wrapped.
    EXPECT_TRUE(IsError(got.error(), kErrBadPattern)) << p;
    EXPECT_EQ(got.error().Text(), "syntax error in pattern");
  }
}

TEST(ValidateMasksTest, Messages) {
  struct Case {
    std::vector<std::string> masks;
    std::string want;  // "" = valid
  };
  // " .. " and " [abc " show that messages quote the trimmed mask. The last two cases show that
  // the first bad mask decides the message, whatever follows it.
  const Case cases[] = {
      {{}, ""},
      {{".", "*", "*.obj", "[a-z]*"}, ""},
      {{"   "}, "пустая маска"},
      {{"a/b"}, "маска \"a/b\" содержит разделитель пути"},
      {{"a\\b"}, "маска \"a\\\\b\" содержит разделитель пути"},
      {{" .. "}, "маска \"..\" недопустима"},
      {{" [abc "}, "некорректная маска \"[abc\": syntax error in pattern"},
      {{"ok", "[x", ""}, "некорректная маска \"[x\": syntax error in pattern"},
      {{"", "[x"}, "пустая маска"},
  };
  for (const auto& c : cases) {
    auto st = ValidateMasks(c.masks);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // valid result.
      EXPECT_TRUE(st.has_value()) << st.error().Text();
      continue;
    }
    ASSERT_FALSE(st.has_value()) << c.want;
    EXPECT_EQ(st.error().Text(), c.want);
  }
  auto bad = ValidateMasks({"[abc"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(IsError(bad.error(), kErrBadPattern));
}

TEST(MatchesAnyTest, DirAndExt) {
  EXPECT_TRUE(MatchesAnyDir("TRASH_old", DefaultExcludedDirs()));
  EXPECT_TRUE(MatchesAnyDir("_zandoric_quarantine", DefaultExcludedDirs()));
  // "TRASH_*" requires the underscore, so the bare word stays outside the defaults.
  EXPECT_FALSE(MatchesAnyDir("TRASH", DefaultExcludedDirs()));
  // Malformed entries never match but do not hide the others; patterns are not trimmed.
  EXPECT_TRUE(MatchesAnyDir("obj", {"[bad", "OBJ"}));
  // The leading space is a literal character of the pattern.
  EXPECT_FALSE(MatchesAnyDir("obj", {" obj"}));
  EXPECT_FALSE(MatchesAnyDir("obj", {}));

  // The blank entry must be skipped: the path "zip" below has an empty extension and still may not
  // match.
  const std::vector<std::string> exts = {" ZIP ", ".7z ", ""};
  EXPECT_TRUE(MatchesAnyExt("a.zip", exts));
  EXPECT_TRUE(MatchesAnyExt("dir.x/b.7Z", exts));
  EXPECT_FALSE(MatchesAnyExt("c.zip.bak", exts));
  EXPECT_FALSE(MatchesAnyExt("zip", exts));
  EXPECT_FALSE(MatchesAnyExt("a.zip/readme", exts));
}

TEST(CleanMaskListTest, SplitsTrimsAndDeduplicatesWithoutCase) {
  // Empty pieces come from ",," and " ; "; each duplicate differs from its first spelling only in
  // case.
  EXPECT_EQ(CleanMaskList({" *.obj; *.OBJ ,,*.pdb", "Отчёт*;ОТЧЁТ*", " ; "}),
            (std::vector<std::string>{"*.obj", "*.pdb", "Отчёт*"}));
}

}  // namespace
}  // namespace zandoric::fsops
