/*
 * Exercises the policy document from file to loop options. The fixture writes text into a
 * temporary directory and loads it, and the tests compare the resulting fields or the start of the
 * error. Later tests carry a loaded policy on into Options and OverrideInterval, and the last one
 * checks the journal setting read from ui.json.
 */
#include "worker/policy.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/testutil.h"

namespace zandoric::worker {
namespace {

using namespace std::chrono_literals;

class PolicyTest : public ::testing::Test {
 protected:
  // Each call overwrites the same worker.json and reads it at once, so several results can be
  // collected in one expression.
  Result<Policy> Load(std::string_view text) {
    testutil::WriteFile(dir_ / "worker.json", text);
    return LoadPolicy(dir_ / "worker.json");
  }
  testutil::TempDir dir_;
};

TEST_F(PolicyTest, MissingAndEmptyObjectGiveTheDefaults) {
  // The list is built in full before the loop starts. The cases reach the defaults by different
  // ways: no file, no member, a null, an unknown member behind a byte-order mark, and a blank
  // interval.
  for (auto p : {LoadPolicy(dir_ / "none.json"), Load("{}"), Load("{\"enabled\": null}"),
                 Load("\xEF\xBB\xBF{\"comment\": \"x\"}"), Load("{\"interval\": \"  \"}")}) {
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_TRUE(p->Enabled);
    EXPECT_EQ(p->Interval, "15m0s");
    EXPECT_FALSE(p->Verify);
    EXPECT_TRUE(p->Projects.empty());
  }
}

TEST_F(PolicyTest, ReadsMembersWithoutLetterCase) {
  auto p = Load(R"({"Enabled": false, "INTERVAL": " 1h ", "verify": true,
                    "projects": [" A ", "", "B", "A", "   "]})");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_FALSE(p->Enabled);
  EXPECT_EQ(p->Interval, "1h");
  EXPECT_TRUE(p->Verify);
  // Blank entries vanish, but the second "A" stays: duplicates are not merged.
  EXPECT_EQ(p->Projects, (std::vector<std::string>{"A", "B", "A"}));
}

TEST_F(PolicyTest, RefusesBadDocumentsAndIntervals) {
  struct Case {
    const char* text;
    const char* error;  // prefix of the error
  };
  // The prefix tells the two kinds of failure apart. A readable interval with a bad value is
  // quoted after trimming, so " 0 " shows as "0", while wrong types, trailing text and broken JSON
  // get the general prefix. A disabled policy with interval "x" is refused as well.
  const Case cases[] = {
      {R"({"interval": "0s"})", "worker: policy interval \"0s\" must be positive"},
      {R"({"interval": " 0 "})", "worker: policy interval \"0\" must be positive"},
      {R"({"interval": "-5m"})", "worker: policy interval \"-5m\" must be positive"},
      {R"({"interval": "1d"})", "worker: policy interval \"1d\": time: unknown unit"},
      {R"({"interval": "15"})", "worker: policy interval \"15\": time: missing unit"},
      {R"({"interval": "15 m"})", "worker: policy interval \"15 m\": time:"},
      {R"({"enabled": false, "interval": "x"})", "worker: policy interval \"x\": "},
      {R"({"interval": 900})", "worker: policy: "},
      {R"({"enabled": "yes"})", "worker: policy: "},
      {R"({"projects": "A"})", "worker: policy: "},
      {R"({"projects": [1]})", "worker: policy: "},
      {R"([])", "worker: policy: "},
      {R"({} {})", "worker: policy: "},
      {R"({"interval": "1h")", "worker: policy: "},
      {"", "worker: policy: "},
  };
  for (const auto& c : cases) {
    auto p = Load(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_TRUE(p.error().Text().starts_with(c.error)) << c.text << " -> " << p.error().Text();
  }
}

TEST_F(PolicyTest, FoldersAndLargeFilesAreReadFailures) {
  // A folder in the file's place is neither missing nor a bad document, so its error must come
  // back without the policy prefix.
  std::filesystem::create_directory(dir_ / "worker.json");
  auto p = LoadPolicy(dir_ / "worker.json");
  ASSERT_FALSE(p);
  EXPECT_FALSE(p.error().Text().starts_with("worker: policy")) << p.error().Text();

  // 2 << 20 is 2 MiB of filler, twice the cap, so the size check must answer although the JSON
  // itself is well formed.
  testutil::WriteFile(dir_ / "big.json", "{\"x\": \"" + std::string(2 << 20, 'a') + "\"}");
  p = LoadPolicy(dir_ / "big.json");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "worker: policy: file larger than 1 MiB");
}

TEST_F(PolicyTest, OptionsCarryTheIntervalAndProjects) {
  auto p = Load(R"({"interval": "1h", "verify": true, "projects": ["A"]})");
  ASSERT_TRUE(p);
  auto o = p->Options(std::nullopt);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Interval, 1h);
  EXPECT_EQ(o->Projects, std::vector<std::string>{"A"});
  EXPECT_TRUE(o->ProjectRef.empty());
  EXPECT_TRUE(o->Verify);

  // Setting the field directly bypasses LoadPolicy's checks and reaches those in Options. Their
  // messages differ from the loader's: the non-positive one does not quote the value, and the
  // parse error comes back without a prefix.
  Policy bad = DefaultPolicy();
  bad.Interval = "-1s";
  EXPECT_EQ(bad.Options(std::nullopt).error().Text(), "worker: policy interval must be positive");
  bad.Interval = "x";
  EXPECT_EQ(bad.Options(std::nullopt).error().Text(), "time: invalid duration \"x\"");
}

TEST_F(PolicyTest, OnlyAPositiveFlagReplacesThePolicysInterval) {
  auto p = Load(R"({"interval": "1h"})");
  ASSERT_TRUE(p);
  struct Case {
    Duration flag;
    Duration want;
  };
  for (const Case& c : {Case{5min, 5min}, Case{Duration(0), 1h}, Case{-5min, 1h}}) {
    // Fresh options for each case, so a replaced interval does not carry over into the next.
    auto o = p->Options(std::nullopt);
    ASSERT_TRUE(o);
    OverrideInterval(*o, c.flag);
    EXPECT_EQ(o->Interval, c.want);
  }
}

TEST_F(PolicyTest, JournalDaysFollowsTheDesktopSetting) {
  struct Case {
    const char* ui;  // nullptr: no file
    int days;
  };
  // Both ends of the range, 10 and 60, are accepted; 9 and 61 fall back to 30, as do a quoted
  // number and a document with trailing text.
  const Case cases[] = {{nullptr, 30},
                        {R"({"journal_days": 60})", 60},
                        {R"({"journal_days": 10})", 10},
                        {R"({"journal_days": 9})", 30},
                        {R"({"journal_days": 61})", 30},
                        {R"({"journal_days": "45"})", 30},
                        {R"({"journal_days": 45} x)", 30},
                        {"\xEF\xBB\xBF{\"Journal_Days\": 45}", 45}};
  for (const auto& c : cases) {
    // Clears the previous case's file, so the nullptr case really finds none; removing a file that
    // does not exist is no error.
    std::filesystem::remove(dir_ / "ui.json");
    if (c.ui) testutil::WriteFile(dir_ / "ui.json", c.ui);
    EXPECT_EQ(JournalDays(dir_.path()), c.days) << (c.ui ? c.ui : "none");
  }
}

}  // namespace
}  // namespace zandoric::worker
