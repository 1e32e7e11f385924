/*
 * Drives the session calls through the app and then reads the store directly to see which rows
 * they left. Most tests capture sessions of the two fixture projects and go on from there. Since a
 * capture repeating the newest session's projects adds nothing, a test that needs several sessions
 * has to vary the sequence. The last test needs no workspace and covers only the JSON forms.
 */
#include "app/sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "app/app.h"
#include "app/testutil/workspace_fixture.h"
#include "base/json.h"
#include "domain/project.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using wstest::WorkspaceAppTest;
using StringList = std::vector<std::string>;

// Gives each test two projects in folders of their own, with their ids in p and q.
class SessionsTest : public WorkspaceAppTest {
 protected:
  void SetUp() override {
    WorkspaceAppTest::SetUp();
    Dir("P/PROJ_A");
    Dir("Q/PROJ_B");
    p = Add(tmp / "P").project.id;
    q = Add(tmp / "Q").project.id;
  }
  // An error marks the test as failed but does not stop it, so callers that need a new session
  // check created themselves.
  CaptureResult Capture(const std::vector<SessionWindowInput>& in) {
    auto [r, st] = app.Board().CaptureSession(ctx, in);
    EXPECT_TRUE(st) << st.error().Text();
    return r;
  }
  std::string p, q;
};

TEST_F(SessionsTest, InputsAreCleanedAndUnknownProjectsSkipped) {
  // Only q gets a saved window state, so the capture below shows both ways: p without one and q
  // with one.
  domain::WindowState saved;
  saved.project_id = q;
  saved.machine_id = "machine-1";
  saved.bounds = {7, 7, 70, 70};
  saved.tabs = StringList{"PROJ_B"};
  saved.active_tab = 0;
  ASSERT_TRUE(store->SaveWindowState(ctx, saved));

  // Five inputs leave two windows. The first p is trimmed and kept with its rectangle; the second
  // p, the unknown project and the blank id are dropped; q follows with order 1 and, having no
  // live bounds, takes the saved ones.
  auto r = Capture({{" " + p + " ", {1, 2, 3, 4}, true},
                    {p, {9, 9, 9, 9}, true},
                    {"no-such-project", {}, false},
                    {"  ", {}, true},
                    {q, {}, false}});
  ASSERT_TRUE(r.created);
  auto windows = store->SessionWindows(ctx, r.session.id);
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0].project_id, p);
  EXPECT_EQ((*windows)[0].sort_order, 0);
  EXPECT_EQ((*windows)[0].bounds, (domain::Bounds{1, 2, 3, 4}));
  // The substitute value tells an absent list from an empty one: an absent list would read as
  // "absent" and fail the comparison.
  EXPECT_EQ((*windows)[0].tabs.value_or(StringList{"absent"}), StringList{});
  EXPECT_EQ((*windows)[0].active_tab, 0);
  EXPECT_EQ((*windows)[1].project_id, q);
  EXPECT_EQ((*windows)[1].sort_order, 1);
  EXPECT_EQ((*windows)[1].bounds, saved.bounds);
  EXPECT_EQ((*windows)[1].tabs, saved.tabs);

  // The first id is dropped at the project lookup and the second while the inputs are cleaned;
  // both paths have to end in an empty result without a new row.
  auto none = Capture({{"ghost", {}, false}, {"", {}, false}});
  EXPECT_FALSE(none.created);
  EXPECT_EQ(none.session, domain::Session{});
  EXPECT_EQ(Capture({}).session, domain::Session{});
  EXPECT_EQ(Count("sessions"), 1);
}

TEST_F(SessionsTest, TheSameSequenceIsNoNewSession) {
  auto first = Capture({{p, {}, false}, {q, {}, false}});
  ASSERT_TRUE(first.created);
  auto windows_before = store->SessionWindows(ctx, first.session.id);
  // Only the rectangles differ from the first capture, so no session is added and the stored rows
  // keep their old bounds.
  auto same = Capture({{p, {5, 5, 50, 50}, true}, {q, {6, 6, 60, 60}, true}});
  EXPECT_FALSE(same.created);
  EXPECT_EQ(same.session, first.session);
  EXPECT_EQ(*store->SessionWindows(ctx, first.session.id), *windows_before);
  EXPECT_EQ(Count("sessions"), 1);

  auto swapped = Capture({{q, {}, false}, {p, {}, false}});
  EXPECT_TRUE(swapped.created);
  EXPECT_NE(swapped.session.id, first.session.id);
  // The newest session now holds q, p, so q alone matches its start and differs only in length.
  auto shorter = Capture({{q, {}, false}});
  EXPECT_TRUE(shorter.created);
  EXPECT_EQ(Count("sessions"), 3);
}

