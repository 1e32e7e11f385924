// Window sessions: saved sets of open project windows, and the start-up session's id.

#include <fmt/format.h>

#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/internal/query_util.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

// Used by EffectiveLimit when a caller passes zero or a negative limit.
constexpr int64_t kDefaultSessionLimit = 20;
constexpr std::string_view kStartupKey = "last_startup_session";
// Newest first; the rowid breaks ties between sessions saved within one time text.
constexpr std::string_view kNewestFirst = "ORDER BY created_at DESC, rowid DESC";

// Reads columns by position, so each SELECT passed to QuerySessions must list id, label,
// created_at, pinned in that order. The time conversion can fail, and its error is returned in
// place of a half-filled session.
Result<domain::Session> ScanSession(const Row& r) {
  domain::Session s;
  s.id = r.Text(0);
  s.label = r.Text(1);
  Z_ASSIGN_OR_RETURN(s.created_at, r.Time(2));
  s.pinned = r.Bool(3);
  return s;
}

// Shared by the lookups that return whole sessions. Rows are appended in the order the SQL yields
// them, so any ordering has to be in the statement itself.
Result<std::vector<domain::Session>> QuerySessions(Conn& c, std::string_view sql, const Params& p) {
  std::vector<domain::Session> out;
  Z_RETURN_IF_ERROR(c.Query(sql, p, [&](const Row& r) -> Status {
    Z_ASSIGN_OR_RETURN(auto s, ScanSession(r));
    out.push_back(std::move(s));
    return Ok();
  }));
  return out;
}

// Keeps non-positive limits out of the SQL, since SQLite reads a negative LIMIT as no limit at all
// and LIMIT 0 as no rows. For example, 0 and -5 both become 20, while 7 stays 7.
int64_t EffectiveLimit(int64_t limit) { return limit <= 0 ? kDefaultSessionLimit : limit; }

// Takes an open connection so it can run alone or inside the read transaction of
// SessionWithProjects. An unknown id gives nullopt, not an error.
Result<std::optional<domain::Session>> sessionByIDIn(Conn& c, const std::string& id) {
  Z_ASSIGN_OR_RETURN(auto list,
                     QuerySessions(c, "SELECT id, label, created_at, pinned FROM sessions WHERE id = ?", {id}));
  if (list.empty()) return std::nullopt;
  return list.front();
}

// Windows come back by sort_order, with rowid settling equal values so that the order is stable.
// The column positions read below must follow the SELECT list.
Result<std::vector<domain::SessionWindow>> sessionWindowsIn(Conn& c, const std::string& session_id) {
  std::vector<domain::SessionWindow> out;
  Z_RETURN_IF_ERROR(
      c.Query("SELECT session_id, project_id, sort_order, \"left\", \"top\", \"right\", \"bottom\", tabs, active_tab "
              "FROM session_windows WHERE session_id = ? ORDER BY sort_order, rowid",
              {session_id}, [&](const Row& r) -> Status {
                domain::SessionWindow w;
                w.session_id = r.Text(0);
                w.project_id = r.Text(1);
                w.sort_order = r.Int(2);
                w.bounds = {static_cast<int32_t>(r.Int(3)), static_cast<int32_t>(r.Int(4)),
                            static_cast<int32_t>(r.Int(5)), static_cast<int32_t>(r.Int(6))};
                const std::string tabs = r.Text(7);
                // Empty text stands for no tabs and never reaches decodeStrings; other text must
                // decode, or the callback returns the error.
                if (tabs.empty()) {
                  w.tabs = domain::StringList{};
                } else {
                  Z_ASSIGN_OR_RETURN(w.tabs, decodeStrings(tabs));
                }
                w.active_tab = r.Int(8);
                out.push_back(std::move(w));
                return Ok();
              }));
  return out;
}

Result<std::string> lastStartupSessionIn(Conn& c) {
  // Stays empty unless the row callback runs; callers take an empty string to mean that no
  // start-up session is recorded.
  std::string value;
  Z_RETURN_IF_ERROR(c.QueryRow("SELECT value FROM app_state WHERE key = ?", {kStartupKey}, [&](const Row& r) -> Status {
    value = r.Text(0);
    return Ok();
  }));
  return value;
}

}  // namespace

