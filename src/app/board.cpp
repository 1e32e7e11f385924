// The board: binders ("раздел"), their pages ("страница") and the groups on a page
// ("группа"). Names are checked here under Unicode case folding, which is stricter than the
// catalogue's ASCII-only NOCASE constraints.

#include <algorithm>
#include <optional>
#include <utility>

#include "app/internal/board.h"
#include "app/internal/workspaces.h"
#include "app/sessions.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "domain/id.h"

namespace zandoric::app {
namespace {

// Counted in code points, not bytes: 40 Cyrillic letters take 80 bytes in UTF-8 and still fit.
// Both limits are also written out in the messages below, so change them together.
constexpr size_t kMaxName = 40;
constexpr size_t kMaxComment = 500;

// The messages for one level of the board, so the id and name checks are written once and take the
// level as an argument. The constants below fill it by position; the order of the fields matters.
struct Level {
  const char* empty_name;
  const char* too_long;
  const char* taken;  // takes the quoted name
  const char* no_id;
  const char* not_found;  // takes the id
};

constexpr Level kBinder{"укажите название раздела", "название раздела длиннее 40 символов", "раздел {} уже есть",
                        "раздел не задан", "раздел {} не найден"};
constexpr Level kPage{"укажите название страницы", "название страницы длиннее 40 символов", "страница {} уже есть",
                      "страница не задана", "страница {} не найдена"};
constexpr Level kGroup{"укажите название группы", "название группы длиннее 40 символов", "группа {} уже есть",
                       "группа не задана", "группа {} не найдена"};

// The text is used as it stands, without formatting, so it suits only messages that have no
// placeholder.
Error Msg(const char* text) { return Error(text); }
// The format is picked at run time, so fmt cannot check it while compiling; a malformed one would
// throw when the error is built. Braces inside arg are harmless, because only the format is
// parsed.
Error Msg(const char* format, std::string_view arg) { return Error(fmt::format(fmt::runtime(format), arg)); }

// Rejects only a blank id. Whether it exists is for the caller to find out, using the trimmed form
// returned here.
Result<std::string> TrimID(std::string_view id, const Level& level) {
  std::string t = TrimSpace(id);
  if (t.empty()) return std::unexpected(Msg(level.no_id));
  return t;
}

// An empty comment is valid and is how one is cleared. The length is taken after trimming, so
// surrounding spaces do not count towards it.
Result<std::string> CleanComment(std::string_view comment) {
  std::string c = TrimSpace(comment);
  if (CodePointLen(c) > kMaxComment) return std::unexpected(Error("комментарий длиннее 500 символов"));
  return c;
}

// Checks the trimmed name against its siblings; `items` have `id` and `name`.
template <class T>
Result<std::string> CheckName(const Level& level, std::string_view skip_id, const std::string& name,
                              const std::vector<T>& items) {
  for (const auto& item : items) {
    // An item does not clash with itself, so a rename may change only the case, as from "Work" to
    // "WORK". Callers that add an item pass an empty skip_id, having no id to exempt.
    if (item.id == skip_id) continue;
    if (EqualFold(item.name, name)) return std::unexpected(Msg(level.taken, Quote(name)));
  }
  return name;
}

// Needs no siblings, so callers run it before reading the store and a bad name costs no query.
// Forty code points pass, forty-one do not.
Result<std::string> PreCheckName(const Level& level, std::string_view name) {
  std::string n = TrimSpace(name);
  if (n.empty()) return std::unexpected(Msg(level.empty_name));
  if (CodePointLen(n) > kMaxName) return std::unexpected(Msg(level.too_long));
  return n;
}

// The position `offset` places from `p` in a list of `size`, or nothing when it falls
// outside; computed without overflow for any offset.
std::optional<size_t> MoveTarget(size_t p, int64_t offset, size_t size) {
  // No movement gives the same answer as a move past the end; callers treat both as success with
  // nothing to write.
  if (offset == 0) return std::nullopt;
  if (offset > 0) {
    // Needs p below size, or the subtraction would wrap. With p 1 and size 4 the room is 2: offset
    // 2 gives position 3, and offset 3 gives nothing.
    uint64_t room = static_cast<uint64_t>(size - 1 - p);
    if (static_cast<uint64_t>(offset) > room) return std::nullopt;
    return p + static_cast<size_t>(offset);
  }
  // -(offset + 1) + 1 is |offset| without negating INT64_MIN.
  uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
  // With p 2, offset -2 makes back 2 and the target 0, while -3 makes it 3 and falls outside. For
  // INT64_MIN back is 2^63, which the unsigned type can hold.
  if (back > static_cast<uint64_t>(p)) return std::nullopt;
  return p - static_cast<size_t>(back);
}

// Keeps the list's order, since the move methods swap two of these ids and hand the whole sequence
// back to the store.
template <class T>
std::vector<std::string> IDs(const std::vector<T>& items) {
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const auto& i : items) ids.push_back(i.id);
  return ids;
}

}  // namespace

