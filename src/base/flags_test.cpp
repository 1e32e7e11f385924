/*
 * Checks the flag parser from the outside: which words it consumes, its exact error texts and the
 * layout of the listing. ParserCases sends its rows through ParseWords, which builds a fresh
 * FlagSet for each call and folds the values and leftover words into one string, so no row sees
 * flags set by another. The other two tests build their own sets to check the given marks and the
 * usage text.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace zandoric {
namespace {

// A repeatable flag, as the programs build them.
class ListValue final : public FlagValue {
 public:
  Status Set(std::string_view text) override {
    // The parser appends this text to its own message, after the quoted value and the flag name.
    if (text.empty()) return std::unexpected(Error("пустой путь"));
    values.emplace_back(text);
    return Ok();
  }
  std::string String() const override {
    std::string out;
    // Set refuses empty texts, so out is empty only before the first element and can decide about
    // the separator. A new list yields "", which the set records as the default text.
    for (const auto& v : values) out += (out.empty() ? "" : ", ") + v;
    return out;
  }
  std::vector<std::string> values;
};

struct Parsed {
  std::string err;  // empty on success
  std::string out;  // "out=... level=... verify=... n=... list=... | rest"
};

Parsed ParseWords(const std::vector<std::string>& words) {
  FlagSet fs("archive");
  std::string* out = fs.String("out", "", "папка назначения");
  std::string* level = fs.String("level", "normal", "store|fast|normal|max");
  bool* verify = fs.Bool("verify", false, "проверить");
  int64_t* n = fs.Int("n", 0, "count");
  // The set keeps only a pointer to list, so list has to live until parsing is done.
  ListValue list;
  fs.Var(&list, "run", "run id");
  Parsed p;
  if (auto st = fs.Parse(words); !st) {
    // Returns before out is filled, so failing rows expect an empty out even if earlier flags were
    // already set.
    p.err = st.error().Text();
    return p;
  }
  p.out = fmt::format("out={} level={} verify={} n={} list={} |", *out, *level, *verify, *n, list.String());
  for (const auto& a : fs.Args()) p.out += " " + a;
  return p;
}

TEST(FlagsTest, ParserCases) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
    std::string out;
  };
  // An empty err means that the row must parse. A flag that was not given shows its default, such
  // as level=normal or n=0. The integer rows sit on the limits: 9223372036854775807 is accepted
  // and one more is out of range.
  const std::vector<Case> cases = {
      {{}, "", "out= level=normal verify=false n=0 list= |"},
      {{"-out", "d", "--level=max"}, "", "out=d level=max verify=false n=0 list= |"},
      {{"-out=a=b"}, "", "out=a=b level=normal verify=false n=0 list= |"},
      // A non-boolean takes the next word even when it starts with "-".
      {{"-out", "-verify"}, "", "out=-verify level=normal verify=false n=0 list= |"},
      // A boolean takes a value only after "=".
      {{"-verify", "false", "x"}, "", "out= level=normal verify=true n=0 list= | false x"},
      {{"-verify=false"}, "", "out= level=normal verify=false n=0 list= |"},
      {{"--verify=T"}, "", "out= level=normal verify=true n=0 list= |"},
      {{"-verify=yes"}, "invalid boolean value \"yes\" for -verify: parse error", ""},
      // Parsing stops at the first positional word, at "-" and after "--".
      {{"a", "-verify"}, "", "out= level=normal verify=false n=0 list= | a -verify"},
      {{"-", "-verify"}, "", "out= level=normal verify=false n=0 list= | - -verify"},
      {{"-verify", "--", "-n", "1"}, "", "out= level=normal verify=true n=0 list= | -n 1"},
      {{"---x"}, "bad flag syntax: ---x", ""},
      {{"-=x"}, "bad flag syntax: -=x", ""},
      {{"-x"}, "flag provided but not defined: -x", ""},
      {{"--nope=1"}, "flag provided but not defined: -nope", ""},
      {{"-out"}, "flag needs an argument: -out", ""},
      {{"-n", "-12"}, "", "out= level=normal verify=false n=-12 list= |"},
      {{"-n=+7"}, "", "out= level=normal verify=false n=7 list= |"},
      {{"-n", "9223372036854775807"}, "", "out= level=normal verify=false n=9223372036854775807 list= |"},
      {{"-n", "-9223372036854775808"}, "", "out= level=normal verify=false n=-9223372036854775808 list= |"},
      {{"-n", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -n: value out of range", ""},
      {{"-n", "0x10"}, "invalid value \"0x10\" for flag -n: parse error", ""},
      {{"-n", "1.5"}, "invalid value \"1.5\" for flag -n: parse error", ""},
      {{"-n", ""}, "invalid value \"\" for flag -n: parse error", ""},
      {{"-run", "a", "-run=b"}, "", "out= level=normal verify=false n=0 list=a, b |"},
      {{"-run", ""}, "invalid value \"\" for flag -run: пустой путь", ""},
      {{"-h"}, "flag: help requested", ""},
      {{"--help"}, "flag: help requested", ""},
      {{"-help=1"}, "flag: help requested", ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The brackets keep word borders and empty words visible in a failure message: {"-n", ""}
    // prints as [-n][].
    for (const auto& w : c.words) joined += "[" + w + "]";
    Parsed p = ParseWords(c.words);
    EXPECT_EQ(p.err, c.err) << joined;
    EXPECT_EQ(p.out, c.out) << joined;
  }
}

TEST(FlagsTest, GivenAndDefinedHelp) {
  FlagSet fs("storage-flags");
  bool* check = fs.Bool("check", true, "проверять");
  bool* copy = fs.Bool("copy", true, "копировать");
  bool* help = fs.Bool("help", false, "own help flag");
  ASSERT_TRUE(fs.Parse({"-copy=false", "-help"}));
  EXPECT_TRUE(*check);
  EXPECT_FALSE(*copy);
  EXPECT_TRUE(*help);  // a defined -help is an ordinary flag
  EXPECT_TRUE(fs.Given("copy"));
  // check is true through its default alone, and a default does not count as given.
  EXPECT_FALSE(fs.Given("check"));
}

TEST(FlagsTest, Listing) {
  FlagSet fs("archive");
  (void)fs.String("out", "", "папка назначения");
  (void)fs.String("level", "normal", "store|fast|normal|max");
  (void)fs.Bool("trash-keep", false, "оставить");
  (void)fs.Int("keep", 5, "сколько");
  (void)fs.Bool("x", true, "short");
  // Entries come in name order, not in the order of definition. out and trash-keep show no default
  // because "" and false are zero values. x stays on one line because "  -x" is just 4 characters
  // long and a boolean adds no type word.
  EXPECT_EQ(fs.Listing(),
            "Usage of archive:\n"
            "  -keep int\n    \tсколько (default 5)\n"
            "  -level string\n    \tstore|fast|normal|max (default \"normal\")\n"
            "  -out string\n    \tпапка назначения\n"
            "  -trash-keep\n    \tоставить\n"
            "  -x\tshort (default true)\n");
}

}  // namespace
}  // namespace zandoric
