/*
 * Checks the column codecs, the helpers that split and number migrations, and the set of embedded
 * migrations. The codec tests compare exact text, because that text is what the catalogue stores.
 * The migration tests tie file names, positions and the latest schema version together, so a gap
 * or a misplaced file shows up here.
 */
#include "store/internal/codec.h"

#include <gtest/gtest.h>

#include "store/internal/migrations.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

TEST(StoreCodec, TimeText) {
  struct Case {
    Time t;
    std::string text;
  };
  // Each row is checked both ways. A fraction of 120'000'000 nanoseconds is written as .12, and a
  // zero fraction loses its point as well.
  const Case cases[] = {
      {Time(), ""},
      {Time::FromUnix(1714557600, 120'000'000), "2024-05-01T10:00:00.12Z"},
      {Time::FromUnix(1714557600), "2024-05-01T10:00:00Z"},
      {Time::FromUnix(1714557600, 123456789), "2024-05-01T10:00:00.123456789Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmtTime(c.t), c.text);
    auto back = parseTime(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
  // Another zone reads as the same instant and writes back in UTC.
  auto z = parseTime("2024-05-01T13:00:00.5+03:00");
  ASSERT_TRUE(z);
  EXPECT_EQ(fmtTime(*z), "2024-05-01T10:00:00.5Z");
  // Both forms the scripts seed with read back.
  EXPECT_TRUE(parseTime("2025-03-07T09:05:00.000Z"));
  EXPECT_TRUE(parseTime("2025-03-07T09:05:00Z"));

  // Only the start of the message is compared, since the rest is the parser's own wording.
  auto bad = parseTime("yesterday");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("timestamp \"yesterday\": ")) << bad.error().Text();
}

TEST(StoreCodec, StringLists) {
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(*encodeJSON(List()), "null");
  // The list is present but empty, so it must not collapse into null as the absent one above does.
  EXPECT_EQ(*encodeJSON(List(std::vector<std::string>{})), "[]");
  EXPECT_EQ(*encodeJSON(std::vector<std::string>{"a<b>&c", "x\u2028y", "*.tmp"}),
            "[\"a\\u003cb\\u003e\\u0026c\",\"x\\u2028y\",\"*.tmp\"]");

  for (const char* absent : {"", "null"}) {
    auto r = decodeStrings(absent);
    ASSERT_TRUE(r) << absent;
    EXPECT_FALSE(r->has_value()) << absent;
  }
  auto list = decodeStrings("[\"a\",\"б\"]");
  ASSERT_TRUE(list && list->has_value());
  EXPECT_EQ(**list, (std::vector<std::string>{"a", "б"}));
  auto empty = decodeStrings("[]");
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_TRUE((*empty)->empty());

  // In turn: elements of the wrong type, an object, an array cut short, and a bare string.
  for (const char* bad : {"[1,2]", "{\"a\":1}", "[\"a\"", "\"a\""}) {
    auto r = decodeStrings(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Text().starts_with("string list " + std::string("\""))) << r.error().Text();
  }
  // The 20 characters run through the colon, which pins the quoted text and the separator before
  // the cause.
  EXPECT_EQ(decodeStrings("[1,2]").error().Text().substr(0, 20), "string list \"[1,2]\":");
}

TEST(StoreCodec, ExpectAffected) {
  EXPECT_TRUE(expectAffected(Result<int64_t>(1), "проект"));
  auto none = expectAffected(Result<int64_t>(0), "проект");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "проект не найдено");
  Error engine("disk I/O error");
  auto failed = expectAffected(Result<int64_t>(std::unexpected(engine)), "проект");
  ASSERT_FALSE(failed);
  // The engine's error must come back as it was, without the noun, so that callers can still
  // recognise it.
  EXPECT_TRUE(failed.error().SameAs(engine));
}

TEST(StoreMigrationNames, SplitSQL) {
  // A separator at the end leaves an empty last piece, so two semicolons give three pieces and
  // empty input gives one.
  EXPECT_EQ(splitSQL("A;B;"), (std::vector<std::string_view>{"A", "B", ""}));
  EXPECT_EQ(splitSQL(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(splitSQL("x"), (std::vector<std::string_view>{"x"}));
}

TEST(StoreMigrationNames, Version) {
  // The leading zeros do not make the number octal: 0012 is 12.
  EXPECT_EQ(*migrationVersion("0012_storage_copy_queue.sql"), 12);
  EXPECT_EQ(*migrationVersion("0001_init.sql"), 1);
  EXPECT_EQ(*migrationVersion("0038_pending_receives.sql"), 38);
  // These lack a number, use a hyphen where the underscore belongs, have nothing before the
  // underscore, or have no underscore at all.
  for (const char* bad : {"init.sql", "0012-storage.sql", "_x.sql", "0012"}) {
    auto r = migrationVersion(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Text().starts_with(fmt::format("migration name \"{}\": ", bad))) << r.error().Text();
  }
}

// The one place that names the schema version: adding a migration moves it, and every other
// test reads the number from LatestSchemaVersion().
TEST(StoreMigrationNames, LatestSchemaVersionTripwire) { EXPECT_EQ(*LatestSchemaVersion(), 38); }

TEST(StoreMigrationNames, EmbeddedByteForByte) {
  const auto& all = EmbeddedMigrations();
  // The count equals the highest version only if the numbers run from 1 without gaps or repeats;
  // the loop then checks that index i holds version i + 1.
  ASSERT_EQ(static_cast<int64_t>(all.size()), *LatestSchemaVersion());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(*migrationVersion(all[i].name), static_cast<int64_t>(i + 1)) << all[i].name;
  }
  EXPECT_EQ(all[2].name, "0003_archive_runs.sql");
  // The byte order mark at the start of this file must survive embedding. The literal is split
  // because the C of CREATE is a hex digit and would otherwise be read as part of the last escape.
  EXPECT_TRUE(
      all[2].bytes.starts_with("\xEF\xBB\xBF"
                               "CREATE"));
  // Compare with the files in the source tree when the test knows where it is.
  if (const char* src = std::getenv("ZANDORIC_SOURCE_DIR")) {
    for (const auto& s : all) {
      std::filesystem::path p = std::filesystem::path(src) / "src/store/migrations" / s.name;
      // Binary mode keeps line endings untranslated, which a byte-for-byte comparison needs.
      FILE* f = std::fopen(p.c_str(), "rb");
      ASSERT_NE(f, nullptr) << p;
      std::string bytes;
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      std::fclose(f);
      EXPECT_EQ(bytes, s.bytes) << s.name;
    }
  }
}

}  // namespace
}  // namespace zandoric::store