// Returns the trimmed name, which is the form callers must save. The comparison covers all
// binders.
Result<std::string> validBinderName(const Core& core, const Context& ctx, std::string_view skip_id,
                                    std::string_view name) {
  Z_ASSIGN_OR_RETURN(std::string n, PreCheckName(kBinder, name));
  Z_ASSIGN_OR_RETURN(auto binders, core.Store.Binders(ctx));
  return CheckName(kBinder, skip_id, n, binders);
}

// Page names need to differ only within one binder, so two binders may each have a page of the
// same name.
Result<std::string> validPintableName(const Core& core, const Context& ctx, std::string_view binder_id,
                                      std::string_view skip_id, std::string_view name) {
  Z_ASSIGN_OR_RETURN(std::string n, PreCheckName(kPage, name));
  Z_ASSIGN_OR_RETURN(auto pages, core.Store.PintablesByBinder(ctx, std::string(binder_id)));
  return CheckName(kPage, skip_id, n, pages);
}

// Takes no page, unlike the page check with its binder: a group's name is compared with the same
// list whichever page it is on.
Result<std::string> validPinboardName(const Core& core, const Context& ctx, std::string_view skip_id,
                                      std::string_view name) {
  Z_ASSIGN_OR_RETURN(std::string n, PreCheckName(kGroup, name));
  Z_ASSIGN_OR_RETURN(auto groups, core.Store.Pinboards(ctx, ""));
  return CheckName(kGroup, skip_id, n, groups);
}

// ---- binders ----

Result<std::vector<domain::Binder>> Board::ListBinders(const Context& ctx) const { return core.Store.Binders(ctx); }

Result<domain::Binder> Board::AddBinder(const Context& ctx, std::string_view name) const {
  Z_ASSIGN_OR_RETURN(std::string n, validBinderName(core, ctx, "", name));
  Z_ASSIGN_OR_RETURN(auto binders, core.Store.Binders(ctx));
  Time now = Time::Now();
  // Positions count from zero, so the number of existing binders is the next place at the end:
  // with three binders the new one gets 3.
  domain::Binder b{domain::NewID(), n, "", static_cast<int64_t>(binders.size()), now, now};
  Z_RETURN_IF_ERROR(core.Store.AddBinder(ctx, b));
  // The binder must be stored first, because adding a page looks its binder up by id.
  auto page = AddPintableInBinder(ctx, b.id, "Основная");
  if (!page) {
    // A binder is not left without its first page: if the page fails, the binder is removed again.
    // When that works the caller sees only the page's error; otherwise both are joined, which
    // shows that the binder may still be there.
    auto undo = core.Store.DeleteBinder(ctx, b.id);
    if (undo) return std::unexpected(page.error());
    return std::unexpected(*Join({page.error(), undo.error()}));
  }
  return b;
}

Result<domain::Binder> Board::RenameBinder(const Context& ctx, std::string_view id, std::string_view name) const {
  Z_ASSIGN_OR_RETURN(std::string bid, TrimID(id, kBinder));
  Z_ASSIGN_OR_RETURN(auto b, core.Store.BinderByID(ctx, bid));
  // Looked up before the name is checked, so an unknown id is reported even when the name is bad
  // too.
  if (!b) return std::unexpected(Msg(kBinder.not_found, bid));
  Z_ASSIGN_OR_RETURN(std::string n, validBinderName(core, ctx, bid, name));
  Z_RETURN_IF_ERROR(core.Store.RenameBinder(ctx, bid, n));
  b->name = n;
  // The record read earlier is updated in memory instead of being read again, so this time comes
  // from here and not from the store.
  b->updated_at = Time::Now();
  return *b;
}

