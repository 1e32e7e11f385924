// The board: binders, the pages inside them and the groups of projects on the pages.
//
// The structural changes (deleting a binder or a page, moving a page, placing a project)
// read what they decide on inside their own BEGIN IMMEDIATE transaction. Two programs that
// delete at the same moment are thus serialised by the catalogue's write lock, and the second
// one sees the first one's result: it can neither remove the last binder or page nor move
// rows onto an heir that no longer exists.

#include <fmt/format.h>

#include "base/unicode.h"
#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/internal/page_names.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

// The page a project goes to when neither a group nor a page is named. It can be deleted like
// other pages, so SetProjectPinboard still checks that it exists.
constexpr std::string_view kDefaultPintable = "pintable-default";

// The order of these columns is a contract: ScanBinder reads them by position and AddBinder binds
// its values in the same order. A column added here needs a change in both.
constexpr std::string_view kBinderColumns = "id, name, comment, sort_order, created_at, updated_at";
// The parent id in second place shifts the rest by one against the binders: sort_order is column 4
// here and column 3 there. The pinboard list has the same layout.
constexpr std::string_view kPintableColumns = "id, binder_id, name, comment, sort_order, created_at, updated_at";
constexpr std::string_view kPinboardColumns = "id, pintable_id, name, comment, sort_order, created_at, updated_at";

// Only the two time columns can fail to decode; such a failure is returned in place of the binder.
Result<domain::Binder> ScanBinder(const Row& r) {
  domain::Binder b;
  b.id = r.Text(0);
  b.name = r.Text(1);
  b.comment = r.Text(2);
  b.sort_order = r.Int(3);
  Z_ASSIGN_OR_RETURN(b.created_at, r.Time(4));
  Z_ASSIGN_OR_RETURN(b.updated_at, r.Time(5));
  return b;
}

// Also reads the rows of Store::Pintables, which spells out its own column list, so that list has
// to keep this order too.
Result<domain::Pintable> ScanPintable(const Row& r) {
  domain::Pintable p;
  p.id = r.Text(0);
  p.binder_id = r.Text(1);
  p.name = r.Text(2);
  p.comment = r.Text(3);
  p.sort_order = r.Int(4);
  Z_ASSIGN_OR_RETURN(p.created_at, r.Time(5));
  Z_ASSIGN_OR_RETURN(p.updated_at, r.Time(6));
  return p;
}

Result<domain::Pinboard> ScanPinboard(const Row& r) {
  domain::Pinboard g;
  g.id = r.Text(0);
  g.pintable_id = r.Text(1);
  g.name = r.Text(2);
  g.comment = r.Text(3);
  g.sort_order = r.Int(4);
  Z_ASSIGN_OR_RETURN(g.created_at, r.Time(5));
  Z_ASSIGN_OR_RETURN(g.updated_at, r.Time(6));
  return g;
}

// Collects the scanned rows in the order the query delivers them. If the query reports an error,
// the rows gathered so far are dropped, so a caller never gets a partial list.
template <class R, class Scan>
Result<std::vector<R>> QueryList(Conn& c, std::string_view sql, const Params& p, Scan scan) {
  std::vector<R> out;
  Z_RETURN_IF_ERROR(c.Query(sql, p, [&](const Row& r) -> Status {
    Z_ASSIGN_OR_RETURN(auto v, scan(r));
    out.push_back(std::move(v));
    return Ok();
  }));
  return out;
}

// Keeps "no such row" apart from "the query failed": the first is a successful result holding an
// empty optional, the second an error. Callers have to look at both levels.
template <class R, class Scan>
Result<std::optional<R>> QueryOne(Conn& c, std::string_view sql, const Params& p, Scan scan) {
  std::optional<R> out;
  Z_RETURN_IF_ERROR(c.QueryRow(sql, p, [&](const Row& r) -> Status {
    Z_ASSIGN_OR_RETURN(auto v, scan(r));
    out = std::move(v);
    return Ok();
  }));
  return out;
}

// Reads column 0 only, so the statement must select the id first.
Result<std::vector<std::string>> QueryIDs(Conn& c, std::string_view sql, const Params& p) {
  std::vector<std::string> out;
  Z_RETURN_IF_ERROR(c.Query(sql, p, [&](const Row& r) -> Status {
    out.push_back(r.Text(0));
    return Ok();
  }));
  return out;
}

