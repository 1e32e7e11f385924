/*
 * Runs the placement functions against fake monitors, clients and a fake host, with ui.json
 * written to a temporary folder. The pure fitting arithmetic comes first as a table, then the
 * choice of monitor, then both joined in fitWindow, which reads the host's bounds and writes them
 * back. Host bounds are x, y, width, height, while monitors and clients are given as left, top,
 * right, bottom, so the same window looks different in the two.
 */
#include "cmd/zandoric-ui/shell/placement.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/settings.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

// A window too large is shrunk first and then moved, and one that already fits keeps its place.
// Off to the right, the largest x is 1920 - 12 - 1180 = 728, and y 50 stays.
TEST(FitWindowRectTest, Cases) {
  struct Case {
    const char* name;
    WindowRect in;
    int64_t l, t, r, b;
    double scale;
    WindowRect want;
  };
  // The 24 x 24 work area is exactly twice the margin, the largest that still leaves the window as
  // it was.
  const std::vector<Case> cases = {
      // 144 DPI: 0,0,2880,1560 is 12,12,1908,1028 in window units.
      {"scale 1.5 larger", {0, 0, 4000, 4000}, 0, 0, 2880, 1560, 1.5, {12, 12, 1896, 1016}},
      {"scale 1.5 fits", {100, 100, 1180, 760}, 0, 0, 2880, 1560, 1.5, {100, 100, 1180, 760}},
      {"off to the right", {3000, 50, 1180, 760}, 0, 0, 1920, 1080, 1, {728, 50, 1180, 760}},
      {"gone monitor", {-2500, -900, 1180, 760}, 0, 0, 1920, 1080, 1, {12, 12, 1180, 760}},
      {"larger than work area", {40, 40, 2500, 1400}, 0, 0, 1920, 1080, 1, {12, 12, 1896, 1056}},
      {"tiny work area", {5, 5, 1180, 760}, 0, 0, 24, 24, 1, {5, 5, 1180, 760}},
      {"scale 0 is 1", {0, 0, 1180, 760}, 0, 0, 1920, 1080, 0, {12, 12, 1180, 760}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitWindowRect(c.in, c.l, c.t, c.r, c.b, kWindowMargin, c.scale), c.want);
  }
}

// The primary monitor's work area starts at y 30 and the second's at x 1920, so a single edge
// tells which monitor was picked, and that its work area was taken rather than its bounds.
FakeWindows TwoMonitors() {
  FakeWindows ws;
  ws.monitors.resize(2);
  ws.monitors[0].bounds = {0, 0, 1920, 1080};
  ws.monitors[0].work = {0, 30, 1920, 1080};
  ws.monitors[0].primary = true;
  ws.monitors[1].bounds = {1920, 0, 4800, 1620};
  ws.monitors[1].work = {1920, 0, 4800, 1560};
  return ws;
}

// The client spans x 2000 to 3180, wholly on the second monitor, so left 1920 and bottom 1560 must
// come back and not the primary's edges.
TEST(WindowWorkAreaTest, MonitorOfTheWindowAndItsScale) {
  FakeWindows ws = TwoMonitors();
  ws.clients[7] = {"Zandoric 1.0.76", {2000, 100, 3180, 860}, false};
  // Xft.dpi sizes text only: the window units are the toolkit's window scale.
  ws.dpi = 144;
  auto wa = windowWorkArea(ws, "Zandoric 1.0.76", 1);
  ASSERT_TRUE(wa);
  EXPECT_EQ(wa->left, 1920);
  EXPECT_EQ(wa->bottom, 1560);
  EXPECT_DOUBLE_EQ(wa->scale, 1);
  EXPECT_DOUBLE_EQ(windowWorkArea(ws, "Zandoric 1.0.76", 2)->scale, 2);
  // A dpi of 0 changes nothing either: the scale returned is the one passed in.
  ws.dpi = 0;
  EXPECT_DOUBLE_EQ(windowWorkArea(ws, "Zandoric 1.0.76", 2)->scale, 2);

  // No window of that title: the active one; none at all: the primary monitor.
  ws.active = 7;
  // The title matches no client, so the second monitor can only come from the active window 7.
  EXPECT_EQ(windowWorkArea(ws, "Zandoric dev", 1)->left, 1920);
  ws.active.reset();
  auto primary = windowWorkArea(ws, "Zandoric dev", 1);
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->top, 30);
  // With no monitors there is no primary to fall back to, and the result is an error rather than
  // an empty area.
  ws.monitors.clear();
  EXPECT_FALSE(windowWorkArea(ws, "Zandoric dev", 1));
}

