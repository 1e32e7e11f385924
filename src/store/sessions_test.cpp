/*
 * Exercises the session methods of Store against the catalogue that CatalogueTest supplies.
 * Session ids and times come from small integers through Sid and At, and windows from Window, so
 * most expected values can be worked out from one number. The tests write through Save or
 * SaveSession and read back through Store's own methods; raw SQL through Exec and Int damages rows
 * or counts them. Steps inside a test build on the rows left by the steps before them, so their
 * order matters.
 */
#include <set>

#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"

namespace zandoric::store {
namespace {

using domain::Session;
using domain::SessionWindow;

// A fixed base keeps times equal from run to run; only the gap between two arguments decides which
// session is newer.
Time At(int64_t sec) { return Time::FromUnix(1735689600 + sec); }

std::string Sid(int i) { return "s" + std::to_string(i); }

// Rectangle and tabs are the same in each window, so whole-struct comparisons differ only by
// session, project and order. StartupSessionAndBoundsCarry recognises an untouched window by this
// rectangle.
SessionWindow Window(const std::string& session, const std::string& project, int64_t order) {
  return SessionWindow{session, project, order, {120, 120, 1120, 780}, domain::StringList{"/w", "/w/PROJ_A"}, 1};
}

class SessionTest : public CatalogueTest {
 protected:
  // Session i is created at second i, so a larger i is newer.
  void Save(int i, bool pinned = false, std::vector<SessionWindow> windows = {}) {
    Z_ASSERT_OK(store->SaveSession(ctx, Session{Sid(i), "label " + std::to_string(i), At(i), pinned}, windows));
  }
  std::vector<std::string> Ids(const Result<std::vector<Session>>& list) {
    // ASSERT_* cannot be used in a function that returns a value, so the failure is recorded here
    // and the list stays empty; the check below keeps an error from being dereferenced.
    EXPECT_TRUE(list) << list.error().Text();
    std::vector<std::string> out;
    if (list)
      for (const auto& s : *list) out.push_back(s.id);
    return out;
  }
  std::set<std::string> Remaining() {
    // The limit must exceed the 27 sessions the trim test stores. A limit of 0 would not mean
    // "all", it means the newest 20.
    auto all = store->ListSessions(ctx, 1000);
    auto ids = Ids(all);
    return {ids.begin(), ids.end()};
  }
};

TEST_F(SessionTest, SaveAndReadBack) {
  // Saved with order 1 before order 0, so the read can only pass by sorting on the order field,
  // not by insertion.
  Save(1, false, {Window(Sid(1), "pb", 1), Window(Sid(1), "pa", 0)});
  Save(2);  // no windows
  auto w = store->SessionWindows(ctx, Sid(1));
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_EQ(w->size(), 2u);
  EXPECT_EQ((*w)[0], Window(Sid(1), "pa", 0));
  EXPECT_EQ((*w)[1], Window(Sid(1), "pb", 1));
  auto none = store->SessionWindows(ctx, Sid(2));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto s = store->SessionByID(ctx, Sid(1));
  // Two layers are checked: the Result for a failed read, then the optional for an id that matches
  // nothing. The "nope" lookup below succeeds with an empty optional.
  ASSERT_TRUE(s && s->has_value());
  EXPECT_EQ(**s, (Session{Sid(1), "label 1", At(1), false}));
  auto missing = store->SessionByID(ctx, "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // A project listed twice fails the whole save.
  auto dup =
      store->SaveSession(ctx, Session{"dup", "d", At(3), false}, {Window("dup", "pa", 0), Window("dup", "pa", 1)});
  EXPECT_FALSE(dup);
  // The session row must be gone as well, so a refused window also takes back the session it came
  // with.
  EXPECT_FALSE(store->SessionByID(ctx, "dup")->has_value());

  // An empty tabs text reads as an empty list; a broken one fails the read.
  Exec("UPDATE session_windows SET tabs = '' WHERE project_id = 'pa'");
  w = store->SessionWindows(ctx, Sid(1));
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)[0].tabs, domain::StringList{});
  Exec("UPDATE session_windows SET tabs = '[1]' WHERE project_id = 'pa'");
  // Only the "pa" row is damaged, yet the read gives no partial list with the intact "pb" window.
  EXPECT_FALSE(store->SessionWindows(ctx, Sid(1)));