Result<domain::Binder> Board::SetBinderComment(const Context& ctx, std::string_view id,
                                               std::string_view comment) const {
  Z_ASSIGN_OR_RETURN(std::string bid, TrimID(id, kBinder));
  // The comment is checked before the lookup, so one that is too long is reported even for an
  // unknown id.
  Z_ASSIGN_OR_RETURN(std::string c, CleanComment(comment));
  Z_ASSIGN_OR_RETURN(auto b, core.Store.BinderByID(ctx, bid));
  if (!b) return std::unexpected(Msg(kBinder.not_found, bid));
  Z_RETURN_IF_ERROR(core.Store.SetBinderComment(ctx, bid, c));
  b->comment = c;
  b->updated_at = Time::Now();
  return *b;
}

// The binder changes places with the one at the target; those between stay put. Moving the first
// of a, b, c, d by 2 gives c, b, a, d.
Status Board::MoveBinder(const Context& ctx, std::string_view id, int64_t offset) const {
  Z_ASSIGN_OR_RETURN(std::string bid, TrimID(id, kBinder));
  Z_ASSIGN_OR_RETURN(auto binders, core.Store.Binders(ctx));
  std::vector<std::string> ids = IDs(binders);
  auto it = std::find(ids.begin(), ids.end(), bid);
  if (it == ids.end()) return std::unexpected(Msg(kBinder.not_found, bid));
  auto t = MoveTarget(static_cast<size_t>(it - ids.begin()), offset, ids.size());
  // A move past either end is not an error: the order stays as it is and nothing is written.
  if (!t) return Ok();
  std::swap(*it, ids[*t]);
  return core.Store.ReorderBinders(ctx, ids);
}

// Does no lookup of its own, so what an unknown id leads to is decided by the store.
Status Board::DeleteBinder(const Context& ctx, std::string_view id) const {
  Z_ASSIGN_OR_RETURN(std::string bid, TrimID(id, kBinder));
  return core.Store.DeleteBinder(ctx, bid);
}

// ---- pages ----

Result<std::vector<domain::Pintable>> Board::ListPintables(const Context& ctx) const {
  return core.Store.Pintables(ctx);
}

Result<std::vector<domain::Pintable>> Board::ListPintablesByBinder(const Context& ctx,
                                                                   std::string_view binder_id) const {
  std::string bid = TrimSpace(binder_id);
  // A blank id means no filter and gives the same list as ListPintables.
  if (bid.empty()) return core.Store.Pintables(ctx);
  return core.Store.PintablesByBinder(ctx, bid);
}

Result<domain::Pintable> Board::AddPintable(const Context& ctx, std::string_view name) const {
  Z_ASSIGN_OR_RETURN(auto binders, core.Store.Binders(ctx));
  if (binders.empty()) return std::unexpected(Error("нет ни одного раздела"));
  // Without a binder given, the page goes into the first one in the order the store lists them.
  return AddPintableInBinder(ctx, binders.front().id, name);
}

Result<domain::Pintable> Board::AddPintableInBinder(const Context& ctx, std::string_view binder_id,
                                                    std::string_view name) const {
  Z_ASSIGN_OR_RETURN(std::string bid, TrimID(binder_id, kBinder));
  Z_ASSIGN_OR_RETURN(auto b, core.Store.BinderByID(ctx, bid));
  if (!b) return std::unexpected(Msg(kBinder.not_found, bid));
  Z_ASSIGN_OR_RETURN(std::string n, validPintableName(core, ctx, bid, "", name));
  Z_ASSIGN_OR_RETURN(auto pages, core.Store.PintablesByBinder(ctx, bid));
  Time now = Time::Now();
  // The position is counted within this binder, so each binder numbers its pages from zero.
  domain::Pintable p{domain::NewID(), bid, n, "", static_cast<int64_t>(pages.size()), now, now};
  Z_RETURN_IF_ERROR(core.Store.AddPintable(ctx, p));
  return p;
}