// Writes the session and its windows in one transaction. Each window is stored under its own
// session_id, not under s.id, so the caller must set the two alike or the windows won't be found
// with this session.
Status Store::SaveSession(const Context& ctx, const domain::Session& s,
                          const std::vector<domain::SessionWindow>& windows) {
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    Z_RETURN_IF_ERROR(c.Exec("INSERT INTO sessions (id, label, created_at, pinned) VALUES (?, ?, ?, ?)",
                             {s.id, s.label, s.created_at, s.pinned}));
    for (const auto& w : windows) {
      Z_ASSIGN_OR_RETURN(std::string tabs, encodeJSON(w.tabs));
      Z_RETURN_IF_ERROR(
          c.Exec("INSERT INTO session_windows (session_id, project_id, sort_order, \"left\", \"top\", \"right\", "
                 "\"bottom\", tabs, active_tab) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {w.session_id, w.project_id, w.sort_order, w.bounds.left, w.bounds.top, w.bounds.right,
                  w.bounds.bottom, tabs, w.active_tab}));
    }
    return Ok();
  });
}

Result<std::vector<domain::Session>> Store::ListSessions(const Context& ctx, int64_t limit) {
  return db_->With(ctx, [&](Conn& c) {
    return QuerySessions(c, fmt::format("SELECT id, label, created_at, pinned FROM sessions {} LIMIT ?", kNewestFirst),
                         {EffectiveLimit(limit)});
  });
}

// The limit applies to unpinned sessions only, and pinned ones are added on top. The inner
// ordering picks which unpinned rows count as newest; the outer one sorts the merged result. With
// limit 2 and A, B (pinned), C, D, E (pinned) from newest to oldest, the result is A, B, C, E.
Result<std::vector<domain::Session>> Store::ListSessionsWithPinned(const Context& ctx, int64_t limit) {
  return db_->With(ctx, [&](Conn& c) {
    return QuerySessions(c,
                         fmt::format("SELECT id, label, created_at, pinned FROM sessions WHERE pinned <> 0 "
                                     "OR rowid IN (SELECT rowid FROM sessions WHERE pinned = 0 {0} LIMIT ?) {0}",
                                     kNewestFirst),
                         {EffectiveLimit(limit)});
  });
}

Result<std::optional<domain::Session>> Store::SessionByID(const Context& ctx, const std::string& id) {
  return db_->With(ctx, [&](Conn& c) { return sessionByIDIn(c, id); });
}

// Goes by creation time alone, so a pinned session gets no preference.
Result<std::optional<domain::Session>> Store::LatestSession(const Context& ctx) {
  Z_ASSIGN_OR_RETURN(auto list, ListSessions(ctx, 1));
  if (list.empty()) return std::nullopt;
  return list.front();
}

Result<std::vector<domain::SessionWindow>> Store::SessionWindows(const Context& ctx, const std::string& session_id) {
  return db_->With(ctx, [&](Conn& c) { return sessionWindowsIn(c, session_id); });
}

Result<StoredSession> Store::SessionWithProjects(const Context& ctx, const std::string& id,
                                                 std::string_view machine_id) {
  // One read transaction covers all four lookups, so the session, windows, start-up id and
  // projects describe the same state of the database.
  return db_->InReadTx(ctx, [&](Conn& c) -> Result<StoredSession> {
    StoredSession out;
    Z_ASSIGN_OR_RETURN(out.session, sessionByIDIn(c, id));
    // An unknown id is a successful result with session unset and the rest left at defaults, so
    // callers must check session first.
    if (!out.session) return out;
    Z_ASSIGN_OR_RETURN(out.windows, sessionWindowsIn(c, out.session->id));
    Z_ASSIGN_OR_RETURN(out.startup, lastStartupSessionIn(c));
    std::vector<std::string> ids;
    ids.reserve(out.windows.size());
    for (const auto& w : out.windows) ids.push_back(w.project_id);
    Z_ASSIGN_OR_RETURN(out.projects, projectsByIDIn(c, ids, machine_id));
    return out;
  });
}