  // Deleting removes the windows; a deleted project leaves its session windows.
  Z_ASSERT_OK(store->DeleteSession(ctx, Sid(1)));
  Z_ASSERT_OK(store->DeleteSession(ctx, "nope"));
  // Counts the whole table: s2 never had windows and the refused "dup" left none, so the two
  // windows of s1 were the last ones.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM session_windows"), 0);
}

// The detail's reading: the session, its windows in order, the start-up mark and the
// projects (with the machine's folder) that still exist; nothing more for an unknown id.
TEST_F(SessionTest, SessionWithProjectsReadsTheDetailsRows) {
  AddProject("pa", "A", "m1", "/w/a");
  AddProject("pb", "B", "m2", "/w/b");
  // Windows go in with descending order values, and "gone" has no project row. SaveSession accepts
  // such a window.
  Save(1, true, {Window(Sid(1), "gone", 2), Window(Sid(1), "pb", 1), Window(Sid(1), "pa", 0)});
  Z_ASSERT_OK(store->SetLastStartupSession(ctx, Sid(1)));
  auto r = store->SessionWithProjects(ctx, Sid(1), "m1");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->session, (Session{Sid(1), "label 1", At(1), true}));
  EXPECT_EQ(r->windows,
            (std::vector<SessionWindow>{Window(Sid(1), "pa", 0), Window(Sid(1), "pb", 1), Window(Sid(1), "gone", 2)}));
  EXPECT_EQ(r->startup, Sid(1));
  // Three windows but two projects: "gone" stays among the windows and has no entry in the map.
  ASSERT_EQ(r->projects.size(), 2u);
  EXPECT_EQ(r->projects.at("pa").project.title, "A");
  EXPECT_EQ(r->projects.at("pa").path, "/w/a");
  EXPECT_EQ(r->projects.at("pb").path, "");  // bound on another machine only

  auto none = store->SessionWithProjects(ctx, "nope", "m1");
  ASSERT_TRUE(none) << none.error().Text();
  // The start-up mark still names s1 at this point, yet even that is left out for an unknown id.
  EXPECT_FALSE(none->session);
  EXPECT_TRUE(none->windows.empty() && none->startup.empty() && none->projects.empty());
}

TEST_F(SessionTest, ListsNewestFirstWithTies) {
  for (int i = 1; i <= 25; ++i) Save(i);
  // Two sessions with one time text: the one inserted later is newer.
  Z_ASSERT_OK(store->SaveSession(ctx, Session{"tie-a", "", At(30), false}, {}));
  Z_ASSERT_OK(store->SaveSession(ctx, Session{"tie-b", "", At(30), false}, {}));
  // With 27 sessions stored, both limits must fall back to 20; a literal 0 would give an empty
  // list.
  for (int64_t limit : {0, -3}) {
    auto ids = Ids(store->ListSessions(ctx, limit));
    ASSERT_EQ(ids.size(), 20u);
    EXPECT_EQ(ids[0], "tie-b");
    EXPECT_EQ(ids[1], "tie-a");
    EXPECT_EQ(ids[2], Sid(25));
  }
  auto latest = store->LatestSession(ctx);
  ASSERT_TRUE(latest && latest->has_value());
  // LatestSession has to break the tie the same way as the list does.
  EXPECT_EQ((*latest)->id, "tie-b");
}

TEST_F(SessionTest, ListWithPinned) {
  // 80 sessions: every second of the first 60 pinned (30), the rest unpinned (50).
  for (int i = 1; i <= 80; ++i) Save(i, i <= 60 && i % 2 == 0);
  auto ids = Ids(store->ListSessionsWithPinned(ctx, 20));
  ASSERT_EQ(ids.size(), 50u);
  // Newest unpinned: 61..80 (20 of them); all 30 pinned; interleaved newest first.
  std::vector<std::string> want;
  // Gives s80 down to s61, then s60, s58 and so on to s2. The odd ones up to s59 are the 30 older
  // unpinned sessions, which the limit of 20 cuts off.
  for (int i = 80; i >= 1; --i)
    if (i > 60 || i % 2 == 0) want.push_back(Sid(i));
  EXPECT_EQ(ids, want);
}

