/*
 * Saves and reads the window state a project has on one machine, one row of project_windows for
 * each pair. A save first turns the state's lists, views and close time into texts, and only then
 * goes to the database. The same texts serve to compare a state with its stored row, so equal
 * states must encode to equal bytes. Reading takes the opposite path, but a column that does not
 * decode falls back to its default and does not fail the call.
 */
#include "base/json.h"
#include "base/log.h"
#include "base/unicode.h"
#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

using Views = std::optional<std::vector<domain::WindowView>>;
using PathViews = std::map<std::string, domain::WindowView>;

// Keeps two states apart: no views at all is stored as null, an empty list as []. decodeViews
// gives both back as they were.
Result<std::string> encodeViews(const Views& views) {
  if (!views) return encodeJSON(Json(nullptr));
  Json a = Json::array();
  for (const domain::WindowView& v : *views) a.push_back(domain::ToJson(v));
  return encodeJSON(a);
}

// Keys in ascending byte order, as std::map keeps them; no remembered view is null.
Result<std::string> encodePathViews(const PathViews& views) {
  // An empty map is stored as null, not {}. decodePathViews reads either one as an empty map, so
  // nothing is lost.
  if (views.empty()) return encodeJSON(Json(nullptr));
  Json o = Json::object();
  for (const auto& [path, v] : views) o[path] = domain::ToJson(v);
  return encodeJSON(o);
}

// Blank text and null both mean no views. One element that does not convert fails the whole list,
// so a caller never gets a shortened one whose positions have shifted.
Result<Views> decodeViews(const std::string& text) {
  if (TrimSpace(text).empty()) return std::nullopt;
  Z_ASSIGN_OR_RETURN(Json j, JsonParse(text));
  if (j.is_null()) return std::nullopt;
  if (!j.is_array()) return std::unexpected(Errorf("json: cannot read {} as window views", j.type_name()));
  std::vector<domain::WindowView> out;
  out.reserve(j.size());
  for (const Json& e : j) {
    Z_ASSIGN_OR_RETURN(domain::WindowView v, domain::FromJson<domain::WindowView>(e));
    out.push_back(std::move(v));
  }
  return out;
}

// An empty map stands for blank text and for null alike, since path views have no separate absent
// form. As in decodeViews, one bad entry fails the whole column.
Result<PathViews> decodePathViews(const std::string& text) {
  PathViews out;
  if (TrimSpace(text).empty()) return out;
  Z_ASSIGN_OR_RETURN(Json j, JsonParse(text));
  if (j.is_null()) return out;
  if (!j.is_object()) {
    return std::unexpected(Errorf("json: cannot read {} as path views", j.type_name()));
  }
  for (const auto& [path, e] : j.items()) {
    Z_ASSIGN_OR_RETURN(domain::WindowView v, domain::FromJson<domain::WindowView>(e));
    out.insert_or_assign(path, std::move(v));
  }
  return out;
}

// The stored texts of one window state's row.
struct EncodedWindow {
  std::string tabs, views, path_views, closed;
};

// Both writing and comparing go through here, which keeps their texts alike. A state that is still
// open gets an empty closed text, not NULL.
Result<EncodedWindow> encodeWindow(const domain::WindowState& s) {
  EncodedWindow e;
  Z_ASSIGN_OR_RETURN(e.tabs, encodeJSON(s.tabs));
  Z_ASSIGN_OR_RETURN(e.views, encodeViews(s.views));
  Z_ASSIGN_OR_RETURN(e.path_views, encodePathViews(s.path_views));
  e.closed = s.closed_at ? fmtTime(*s.closed_at) : std::string();
  return e;
}

// Inserts the row or, when the project and machine already have one, replaces its other ten
// columns. The values are bound by position, so they must stay in the order of the column list. A
// new column has to be added to the list, the placeholders, the update part and the values, and
// also to the comparison in windowStoredIn.
Status upsertWindow(Conn& c, const domain::WindowState& s, const EncodedWindow& e) {
  return c.Exec(
      "INSERT INTO project_windows (project_id, machine_id, \"left\", \"top\", \"right\", "
      "\"bottom\", tabs, active_tab, views, path_views, restore_on_start, closed_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (project_id, machine_id) DO UPDATE SET \"left\" = excluded.\"left\", "
      "\"top\" = excluded.\"top\", \"right\" = excluded.\"right\", "
      "\"bottom\" = excluded.\"bottom\", tabs = excluded.tabs, "
      "active_tab = excluded.active_tab, views = excluded.views, "
      "path_views = excluded.path_views, restore_on_start = excluded.restore_on_start, "
      "closed_at = excluded.closed_at",
      {s.project_id, s.machine_id, s.bounds.left, s.bounds.top, s.bounds.right, s.bounds.bottom, e.tabs, s.active_tab,
       e.views, e.path_views, s.restore_on_start, e.closed});
}

}  // namespace

// Writes without looking first, so even an unchanged state costs a write. A project that does not
// exist comes back as the database's foreign key error; SaveProjectWindowState reports it as
// kNoProject.
Status Store::SaveWindowState(const Context& ctx, const domain::WindowState& s) {
  Z_ASSIGN_OR_RETURN(EncodedWindow e, encodeWindow(s));
  return db_->With(ctx, [&](Conn& c) { return upsertWindow(c, s, e); });
}