TEST_F(SessionsTest, LabelIsLocalTimeAndCreatedAtUTC) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved_tz = old ? old : "";
  // In a POSIX zone string the sign is reversed: "JST-9" is nine hours ahead of UTC, so 00:05 UTC
  // is labelled 09:05. This is why nine hours are added below.
  setenv("TZ", "JST-9", 1);
  tzset();
  auto r = Capture({{p, {}, false}});
  // The zone belongs to the whole process, so it is restored before the first assertion that could
  // leave the test early.
  if (old) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(r.created);
  Time::Civil local = r.session.created_at.Add(std::chrono::hours(9)).UTC();
  EXPECT_EQ(r.session.label,
            fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.year, local.month, local.day, local.hour, local.minute));
  EXPECT_FALSE(r.session.pinned);
  auto stored = store->SessionByID(ctx, r.session.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->created_at, r.session.created_at);
  EXPECT_EQ((*stored)->label, r.session.label);
}

TEST_F(SessionsTest, HistoryKeepsTwentyUnpinnedPlusPinnedAndStartup) {
  std::vector<std::string> ids;
  // Alternating p and q makes each capture differ from the newest session. With one project
  // throughout, every call after the first would return the same id.
  for (int i = 0; i < 3; ++i) ids.push_back(Capture({{i % 2 ? q : p, {}, false}}).session.id);
  ASSERT_TRUE(app.Board().MarkStartupSession(ctx));  // the third
  auto startup = app.Board().LastStartupSessionID(ctx);
  ASSERT_TRUE(startup);
  EXPECT_EQ(*startup, ids[2]);
  // The pin has to come before the twenty captures below, whose trims would otherwise drop this
  // session as too old.
  ASSERT_TRUE(app.Board().SetSessionPinned(ctx, ids[0], true));
  for (int i = 3; i < 23; ++i) ids.push_back(Capture({{i % 2 ? q : p, {}, false}}).session.id);
  // 23 made: the pinned first, the start-up third, and the newest 20 others stay.
  auto all = store->ListSessions(ctx, 100);
  ASSERT_TRUE(all);
  StringList stored;
  for (const auto& s : *all) stored.push_back(s.id);
  EXPECT_EQ(stored.size(), 22u);
  // The second session is neither pinned nor marked and lies outside the newest 20, so it is the
  // one that gets trimmed.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), ids[1]), 0);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), ids[0]), 1);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), ids[2]), 1);

  auto list = app.Board().ListSessions(ctx);
  ASSERT_TRUE(list) << list.error().Text();
  // Every pinned session and the 20 newest unpinned ones.
  ASSERT_EQ(list->size(), 21u);
  EXPECT_EQ(list->front().id, ids[22]);
  int startups = 0, pinned = 0;
  for (const auto& s : *list) {
    startups += s.startup;
    pinned += s.pinned;
  }
  EXPECT_EQ(startups, 0);  // the start-up session is the 22nd newest unpinned
  EXPECT_EQ(pinned, 1);
}