// The window lies on neither monitor, and the primary's area is used: x becomes 0 + 12, while y
// 100 is already past 30 + 12 = 42 and stays. The second monitor would have given x 1932.
TEST(FitWindowTest, MovesTheHostWindowIntoItsWorkArea) {
  FakeWindows ws = TwoMonitors();
  ws.clients[7] = {"Zandoric 1.0.76", {-3000, 100, -1820, 860}, false};
  FakeHost host;
  host.bounds = {-3000, 100, 1180, 760};
  ASSERT_TRUE(fitWindow(host, ws, "Zandoric 1.0.76"));
  EXPECT_EQ(host.bounds, (WindowRect{12, 100, 1180, 760}));
}

// The first client differs by one trailing space and must not match; the second does, and is
// de-iconified as well as activated.
TEST(ActivateTest, FindsByExactTitleAndActivates) {
  FakeWindows ws;
  ws.clients[3] = {"Zandoric 1.0.76 ", {}, true};
  EXPECT_FALSE(activateExistingWindow(ws, "Zandoric 1.0.76"));
  ws.clients[4] = {"Zandoric 1.0.76", {}, true};
  EXPECT_TRUE(activateExistingWindow(ws, "Zandoric 1.0.76"));
  EXPECT_EQ(ws.activated, std::vector<platform::x11::WindowID>{4});
  EXPECT_FALSE(ws.clients[4].iconic);
}

TEST(ActivateTest, TheInstanceWindowGoesByPidAndClass) {
  const std::string title = "Zandoric 1.0.76";
  FakeLayer layer;
  // Listed (and so found by title) before the instance's own: another client's copies.
  layer.Add({.cls = "Zandoric", .pid = 50, .title = title});
  // These two have the right pid but the wrong class, so neither the pid nor the title is enough
  // alone.
  layer.Add({.cls = "Other", .pid = 42, .title = title});
  layer.Add({.cls = "ZandoricProjectWindow", .pid = 42, .title = title});
  EXPECT_FALSE(activateInstanceWindow(layer, 42, title));
  const auto main = layer.Add({.cls = "Zandoric", .pid = 42, .title = title, .iconic = true});
  // Added last, the dialog is the top-most window of pid 42, yet the title match still wins over
  // it in the first call.
  const auto dialog = layer.Add({.cls = "Zandoric", .pid = 42, .title = "Настройки"});
  ASSERT_TRUE(activateInstanceWindow(layer, 42, title));
  EXPECT_EQ(layer.focused, std::vector<platform::x11::WindowID>{main});
  // Without a window of the title, the instance's top-most.
  ASSERT_TRUE(activateInstanceWindow(layer, 42, "Zandoric 2.0"));
  EXPECT_EQ(layer.focused.back(), dialog);
  // No client belongs to pid 7, and the matching title does not help.
  EXPECT_FALSE(activateInstanceWindow(layer, 7, title));
}

// Follows one settings file through restore and save. A size below the minimum is raised on
// restore (500 x 400 becomes 900 x 520), but on save it means the window is skipped with success.
TEST(WindowBoundsTest, RestoreRaisesAndSaveSkipsOddWindows) {
  TempDir d;
  const fs::path ui = d / "ui.json";
  FakeHost host;
  ASSERT_TRUE(restoreWindowBounds(host, ui));  // no file: nothing changes
  EXPECT_EQ(host.bounds, (WindowRect{0, 0, 1180, 760}));
  WriteFile(ui, R"({"window_x":30,"window_y":40,"window_width":500,"window_height":400})");
  ASSERT_TRUE(restoreWindowBounds(host, ui));
  EXPECT_EQ(host.bounds, (WindowRect{30, 40, 900, 520}));

  WriteFile(ui, R"({"language":"en"})");
  for (auto setup : std::vector<std::function<void(FakeHost&)>>{[](FakeHost& h) { h.maximised = true; },
                                                                [](FakeHost& h) { h.minimised = true; },
                                                                [](FakeHost& h) {
                                                                  // One unit under the minimum width of 900, with a
                                                                  // height that would pass.
                                                                  h.bounds = {1, 1, 899, 600};
                                                                }}) {
    FakeHost odd;
    setup(odd);
    ASSERT_TRUE(saveWindowBounds(odd, ui));
    EXPECT_EQ(testutil::ReadFile(ui), R"({"language":"en"})");
  }
  // A negative x is a valid place, as on a monitor left of the primary, and is saved unchanged.
  // The language already in the file must survive the save.
  host.bounds = {-5, 7, 1000, 600};
  ASSERT_TRUE(saveWindowBounds(host, ui));
  auto s = loadUISettings(ui);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->language, "en");
  EXPECT_EQ(s->window_x, -5);
  EXPECT_EQ(s->window_width, 1000);

  // The settings do not load with this language, so the save fails and leaves the file as it was.
  // The prefix appears twice because the cause already carries one.
  WriteFile(ui, R"({"language":"EN"})");
  auto bad = saveWindowBounds(host, ui);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("settings: settings: ")) << bad.error().Text();
  EXPECT_EQ(testutil::ReadFile(ui), R"({"language":"EN"})");
}

}  // namespace
}  // namespace zandoric::ui