// Returns the first column of a single row as a number. It serves for COUNT(*) and also for the
// "next free position" queries, whose value is not a count.
Result<int64_t> QueryCount(Conn& c, std::string_view sql, const Params& p) {
  int64_t n = 0;
  Z_RETURN_IF_ERROR(c.QueryRow(sql, p, [&](const Row& r) -> Status {
    n = r.Int(0);
    return Ok();
  }));
  return n;
}

// The texts of these three are compared word for word in the tests.
Error BinderNotFound(std::string_view id) { return Errorf("раздел {} не найден", id); }
Error PintableNotFound(std::string_view id) { return Errorf("страница {} не найдена", id); }
Error PinboardNotFound(std::string_view id) { return Errorf("группа {} не найдена", id); }

struct PageName {
  std::string id;
  std::string name;
};

// The pages of a binder in display order, so that of two pages whose names clash in the
// heir the one shown first keeps its name.
Result<std::vector<PageName>> LoadPageNames(Conn& c, const std::string& binder_id) {
  std::vector<PageName> out;
  // The rowid as the last sort key settles pages with equal order and equal name, so the choice of
  // who keeps a name does not vary between runs.
  Z_RETURN_IF_ERROR(c.Query("SELECT id, name FROM pintables WHERE binder_id = ? ORDER BY sort_order, name, rowid",
                            {binder_id}, [&](const Row& r) -> Status {
                              out.push_back({r.Text(0), r.Text(1)});
                              return Ok();
                            }));
  return out;
}

Result<UsedPageNames> LoadUsedPageNames(Conn& c, const std::string& binder_id) {
  UsedPageNames used;
  Z_RETURN_IF_ERROR(c.Query("SELECT name FROM pintables WHERE binder_id = ?", {binder_id}, [&](const Row& r) -> Status {
    // Stores the comparison key and not the name itself, so names that differ only in case count
    // as the same, including Cyrillic ones that NOCASE would keep apart.
    used.insert(PageNameKey(r.Text(0)));
    return Ok();
  }));
  return used;
}

// A single-row setter whose missing row is reported with `missing`.
Status SetOne(Db& db, const Context& ctx, std::string_view sql, Params p, const Error& missing) {
  // One statement is atomic by itself, so no explicit transaction is needed.
  return db.With(ctx, [&](Conn& c) -> Status {
    Z_ASSIGN_OR_RETURN(int64_t n, c.ExecChanges(sql, p));
    // SQLite counts a matched row as changed even if the new value equals the old one. Zero
    // therefore means that the id does not exist, and setting the same name again succeeds.
    if (n == 0) return std::unexpected(missing);
    return Ok();
  });
}

// sql takes (position, time, id[, extra]).
Status Reorder(Db& db, const Context& ctx, std::string_view sql, const std::vector<std::string>& ids,
               const std::optional<std::string>& extra) {
  // Taken once, so that all rows of one reorder carry the same time.
  const Time now = Time::Now();
  // The transaction makes the new order appear as a whole: if one update fails, the earlier ones
  // do not stay behind.
  return db.InTx(ctx, [&](Conn& c) -> Status {
    // The index in the list becomes the position. An id that matches no row is passed over without
    // an error but still uses up its number: for {a, unknown, b}, a gets 0 and b gets 2.
    for (size_t i = 0; i < ids.size(); ++i) {
      Params p{static_cast<int64_t>(i), now, ids[i]};
      // Tests whether a value is present, not whether it is empty: an empty string is still bound,
      // and ReorderProjects relies on that to reach projects without a group.
      if (extra) p.emplace_back(*extra);
      Z_RETURN_IF_ERROR(c.Exec(sql, p));
    }
    return Ok();
  });
}

}  // namespace

// ---- Reads ----

Result<std::vector<domain::Binder>> Store::Binders(const Context& ctx) {
  return db_->With(ctx, [&](Conn& c) {
    // NOCASE folds ASCII letters only. The name matters just among binders of equal order, which
    // can occur because neither AddBinder nor ReorderBinders keeps the numbers distinct.
    return QueryList<domain::Binder>(
        c, fmt::format("SELECT {} FROM binders ORDER BY sort_order, name COLLATE NOCASE", kBinderColumns), {},
        ScanBinder);
  });
}