Result<domain::Pintable> Board::RenamePintable(const Context& ctx, std::string_view id, std::string_view name) const {
  Z_ASSIGN_OR_RETURN(std::string pid, TrimID(id, kPage));
  Z_ASSIGN_OR_RETURN(auto p, core.Store.PintableByID(ctx, pid));
  if (!p) return std::unexpected(Msg(kPage.not_found, pid));
  // The siblings come from the binder recorded on the page, so the caller need not know which one
  // that is.
  Z_ASSIGN_OR_RETURN(std::string n, validPintableName(core, ctx, p->binder_id, pid, name));
  Z_RETURN_IF_ERROR(core.Store.RenamePintable(ctx, pid, n));
  p->name = n;
  p->updated_at = Time::Now();
  return *p;
}

Result<domain::Pintable> Board::SetPintableComment(const Context& ctx, std::string_view id,
                                                   std::string_view comment) const {
  Z_ASSIGN_OR_RETURN(std::string pid, TrimID(id, kPage));
  Z_ASSIGN_OR_RETURN(std::string c, CleanComment(comment));
  Z_ASSIGN_OR_RETURN(auto p, core.Store.PintableByID(ctx, pid));
  if (!p) return std::unexpected(Msg(kPage.not_found, pid));
  Z_RETURN_IF_ERROR(core.Store.SetPintableComment(ctx, pid, c));
  p->comment = c;
  p->updated_at = Time::Now();
  return *p;
}

Status Board::MovePintableOrder(const Context& ctx, std::string_view id, int64_t offset) const {
  Z_ASSIGN_OR_RETURN(std::string pid, TrimID(id, kPage));
  // Read first to learn the page's binder, since only pages of that binder are reordered.
  Z_ASSIGN_OR_RETURN(auto p, core.Store.PintableByID(ctx, pid));
  if (!p) return std::unexpected(Msg(kPage.not_found, pid));
  Z_ASSIGN_OR_RETURN(auto pages, core.Store.PintablesByBinder(ctx, p->binder_id));
  std::vector<std::string> ids = IDs(pages);
  auto it = std::find(ids.begin(), ids.end(), pid);
  // The list comes from a separate read and might no longer hold the page; without this check the
  // swap would use the end iterator.
  if (it == ids.end()) return std::unexpected(Msg(kPage.not_found, pid));
  auto t = MoveTarget(static_cast<size_t>(it - ids.begin()), offset, ids.size());
  if (!t) return Ok();
  std::swap(*it, ids[*t]);
  return core.Store.ReorderPintables(ctx, p->binder_id, ids);
}

Result<domain::Pintable> Board::MovePintableToBinder(const Context& ctx, std::string_view id,
                                                     std::string_view binder_id) const {
  Z_ASSIGN_OR_RETURN(std::string pid, TrimID(id, kPage));
  Z_ASSIGN_OR_RETURN(std::string bid, TrimID(binder_id, kBinder));
  Z_ASSIGN_OR_RETURN(auto p, core.Store.PintableByID(ctx, pid));
  if (!p) return std::unexpected(Msg(kPage.not_found, pid));
  // The store answers with the name the page has in its new binder, so the result takes that name
  // instead of the one read before. The target binder is not looked up here.
  Z_ASSIGN_OR_RETURN(std::string name, core.Store.MovePintableToBinder(ctx, pid, bid));
  p->binder_id = bid;
  p->name = std::move(name);
  p->updated_at = Time::Now();
  return *p;
}

// Like DeleteBinder, it refuses only a blank id and leaves the rest to the store.
Status Board::DeletePintable(const Context& ctx, std::string_view id) const {
  Z_ASSIGN_OR_RETURN(std::string pid, TrimID(id, kPage));
  return core.Store.DeletePintable(ctx, pid);
}

// ---- groups ----

Result<std::vector<domain::Pinboard>> Board::ListPinboards(const Context& ctx, std::string_view pintable_id) const {
  // A blank page id is not refused but passed on as an empty string.
  return core.Store.Pinboards(ctx, TrimSpace(pintable_id));
}