TEST_F(SessionsTest, SummaryAndDetailShowAvailability) {
  Dir("R/PROJ_C");
  Dir("S/PROJ_D");
  std::string r = Add(tmp / "R").project.id;
  std::string s = Add(tmp / "S").project.id;
  // The copy differs only in its machine id. It stands for a second machine on the same catalogue,
  // where the projects have no folder.
  App elsewhere = app;
  elsewhere.Core().MachineID = "machine-2";
  auto cap = Capture({{p, {}, false}, {q, {}, false}, {r, {}, false}, {s, {}, false}});
  ASSERT_TRUE(cap.created);
  ASSERT_TRUE(app.Board().MarkStartupSession(ctx));
  ASSERT_TRUE(app.Board().SetSessionPinned(ctx, cap.session.id, true));
  // From here the four windows differ: p is intact, q has no project, r has lost its folder, and s
  // has a folder but a blank title. So missing is 2, for q and r, and the ids stand in as titles
  // for q and s.
  ASSERT_TRUE(app.Projects().DeleteProject(ctx, q));               // deleted
  fs::remove_all(tmp / "R");                                       // folder gone
  Sql("UPDATE projects SET title = '  ' WHERE id = '" + s + "'");  // blank title

  auto list = app.Board().ListSessions(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const SessionSummary& sum = (*list)[0];
  EXPECT_EQ(sum.window_count, 4);
  EXPECT_EQ(sum.missing, 2);
  EXPECT_THAT(sum.project_titles, ElementsAre("P", q, "R", s));
  EXPECT_TRUE(sum.startup);
  EXPECT_TRUE(sum.pinned);

  auto d = app.Board().SessionDetail(ctx, cap.session.id);
  ASSERT_TRUE(d) << d.error().Text();
  // The listing and the detail read the store in different ways, so this equality keeps their
  // summaries in step.
  EXPECT_EQ(d->session, sum);  // pinned included
  ASSERT_EQ(d->windows.size(), 4u);
  EXPECT_EQ(d->windows[0].path, (tmp / "P").string());
  EXPECT_TRUE(d->windows[0].available);
  EXPECT_EQ(d->windows[1].title, q);
  EXPECT_EQ(d->windows[1].path, "");
  EXPECT_FALSE(d->windows[1].available);
  // The path is still shown after the folder has gone; only available changes.
  EXPECT_EQ(d->windows[2].path, (tmp / "R").string());
  EXPECT_FALSE(d->windows[2].available);
  EXPECT_EQ(d->windows[3].sort_order, 3);
  // This window had neither a live rectangle nor a saved state.
  EXPECT_EQ(d->windows[3].bounds, domain::kDefaultWindowBounds);
  Json j = ToJson(*d);
  EXPECT_TRUE(j["session"]["pinned"].get<bool>());
  EXPECT_EQ(j["windows"][1]["title"], q);

  // On a machine where nothing is bound every window is missing.
  auto there = elsewhere.Board().ListSessions(ctx);
  ASSERT_TRUE(there);
  EXPECT_EQ((*there)[0].missing, 4);
  // The title belongs to the project and not to its folder on a machine, so it is known here too.
  EXPECT_EQ((*there)[0].project_titles[0], "P");
}

TEST_F(SessionsTest, RenamePinDeleteAndStartup) {
  // Marking with no session stored is a success that leaves the mark empty.
  ASSERT_TRUE(app.Board().MarkStartupSession(ctx));
  auto none = app.Board().LastStartupSessionID(ctx);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  auto id = Capture({{p, {}, false}}).session.id;

  std::string cyr80, cyr81;
  // The letter takes two bytes in UTF-8, so 80 of them are 160 bytes and pass only if the limit
  // counts code points.
  for (int i = 0; i < 80; ++i) cyr80 += "ж";
  cyr81 = cyr80 + "ы";
  struct Case {
    std::string id, label, want;
  };
  // The first two cases join a bad label to an unknown id and expect the label's message, which
  // fixes the order of the checks. The last has 80 letters between spaces and passes because the
  // label is trimmed before it is counted; an empty want means success.
  Case cases[] = {
      {"nobody", "   ", "укажите имя сессии"},
      {"nobody", cyr81, "имя сессии длиннее 80 символов"},
      {"nobody", "ok", "сессия \"nobody\" не найдена"},
      {id, " " + cyr80 + " ", ""},
  };
  for (const auto& c : cases) {
    auto st = app.Board().RenameSession(ctx, c.id, c.label);
    EXPECT_EQ(st ? "" : st.error().Text(), c.want) << c.label;
  }
  EXPECT_EQ((*store->SessionByID(ctx, id))->label, cyr80);

  auto pin = app.Board().SetSessionPinned(ctx, "nobody", true);
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error().Text(), "сессия \"nobody\" не найдена");
  // The quote inside the id has to come out escaped in the message.
  auto detail = app.Board().SessionDetail(ctx, "x\"y");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().Text(), "сессия \"x\\\"y\" не найдена");

  ASSERT_TRUE(app.Board().MarkStartupSession(ctx));
  EXPECT_EQ(*app.Board().LastStartupSessionID(ctx), id);
  // Deleting an unknown id succeeds and leaves the mark alone; deleting the marked session clears
  // it.
  EXPECT_TRUE(app.Board().DeleteSession(ctx, "nobody"));
  EXPECT_EQ(*app.Board().LastStartupSessionID(ctx), id);
  ASSERT_TRUE(app.Board().DeleteSession(ctx, id));
  EXPECT_EQ(*app.Board().LastStartupSessionID(ctx), "");
  EXPECT_EQ(Count("sessions"), 0);
  // The window rows have to go together with their session.
  EXPECT_EQ(Count("session_windows"), 0);
}

TEST(SessionRecords, JsonForms) {
  SessionWindowInput in;
  ASSERT_TRUE(FromJson(JsonParse(R"({"project_id":"p1","bounds":[1,2,3,4],"has_bounds":true})").value(), in));
  EXPECT_EQ(in, (SessionWindowInput{"p1", {1, 2, 3, 4}, true}));
  // The text is compared whole, so the order of the keys is checked as well as the values.
  EXPECT_EQ(ToJson(in).dump(), R"({"project_id":"p1","bounds":[1,2,3,4],"has_bounds":true})");
  // A number where a string belongs is an error and is not converted.
  EXPECT_FALSE(FromJson(JsonParse(R"({"project_id":5})").value(), in));
  SessionSummary s;
  // Only the id is set, so the rest shows the defaults: an unset time is written as year 1, and no
  // titles as an empty array, not null.
  s.id = "s";
  EXPECT_EQ(ToJson(s).dump(), R"({"id":"s","label":"","created_at":"0001-01-01T00:00:00Z","window_count":0,)"
                              R"("missing":0,"project_titles":[],"startup":false,"pinned":false})");
}

}  // namespace
}  // namespace zandoric::app