// An unknown id gives an empty optional and not an error, as with the two other lookups by id.
Result<std::optional<domain::Binder>> Store::BinderByID(const Context& ctx, const std::string& id) {
  return db_->With(ctx, [&](Conn& c) {
    return QueryOne<domain::Binder>(c, fmt::format("SELECT {} FROM binders WHERE id = ?", kBinderColumns), {id},
                                    ScanBinder);
  });
}

// An unknown binder gives an empty list, just like a binder without pages.
Result<std::vector<domain::Pintable>> Store::PintablesByBinder(const Context& ctx, const std::string& binder_id) {
  return db_->With(ctx, [&](Conn& c) {
    return QueryList<domain::Pintable>(
        c,
        fmt::format("SELECT {} FROM pintables WHERE binder_id = ? ORDER BY sort_order, name COLLATE NOCASE",
                    kPintableColumns),
        {binder_id}, ScanPintable);
  });
}

Result<std::vector<domain::Pintable>> Store::Pintables(const Context& ctx) {
  return db_->With(ctx, [&](Conn& c) {
    // The LEFT JOIN keeps pages whose binder row is missing, and the first COALESCE gives them the
    // largest 32-bit order so that they come last. The columns need the "p." prefix because both
    // tables have an id, a name and so on.
    return QueryList<domain::Pintable>(
        c,
        "SELECT p.id, p.binder_id, p.name, p.comment, p.sort_order, p.created_at, p.updated_at "
        "FROM pintables p LEFT JOIN binders b ON b.id = p.binder_id "
        "ORDER BY COALESCE(b.sort_order, 2147483647), COALESCE(b.name, '') COLLATE NOCASE, "
        "p.sort_order, p.name COLLATE NOCASE",
        {}, ScanPintable);
  });
}

Result<std::optional<domain::Pintable>> Store::PintableByID(const Context& ctx, const std::string& id) {
  return db_->With(ctx, [&](Conn& c) {
    return QueryOne<domain::Pintable>(c, fmt::format("SELECT {} FROM pintables WHERE id = ?", kPintableColumns), {id},
                                      ScanPintable);
  });
}

Result<std::vector<domain::Pinboard>> Store::Pinboards(const Context& ctx, const std::string& pintable_id) {
  return db_->With(ctx, [&](Conn& c) {
    // An empty page id lists the groups of all pages. Writing ?1 twice refers to one bound value,
    // so a single parameter is enough.
    return QueryList<domain::Pinboard>(c,
                                       fmt::format("SELECT {} FROM pinboards WHERE ?1 = '' OR pintable_id = ?1 "
                                                   "ORDER BY sort_order, name COLLATE NOCASE",
                                                   kPinboardColumns),
                                       {pintable_id}, ScanPinboard);
  });
}

Result<std::optional<domain::Pinboard>> Store::PinboardByID(const Context& ctx, const std::string& id) {
  return db_->With(ctx, [&](Conn& c) {
    return QueryOne<domain::Pinboard>(c, fmt::format("SELECT {} FROM pinboards WHERE id = ?", kPinboardColumns), {id},
                                      ScanPinboard);
  });
}

// ---- Single-statement writes ----

Status Store::AddBinder(const Context& ctx, const domain::Binder& b) {
  return db_->With(ctx, [&](Conn& c) {
    // The timestamps are the caller's; nothing is set to the current time here.
    return c.Exec(fmt::format("INSERT INTO binders ({}) VALUES (?, ?, ?, ?, ?, ?)", kBinderColumns),
                  {b.id, b.name, b.comment, b.sort_order, b.created_at, b.updated_at});
  });
}

// Does not check the binder or whether the name is free. A page with an unknown binder id is
// stored and then shows up at the end of Store::Pintables.
Status Store::AddPintable(const Context& ctx, const domain::Pintable& p) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(fmt::format("INSERT INTO pintables ({}) VALUES (?, ?, ?, ?, ?, ?, ?)", kPintableColumns),
                  {p.id, p.binder_id, p.name, p.comment, p.sort_order, p.created_at, p.updated_at});
  });
}

Status Store::AddPinboard(const Context& ctx, const domain::Pinboard& g) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(fmt::format("INSERT INTO pinboards ({}) VALUES (?, ?, ?, ?, ?, ?, ?)", kPinboardColumns),
                  {g.id, g.pintable_id, g.name, g.comment, g.sort_order, g.created_at, g.updated_at});
  });
}