namespace {

// Whether the project exists (found) and its row on the state's machine holds exactly these
// values (the outcome).
Result<bool> windowStoredIn(Conn& c, const domain::WindowState& s, const EncodedWindow& e, bool& found) {
  // Stays false when the query returns no row, that is, when the project is missing.
  bool same = false;
  Z_ASSIGN_OR_RETURN(
      found, c.QueryRow("SELECT w.project_id IS NOT NULL AND w.\"left\" IS ? AND w.\"top\" IS ? AND w.\"right\" IS ? "
                        "AND w.\"bottom\" IS ? AND w.tabs IS ? AND w.active_tab IS ? AND w.views IS ? "
                        "AND w.path_views IS ? AND w.restore_on_start IS ? AND w.closed_at IS ? "
                        "FROM projects p LEFT JOIN project_windows w ON w.project_id = p.id AND w.machine_id = ? "
                        "WHERE p.id = ?",
                        {s.bounds.left, s.bounds.top, s.bounds.right, s.bounds.bottom, e.tabs, s.active_tab, e.views,
                         e.path_views, s.restore_on_start, e.closed, s.machine_id, s.project_id},
                        [&](const Row& r) -> Status {
                          same = r.Bool(0);
                          return Ok();
                        }));
  return found && same;
}

}  // namespace

Result<Store::WindowSave> Store::SaveProjectWindowState(const Context& ctx, const domain::WindowState& s) {
  Z_ASSIGN_OR_RETURN(EncodedWindow e, encodeWindow(s));
  bool found = false;
  Z_ASSIGN_OR_RETURN(bool same, db_->With(ctx, [&](Conn& c) { return windowStoredIn(c, s, e, found); }));
  // Must come before the test of same, which is false both for a missing project and for a row
  // that is missing or different.
  if (!found) return WindowSave::kNoProject;
  if (same) return WindowSave::kUnchanged;
  // Another writer may change the row between the reading and this write; the write then
  // lands after it, as an unconditional save would.
  Z_RETURN_IF_ERROR(db_->With(ctx, [&](Conn& c) { return upsertWindow(c, s, e); }));
  return WindowSave::kWritten;
}

// Answers in the order of the states given, one value for each. A missing project and a missing
// row both give false.
Result<std::vector<bool>> Store::WindowStatesStored(const Context& ctx,
                                                    const std::vector<domain::WindowState>& states) {
  if (states.empty()) return std::vector<bool>();
  std::vector<EncodedWindow> encoded;
  encoded.reserve(states.size());
  // Encodes everything before the transaction opens, so it is held only for the queries, and a
  // state that cannot be encoded ends the call before any of them.
  for (const auto& s : states) {
    Z_ASSIGN_OR_RETURN(EncodedWindow e, encodeWindow(s));
    encoded.push_back(std::move(e));
  }
  // One transaction covers all the queries, so the answers belong to the same moment even if
  // another writer is active.
  return db_->InReadTx(ctx, [&](Conn& c) -> Result<std::vector<bool>> {
    std::vector<bool> out;
    out.reserve(states.size());
    for (size_t i = 0; i < states.size(); ++i) {
      bool found = false;
      Z_ASSIGN_OR_RETURN(bool same, windowStoredIn(c, states[i], encoded[i], found));
      out.push_back(same);
    }
    return out;
  });
}

Result<std::optional<domain::WindowState>> Store::WindowState(const Context& ctx, std::string_view project_id,
                                                              std::string_view machine_id) {
  domain::WindowState out;
  std::string tabs, views, path_views, closed;
  Z_ASSIGN_OR_RETURN(bool found, db_->With(ctx, [&](Conn& c) {
    // COALESCE turns a NULL closed_at into the empty text, so both read as not closed.
    return c.QueryRow(
        "SELECT project_id, machine_id, \"left\", \"top\", \"right\", \"bottom\", tabs, "
        "active_tab, views, path_views, restore_on_start, COALESCE(closed_at, '') "
        "FROM project_windows WHERE project_id = ? AND machine_id = ?",
        {project_id, machine_id}, [&](const Row& r) -> Status {
          out.project_id = r.Text(0);
          out.machine_id = r.Text(1);
          out.bounds = {static_cast<int32_t>(r.Int(2)), static_cast<int32_t>(r.Int(3)), static_cast<int32_t>(r.Int(4)),
                        static_cast<int32_t>(r.Int(5))};
          tabs = r.Text(6);
          out.active_tab = r.Int(7);
          views = r.Text(8);
          path_views = r.Text(9);
          out.restore_on_start = r.Bool(10);
          closed = r.Text(11);
          return Ok();
        });
  }));
  if (!found) return std::nullopt;
  // The row may come from a restored backup of any machine: a part that does not parse is
  // left at its default, so that the window still opens, and said once in the log.
  std::vector<std::string> dropped;
  std::vector<Error> errs;
  // Each column is decoded on its own, so one bad column does not cost the others. On failure the
  // target is not touched and keeps the value it had in a fresh WindowState.
  auto keep = [&](auto decoded, auto& into, const char* column) {
    if (decoded) {
      into = std::move(*decoded);
    } else {
      dropped.emplace_back(column);
      errs.push_back(decoded.error());
    }
  };
  keep(decodeStrings(tabs), out.tabs, "tabs");
  keep(decodeViews(views), out.views, "views");
  keep(decodePathViews(path_views), out.path_views, "path_views");
  if (!closed.empty()) {
    auto t = parseTime(closed);
    if (t) {
      out.closed_at = *t;
    } else {
      dropped.emplace_back("closed_at");
      errs.push_back(t.error());
    }
  }
  if (!dropped.empty()) {
    std::string names;
    // Joins the column names with commas and no spaces, for example tabs,closed_at. errs is filled
    // together with dropped, so it holds at least one error here.
    for (const std::string& d : dropped) names += (names.empty() ? "" : ",") + d;
    DefaultLogger().Warn("saved window state does not parse; defaults used",
                         {Attr("project", out.project_id), Attr("machine", out.machine_id), Attr("dropped", names),
                          Attr("error", *Join(errs))});
  }
  return out;
}

}  // namespace zandoric::store