TEST_F(SessionTest, TrimKeepsPinnedAndProtected) {
  // A protected session outside the newest 20 is kept in addition to them, so 21 unpinned remain;
  // one inside takes no extra place, so 20 remain. A keep of 0 is expected to delete nothing.
  struct Case {
    std::string name;
    int keep;
    int protected_index;  // 0: none; k: the k-th newest unpinned
    std::set<int> deleted;
  } cases[] = {
      {"protected outside the newest", 20, 23, {5, 4, 2, 1}},  // 21st, 22nd, 24th, 25th newest
      {"protected inside the newest", 20, 3, {5, 4, 3, 2, 1}},
      {"no protection", 20, 0, {5, 4, 3, 2, 1}},
      {"keep zero", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases reuse the same ids, so sessions or windows left from the previous case would collide
    // with the new ones or upset the final count.
    Exec("DELETE FROM sessions");
    for (int i = 1; i <= 25; ++i) Save(i, false, {Window(Sid(i), "p", 0)});
    Save(100, true);  // the newest, pinned: never counted
    Save(0, true);    // the oldest, pinned
    // Of s1 to s25 the k-th newest is s(26-k): 23 gives s3 and 3 gives s23. An empty id protects
    // nothing.
    const std::string protected_id = c.protected_index ? Sid(26 - c.protected_index) : "";
    Z_ASSERT_OK(store->TrimSessions(ctx, c.keep, protected_id));
    std::set<std::string> want;
    for (int i = 0; i <= 25; ++i)
      if (!c.deleted.contains(i)) want.insert(Sid(i));
    want.insert(Sid(100));
    EXPECT_EQ(Remaining(), want);
    // Only the 25 unpinned sessions were given a window, one each, so the first case leaves 25 - 4
    // = 21.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM session_windows"), 25 - static_cast<int64_t>(c.deleted.size()));
  }
}

TEST_F(SessionTest, StartupSessionAndBoundsCarry) {
  auto empty = store->LastStartupSession(ctx);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  // Without a session nothing happens.
  Z_ASSERT_OK(store->UpdateLatestSessionWindowBounds(ctx, "pa", {1, 2, 3, 4}));

  // Three roles for the bounds update below: s3 is the latest session, s2 becomes the start-up
  // one, and s1 is neither once the mark has moved on.
  Save(1, false, {Window(Sid(1), "pa", 0)});
  Save(2, false, {Window(Sid(2), "pa", 0), Window(Sid(2), "pb", 1)});
  Save(3, false, {Window(Sid(3), "pa", 0)});
  Z_ASSERT_OK(store->SetLastStartupSession(ctx, Sid(1)));
  Z_ASSERT_OK(store->SetLastStartupSession(ctx, Sid(2)));  // replaces
  EXPECT_EQ(*store->LastStartupSession(ctx), Sid(2));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM app_state WHERE key = 'last_startup_session'"), 1);

  const domain::Bounds moved{10, 20, 810, 620};
  Z_ASSERT_OK(store->UpdateLatestSessionWindowBounds(ctx, "pa", moved));
  // A session without that project gives a default Bounds, leaving the comparison at the call to
  // report it.
  auto bounds_of = [&](int session, const std::string& project) {
    auto w = store->SessionWindows(ctx, Sid(session));
    EXPECT_TRUE(w);
    for (const auto& x : *w)
      if (x.project_id == project) return x.bounds;
    return domain::Bounds{};
  };
  EXPECT_EQ(bounds_of(3, "pa"), moved);
  EXPECT_EQ(bounds_of(2, "pa"), moved);
  // Unchanged for two different reasons: s1 has the project but no role, while s2 has the role but
  // "pb" is another project.
  EXPECT_EQ(bounds_of(1, "pa"), (domain::Bounds{120, 120, 1120, 780}));
  EXPECT_EQ(bounds_of(2, "pb"), (domain::Bounds{120, 120, 1120, 780}));

  Z_ASSERT_OK(store->SetLastStartupSession(ctx, ""));
  EXPECT_EQ(*store->LastStartupSession(ctx), "");
  // Clearing removes the row instead of storing an empty text.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM app_state"), 0);
}

TEST_F(SessionTest, RenameAndPinTouchNothingElse) {
  Save(1);
  Z_ASSERT_OK(store->RenameSession(ctx, Sid(1), "Утро"));
  Z_ASSERT_OK(store->SetSessionPinned(ctx, Sid(1), true));
  // Unknown ids are no error for either call, and the read below shows that s1 keeps its own
  // values.
  Z_ASSERT_OK(store->RenameSession(ctx, "nope", "x"));
  Z_ASSERT_OK(store->SetSessionPinned(ctx, "nope", true));
  auto s = store->SessionByID(ctx, Sid(1));
  ASSERT_TRUE(s && s->has_value());
  EXPECT_EQ(**s, (Session{Sid(1), "Утро", At(1), true}));
}

}  // namespace
}  // namespace zandoric::store