// The parameters follow the placeholders of the statement: value, time, id. The other five setters
// below are built the same way.
Status Store::RenameBinder(const Context& ctx, const std::string& id, const std::string& name) {
  return SetOne(*db_, ctx, "UPDATE binders SET name = ?, updated_at = ? WHERE id = ?", {name, Time::Now(), id},
                BinderNotFound(id));
}

Status Store::SetBinderComment(const Context& ctx, const std::string& id, const std::string& comment) {
  return SetOne(*db_, ctx, "UPDATE binders SET comment = ?, updated_at = ? WHERE id = ?", {comment, Time::Now(), id},
                BinderNotFound(id));
}

// Stores the name as given. Names are made unique when pages change binder, not here.
Status Store::RenamePintable(const Context& ctx, const std::string& id, const std::string& name) {
  return SetOne(*db_, ctx, "UPDATE pintables SET name = ?, updated_at = ? WHERE id = ?", {name, Time::Now(), id},
                PintableNotFound(id));
}

Status Store::SetPintableComment(const Context& ctx, const std::string& id, const std::string& comment) {
  return SetOne(*db_, ctx, "UPDATE pintables SET comment = ?, updated_at = ? WHERE id = ?", {comment, Time::Now(), id},
                PintableNotFound(id));
}

Status Store::RenamePinboard(const Context& ctx, const std::string& id, const std::string& name) {
  return SetOne(*db_, ctx, "UPDATE pinboards SET name = ?, updated_at = ? WHERE id = ?", {name, Time::Now(), id},
                PinboardNotFound(id));
}

Status Store::SetPinboardComment(const Context& ctx, const std::string& id, const std::string& comment) {
  return SetOne(*db_, ctx, "UPDATE pinboards SET comment = ?, updated_at = ? WHERE id = ?", {comment, Time::Now(), id},
                PinboardNotFound(id));
}

// ---- Reorders ----

Status Store::ReorderBinders(const Context& ctx, const std::vector<std::string>& ids) {
  // Binders left out of the list keep their old numbers, so one of them can tie with a listed
  // binder; the name then decides in Store::Binders.
  return Reorder(*db_, ctx, "UPDATE binders SET sort_order = ?, updated_at = ? WHERE id = ?", ids, std::nullopt);
}

// The binder id in the condition protects pages of other binders: an id from elsewhere in the list
// matches nothing and its page keeps its order.
Status Store::ReorderPintables(const Context& ctx, const std::string& binder_id, const std::vector<std::string>& ids) {
  return Reorder(*db_, ctx, "UPDATE pintables SET sort_order = ?, updated_at = ? WHERE id = ? AND binder_id = ?", ids,
                 binder_id);
}

// There is no condition on the page, so the list may mix groups of several pages and they are
// numbered in one run.
Status Store::ReorderPinboards(const Context& ctx, const std::vector<std::string>& ids) {
  return Reorder(*db_, ctx, "UPDATE pinboards SET sort_order = ?, updated_at = ? WHERE id = ?", ids, std::nullopt);
}

// With an empty pinboard id this orders the projects that are in no group, on whatever page they
// lie.
Status Store::ReorderProjects(const Context& ctx, const std::string& pinboard_id, const std::vector<std::string>& ids) {
  return Reorder(*db_, ctx, "UPDATE projects SET sort_order = ?, updated_at = ? WHERE id = ? AND pinboard_id = ?", ids,
                 pinboard_id);
}

// ---- Structural changes ----

