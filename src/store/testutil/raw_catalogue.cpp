/*
 * Builds catalogue files straight through Db and the migration scripts, without a Store, and turns
 * query results into text lines for comparison.
 */
#include "store/testutil/raw_catalogue.h"

namespace zandoric::store::testlib {

void BuildAt(const std::filesystem::path& path, int64_t version, std::string_view seed) {
  auto ctx = Context::Background();
  auto db = Db::Open(path);
  ASSERT_TRUE(db) << db.error().Text();
  auto st = (*db)->With(ctx, [](Conn& c) -> Status {
    // SQLite keeps foreign_keys per connection and ignores a change to it inside a transaction, so
    // it is set on its own before the scripts and the seed.
    Z_RETURN_IF_ERROR(c.Exec("PRAGMA foreign_keys = ON"));
    return c.Exec("PRAGMA journal_mode = WAL");
  });
  ASSERT_TRUE(st) << st.error().Text();
  st = migrateTo(ctx, **db, version);
  ASSERT_TRUE(st) << st.error().Text();
  for (std::string_view piece : splitSQL(seed)) {
    // Splitting can leave a blank piece, such as the line break after the last ";".
    if (piece.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
    st = (*db)->With(ctx, [&](Conn& c) { return c.Exec(piece); });
    ASSERT_TRUE(st) << st.error().Text() << "\n" << piece;
  }
  ASSERT_TRUE((*db)->Close());
}

std::vector<std::string> Rows(Db& db, std::string_view sql, const Params& p) {
  std::vector<std::string> out;
  auto st = db.With(Context::Background(), [&](Conn& c) {
    return c.Query(sql, p, [&](const Row& r) -> Status {
      std::string line;
      for (int i = 0; i < r.Columns(); ++i) {
        if (i > 0) line += '|';
        line += r.IsNull(i) ? std::string("NULL") : r.Text(i);
      }
      out.push_back(std::move(line));
      return Ok();
    });
  });
  EXPECT_TRUE(st) << st.error().Text() << "\n" << sql;
  return out;
}

std::string One(Db& db, std::string_view sql, const Params& p) {
  auto rows = Rows(db, sql, p);
  EXPECT_EQ(rows.size(), 1u) << sql;
  // Without a row the check above fails but the function goes on, so rows[0] must not be read.
  return rows.empty() ? std::string() : rows[0];
}
}  // namespace zandoric::store::testlib
