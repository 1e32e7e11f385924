/*
 * Brings the catalogue's schema up to date from the embedded scripts. migrate and migrateTo share
 * ApplyUpTo, which first makes sure that schema_migrations exists and then hands the scripts one
 * by one, in name order, to applyMigration. That commits a script together with the row recording
 * its version, so a failure ends the loop with the earlier scripts kept, and a later call resumes
 * at the failed one. A script is known by its number alone, so two scripts must not share one.
 */
#include "store/internal/migrations.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/time.h"
#include "store/internal/codec.h"
#include "store/internal/db.h"

namespace zandoric::store {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// White space around a statement goes; a byte-order mark is not white space and stays,
// SQLite's tokenizer skips it.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The scripts in byte order of their names, ".sql" names only.
std::vector<const EmbeddedScript*> Scripts() {
  // The pointers refer to elements of the vector that EmbeddedMigrations returns by reference, so
  // no script is copied.
  std::vector<const EmbeddedScript*> out;
  for (const auto& s : EmbeddedMigrations()) {
    if (s.name.ends_with(".sql")) out.push_back(&s);
  }
  // Byte order is numeric order only while the numbers have equal width: "10_b.sql" sorts before
  // "2_a.sql".
  std::sort(out.begin(), out.end(), [](const EmbeddedScript* a, const EmbeddedScript* b) { return a->name < b->name; });
  return out;
}

Result<bool> IsApplied(Conn& c, int64_t version) {
  int64_t n = 0;
  Z_RETURN_IF_ERROR(
      c.QueryRow("SELECT COUNT(*) FROM schema_migrations WHERE version = ?", {version}, [&](const Row& r) -> Status {
        n = r.Int(0);
        return Ok();
      }));
  return n > 0;
}

// Must run before the first IsApplied, whose SELECT fails without the table.
Status EnsureTable(const Context& ctx, Db& db) {
  auto st = db.With(ctx, [](Conn& c) {
    return c.Exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        "version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)");
  });
  if (!st) return std::unexpected(Wrap("schema_migrations: ", st.error()));
  return Ok();
}

Status ApplyUpTo(const Context& ctx, Db& db, std::optional<int64_t> last) {
  Z_RETURN_IF_ERROR(EnsureTable(ctx, db));
  for (const EmbeddedScript* s : Scripts()) {
    if (last) {
      Z_ASSIGN_OR_RETURN(int64_t v, migrationVersion(s->name));
      // Skips rather than stops, because the scripts are ordered by name and not by number.
      if (v > *last) continue;
    }
    Z_RETURN_IF_ERROR(applyMigration(ctx, db, *s));
  }
  return Ok();
}

}  // namespace

std::vector<std::string_view> splitSQL(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t i = text.find(';');
    if (i == std::string_view::npos) break;
    out.push_back(text.substr(0, i));
    text.remove_prefix(i + 1);
  }
  out.push_back(text);
  return out;
}

// Reads an optional sign and then digits up to "_": "0001_init.sql" gives 1 and "-3_x.sql" gives
// -3, while "_x.sql" and "12.sql" fail.
Result<int64_t> migrationVersion(std::string_view name) {
  auto fail = [&](const char* why) {
    return std::unexpected(Wrap(fmt::format("migration name {}: ", Quote(name)), Error(why)));
  };
  size_t i = 0;
  bool neg = false;
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) {
    neg = name[i] == '-';
    ++i;
  }
  size_t digits = i;
  uint64_t v = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    v = v * 10 + static_cast<uint64_t>(name[i] - '0');
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return fail("value out of range");
    }
    ++i;
  }
  if (i == digits) return fail("expected integer");
  if (i >= name.size() || name[i] != '_') return fail("input does not match format");
  int64_t n = static_cast<int64_t>(v);
  return neg ? -n : n;
}

// The highest number in the set, or 0 when there are no scripts or only negative numbers.
Result<int64_t> LatestSchemaVersion() {
  int64_t latest = 0;
  for (const EmbeddedScript* s : Scripts()) {
    Z_ASSIGN_OR_RETURN(int64_t v, migrationVersion(s->name));
    latest = std::max(latest, v);
  }
  return latest;
}

Status migrate(const Context& ctx, Db& db) { return ApplyUpTo(ctx, db, std::nullopt); }

Status migrateTo(const Context& ctx, Db& db, int64_t version) { return ApplyUpTo(ctx, db, version); }

Status applyMigration(const Context& ctx, Db& db, const EmbeddedScript& script) {
  Z_ASSIGN_OR_RETURN(int64_t version, migrationVersion(script.name));
  // A cheap look first: an up-to-date catalogue opens without taking the write lock.
  Z_ASSIGN_OR_RETURN(bool applied, db.With(ctx, [&](Conn& c) { return IsApplied(c, version); }));
  if (applied) return Ok();

  Z_ASSIGN_OR_RETURN(Tx tx, db.Begin(ctx));
  Conn& c = tx.conn();
  // Another program may have applied it between the look and the write lock.
  auto again = IsApplied(c, version);
  if (!again) return std::unexpected(tx.Abort(again.error()));
  if (*again) return tx.Rollback();

  // A script "A; B;" followed by a line break gives three pieces, the last of them only white
  // space; such pieces are skipped.
  for (std::string_view piece : splitSQL(script.bytes)) {
    piece = TrimSpace(piece);
    if (piece.empty()) continue;
    if (auto st = c.Exec(piece); !st) {
      return std::unexpected(tx.Abort(Wrap(fmt::format("migration {}: ", script.name), st.error())));
    }
  }
  // Written in the same transaction as the statements, so the commit keeps both the changes and
  // their record, or neither.
  if (auto st =
          c.Exec("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)", {version, fmtTime(Time::Now())});
      !st) {
    return std::unexpected(tx.Abort(st.error()));
  }
  return tx.Commit();
}

}  // namespace zandoric::store