Status Store::DeleteBinder(const Context& ctx, const std::string& id) {
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    // Comes before the test for the last binder, so that an unknown id is reported as not found
    // even when only one binder exists.
    Z_ASSIGN_OR_RETURN(int64_t exists, QueryCount(c, "SELECT COUNT(*) FROM binders WHERE id = ?", {id}));
    if (exists == 0) return std::unexpected(BinderNotFound(id));
    // Sorted as in Store::Binders, so the heir is the first remaining binder the user sees.
    Z_ASSIGN_OR_RETURN(auto order, QueryIDs(c, "SELECT id FROM binders ORDER BY sort_order, name COLLATE NOCASE", {}));
    // The binder to delete is itself in the list, so fewer than two entries means that no other is
    // left to take its pages.
    if (order.size() < 2) return std::unexpected(Error("нельзя удалить последний раздел"));
    std::string heir;
    // With orders default 0, gone 1 and late 5, deleting "gone" picks the default binder, and
    // deleting the default one picks "gone".
    for (const auto& b : order) {
      if (b != id) {
        heir = b;
        break;
      }
    }
    Z_ASSIGN_OR_RETURN(int64_t heir_exists, QueryCount(c, "SELECT COUNT(*) FROM binders WHERE id = ?", {heir}));
    if (heir_exists == 0) return std::unexpected(BinderNotFound(heir));

    Z_ASSIGN_OR_RETURN(auto pages, LoadPageNames(c, id));
    Z_ASSIGN_OR_RETURN(auto used, LoadUsedPageNames(c, heir));
    const Time now = Time::Now();
    // The pages keep their sort_order and so mix with those of the heir by number. Groups and
    // projects need no update, because they refer to the page id, which stays the same.
    for (const auto& page : pages) {
      Z_RETURN_IF_ERROR(c.Exec("UPDATE pintables SET binder_id = ?, name = ?, updated_at = ? WHERE id = ?",
                               {heir, UniquePageName(page.name, used), now, page.id}));
    }
    // Comes after the move, when no page refers to the binder any more.
    Z_ASSIGN_OR_RETURN(int64_t n, c.ExecChanges("DELETE FROM binders WHERE id = ?", {id}));
    if (n == 0) return std::unexpected(BinderNotFound(id));
    return Ok();
  });
}

// Returns the name the page has afterwards, which can differ from its old one if that was taken or
// blank. The caller should show this name.
Result<std::string> Store::MovePintableToBinder(const Context& ctx, const std::string& pintable_id,
                                                const std::string& binder_id) {
  return db_->InTx(ctx, [&](Conn& c) -> Result<std::string> {
    // Doubles as the flag for "row found": it stays empty if the callback does not run.
    std::optional<PageName> page;
    std::string from;
    Z_RETURN_IF_ERROR(
        c.QueryRow("SELECT binder_id, name FROM pintables WHERE id = ?", {pintable_id}, [&](const Row& r) -> Status {
          from = r.Text(0);
          page = PageName{pintable_id, r.Text(1)};
          return Ok();
        }));
    if (!page) return std::unexpected(PintableNotFound(pintable_id));
    // Moving a page to where it already is changes nothing, not even updated_at. Going on would
    // also find the page's own name among the used ones and rename it for no reason.
    if (from == binder_id) return page->name;
    // The update would accept any binder id, so the target has to be checked beforehand.
    Z_ASSIGN_OR_RETURN(int64_t target, QueryCount(c, "SELECT COUNT(*) FROM binders WHERE id = ?", {binder_id}));
    if (target == 0) return std::unexpected(BinderNotFound(binder_id));
    Z_ASSIGN_OR_RETURN(auto used, LoadUsedPageNames(c, binder_id));
    std::string name = UniquePageName(page->name, used);
    // Puts the page at the end: a largest order of 4 gives 5. In an empty binder MAX is NULL, and
    // COALESCE turns that into 0.
    Z_ASSIGN_OR_RETURN(int64_t order, QueryCount(c,
                                                 "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM pintables "
                                                 "WHERE binder_id = ?",
                                                 {binder_id}));
    Z_RETURN_IF_ERROR(
        c.Exec("UPDATE pintables SET binder_id = ?, name = ?, sort_order = ?, updated_at = ? "
               "WHERE id = ?",
               {binder_id, name, order, Time::Now(), pintable_id}));
    return name;
  });
}