// Applies the bounds to the project's window in the newest session and also in the recorded
// start-up session. A session without a window for that project matches no row and stays
// unchanged.
Status Store::UpdateLatestSessionWindowBounds(const Context& ctx, const std::string& project_id,
                                              const domain::Bounds& bounds) {
  Z_ASSIGN_OR_RETURN(auto latest, LatestSession(ctx));
  if (!latest) return Ok();
  Z_ASSIGN_OR_RETURN(std::string startup, LastStartupSession(ctx));
  std::vector<std::string> targets{latest->id};
  // When both ids name the same session, it is updated once.
  if (!startup.empty() && startup != latest->id) targets.push_back(startup);
  for (const auto& id : targets) {
    Z_RETURN_IF_ERROR(db_->With(ctx, [&](Conn& c) {
      return c.Exec(
          "UPDATE session_windows SET \"left\" = ?, \"top\" = ?, \"right\" = ?, \"bottom\" = ? "
          "WHERE session_id = ? AND project_id = ?",
          {bounds.left, bounds.top, bounds.right, bounds.bottom, id, project_id});
    }));
  }
  return Ok();
}

Status Store::RenameSession(const Context& ctx, const std::string& id, const std::string& label) {
  return db_->With(ctx, [&](Conn& c) { return c.Exec("UPDATE sessions SET label = ? WHERE id = ?", {label, id}); });
}

Status Store::SetSessionPinned(const Context& ctx, const std::string& id, bool pinned) {
  return db_->With(ctx, [&](Conn& c) { return c.Exec("UPDATE sessions SET pinned = ? WHERE id = ?", {pinned, id}); });
}

Status Store::DeleteSession(const Context& ctx, const std::string& id) {
  return db_->With(ctx, [&](Conn& c) { return c.Exec("DELETE FROM sessions WHERE id = ?", {id}); });
}

// Deletes older unpinned sessions beyond the newest keep. Pinned ones are neither counted nor
// dropped. With keep 2, protected_id D and unpinned A, B, C, D from newest to oldest, A and B fill
// the quota, C is deleted and D survives as a third.
Status Store::TrimSessions(const Context& ctx, int64_t keep, const std::string& protected_id) {
  // Zero or less turns trimming off; it does not mean delete everything.
  if (keep <= 0) return Ok();
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    struct SessionRef {
      std::string id;
      bool pinned;
    };
    // The ids are gathered first, so the deletes run only after the query has finished reading the
    // table.
    std::vector<SessionRef> refs;
    Z_RETURN_IF_ERROR(
        c.Query(fmt::format("SELECT id, pinned FROM sessions {}", kNewestFirst), {}, [&](const Row& r) -> Status {
          refs.push_back({r.Text(0), r.Bool(1)});
          return Ok();
        }));
    int64_t counted = 0;
    std::vector<std::string> drop;
    for (const auto& s : refs) {
      if (s.pinned) continue;
      const bool is_protected = !protected_id.empty() && s.id == protected_id;
      // A protected session among the newest still uses up a place; protection matters only once
      // the quota is full.
      if (counted < keep) {
        ++counted;
      } else if (!is_protected) {
        drop.push_back(s.id);
      }
    }
    for (const auto& id : drop) Z_RETURN_IF_ERROR(c.Exec("DELETE FROM sessions WHERE id = ?", {id}));
    return Ok();
  });
}

Status Store::SetLastStartupSession(const Context& ctx, const std::string& id) {
  return db_->With(ctx, [&](Conn& c) {
    // An empty id clears the record by removing its row, so no empty value is stored through this
    // path.
    if (id.empty()) return c.Exec("DELETE FROM app_state WHERE key = ?", {kStartupKey});
    return c.Exec("INSERT OR REPLACE INTO app_state (key, value) VALUES (?, ?)", {kStartupKey, id});
  });
}

Result<std::string> Store::LastStartupSession(const Context& ctx) {
  return db_->With(ctx, [&](Conn& c) { return lastStartupSessionIn(c); });
}

}  // namespace zandoric::store