Result<domain::Pinboard> Board::AddPinboard(const Context& ctx, std::string_view name,
                                            std::string_view pintable_id) const {
  // The name is checked before the page, so a bad name is reported first.
  Z_ASSIGN_OR_RETURN(std::string n, validPinboardName(core, ctx, "", name));
  std::string pid = TrimSpace(pintable_id);
  Z_ASSIGN_OR_RETURN(auto page, core.Store.PintableByID(ctx, pid));
  if (!page) return std::unexpected(Msg(kPage.not_found, pid));
  // Read for the position only: the new group goes after the groups already on this page, while
  // its name was checked without regard to the page.
  Z_ASSIGN_OR_RETURN(auto groups, core.Store.Pinboards(ctx, pid));
  Time now = Time::Now();
  domain::Pinboard g{domain::NewID(), pid, n, "", static_cast<int64_t>(groups.size()), now, now};
  Z_RETURN_IF_ERROR(core.Store.AddPinboard(ctx, g));
  return g;
}

Result<domain::Pinboard> Board::RenamePinboard(const Context& ctx, std::string_view id, std::string_view name) const {
  Z_ASSIGN_OR_RETURN(std::string gid, TrimID(id, kGroup));
  Z_ASSIGN_OR_RETURN(auto g, core.Store.PinboardByID(ctx, gid));
  if (!g) return std::unexpected(Msg(kGroup.not_found, gid));
  // Passing the group's own id lets it keep its name or change only the case.
  Z_ASSIGN_OR_RETURN(std::string n, validPinboardName(core, ctx, gid, name));
  Z_RETURN_IF_ERROR(core.Store.RenamePinboard(ctx, gid, n));
  g->name = n;
  g->updated_at = Time::Now();
  return *g;
}

Result<domain::Pinboard> Board::SetPinboardComment(const Context& ctx, std::string_view id,
                                                   std::string_view comment) const {
  Z_ASSIGN_OR_RETURN(std::string gid, TrimID(id, kGroup));
  // As with the other comments, the length is checked before the group is looked up.
  Z_ASSIGN_OR_RETURN(std::string c, CleanComment(comment));
  Z_ASSIGN_OR_RETURN(auto g, core.Store.PinboardByID(ctx, gid));
  if (!g) return std::unexpected(Msg(kGroup.not_found, gid));
  Z_RETURN_IF_ERROR(core.Store.SetPinboardComment(ctx, gid, c));
  g->comment = c;
  g->updated_at = Time::Now();
  return *g;
}

Status Board::DeletePinboard(const Context& ctx, std::string_view id) const {
  Z_ASSIGN_OR_RETURN(std::string gid, TrimID(id, kGroup));
  // Unlike the binder and page deletes, this one looks first, so an unknown id gives a "not found"
  // error from here.
  Z_ASSIGN_OR_RETURN(auto g, core.Store.PinboardByID(ctx, gid));
  if (!g) return std::unexpected(Msg(kGroup.not_found, gid));
  return core.Store.DeletePinboard(ctx, gid);
}

// The ids are passed on exactly as given, neither trimmed nor checked for existence here.
Status Board::ReorderPinboards(const Context& ctx, const std::vector<std::string>& ids) const {
  return core.Store.ReorderPinboards(ctx, ids);
}

Status Board::MoveProjectToPinboard(const Context& ctx, std::string_view ref, std::string_view pinboard_id,
                                    std::string_view pintable_id) const {
  // The project is resolved first and its stored id is used from then on, so ref itself never
  // reaches the update. The group and page ids are only trimmed, and may be empty.
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.SetProjectPinboard(ctx, found.project.id, TrimSpace(pinboard_id), TrimSpace(pintable_id));
}

Status Board::ReorderProjects(const Context& ctx, std::string_view pinboard_id,
                              const std::vector<std::string>& ids) const {
  std::string gid = TrimSpace(pinboard_id);
  // A blank group id is allowed: it skips the lookup and reaches the store as an empty string. Any
  // other id must name an existing group.
  if (!gid.empty()) {
    Z_ASSIGN_OR_RETURN(auto g, core.Store.PinboardByID(ctx, gid));
    if (!g) return std::unexpected(Msg(kGroup.not_found, gid));
  }
  return core.Store.ReorderProjects(ctx, gid, ids);
}

}  // namespace zandoric::app