Status Store::DeletePintable(const Context& ctx, const std::string& id) {
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    // An optional, so that a missing page is told apart from a page whose binder id is an empty
    // string.
    std::optional<std::string> binder;
    Z_RETURN_IF_ERROR(c.QueryRow("SELECT binder_id FROM pintables WHERE id = ?", {id}, [&](const Row& r) -> Status {
      binder = r.Text(0);
      return Ok();
    }));
    if (!binder) return std::unexpected(PintableNotFound(id));
    // Only pages of the same binder are considered, so the rule about the last page holds for each
    // binder separately and the heir never lies in another one.
    Z_ASSIGN_OR_RETURN(auto order, QueryIDs(c,
                                            "SELECT id FROM pintables WHERE binder_id = ? "
                                            "ORDER BY sort_order, name COLLATE NOCASE",
                                            {*binder}));
    if (order.size() < 2) return std::unexpected(Error("нельзя удалить последнюю страницу раздела"));
    std::string heir;
    for (const auto& p : order) {
      if (p != id) {
        heir = p;
        break;
      }
    }
    Z_ASSIGN_OR_RETURN(int64_t heir_exists, QueryCount(c, "SELECT COUNT(*) FROM pintables WHERE id = ?", {heir}));
    if (heir_exists == 0) return std::unexpected(PintableNotFound(heir));

    const Time now = Time::Now();
    // Groups and projects each store the page id, so both tables have to change together;
    // otherwise a project could point at another page than its group. Positions and group
    // membership stay as they were.
    Z_RETURN_IF_ERROR(
        c.Exec("UPDATE pinboards SET pintable_id = ?, updated_at = ? WHERE pintable_id = ?", {heir, now, id}));
    Z_RETURN_IF_ERROR(
        c.Exec("UPDATE projects SET pintable_id = ?, updated_at = ? WHERE pintable_id = ?", {heir, now, id}));
    Z_ASSIGN_OR_RETURN(int64_t n, c.ExecChanges("DELETE FROM pintables WHERE id = ?", {id}));
    if (n == 0) return std::unexpected(PintableNotFound(id));
    return Ok();
  });
}

// An unknown id is not an error here, unlike in the other deletions: both statements then match
// nothing and the call succeeds.
Status Store::DeletePinboard(const Context& ctx, const std::string& id) {
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    // Releases the projects before the group goes. Their pintable_id is left alone, so they stay
    // on the same page as ungrouped projects at position 0.
    Z_RETURN_IF_ERROR(
        c.Exec("UPDATE projects SET pinboard_id = '', sort_order = 0, updated_at = ? "
               "WHERE pinboard_id = ?",
               {Time::Now(), id}));
    return c.Exec("DELETE FROM pinboards WHERE id = ?", {id});
  });
}

// Puts a project into a group, or with an empty pinboard id directly onto a page. All checks but
// the one for the project come before the single update, so a refused call leaves the project
// where it was.
Status Store::SetProjectPinboard(const Context& ctx, const std::string& project_id, const std::string& pinboard_id,
                                 const std::string& pintable_id) {
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    std::string page = TrimSpace(pintable_id);
    // Stays 0 for a project without a group; only groups hand out positions at their end.
    int64_t order = 0;
    if (!pinboard_id.empty()) {
      std::optional<std::string> group_page;
      Z_RETURN_IF_ERROR(
          c.QueryRow("SELECT pintable_id FROM pinboards WHERE id = ?", {pinboard_id}, [&](const Row& r) -> Status {
            group_page = r.Text(0);
            return Ok();
          }));
      if (!group_page) return std::unexpected(PinboardNotFound(pinboard_id));
      // Overrides the page argument, so a project always ends up on the page its group is on.
      page = *group_page;
      // The project itself counts if it is already in the group: standing last at 5, it gets 6
      // when placed there again. The numbers may have gaps; only their order matters.
      Z_ASSIGN_OR_RETURN(order, QueryCount(c,
                                           "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM projects "
                                           "WHERE pinboard_id = ?",
                                           {pinboard_id}));
    }
    if (page.empty()) page = kDefaultPintable;
    // Also applies to the default page, which may have been deleted.
    Z_ASSIGN_OR_RETURN(int64_t pages, QueryCount(c, "SELECT COUNT(*) FROM pintables WHERE id = ?", {page}));
    if (pages == 0) return std::unexpected(PintableNotFound(page));
    Z_ASSIGN_OR_RETURN(int64_t n, c.ExecChanges("UPDATE projects SET pinboard_id = ?, pintable_id = ?, "
                                                "sort_order = ?, updated_at = ? WHERE id = ?",
                                                {pinboard_id, page, order, Time::Now(), project_id}));
    // The project is checked last, through the number of changed rows, which saves a separate
    // query.
    if (n == 0) return std::unexpected(Errorf("проект {} не найден", project_id));
    return Ok();
  });
}

}  // namespace zandoric::store
