// The AT-SPI fixture itself, against GTK's own buttons: the application found by its pid,
// its buttons' names, roles, states, extents and actions, an action done and its event, the
// focus moved and announced.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/window/atspi_client.h"

namespace zandoric::uitest {
namespace {

std::string buttonsProgram() {
  if (const char* p = std::getenv("ZANDORIC_ATSPI_BUTTONS"); p && *p) return p;
  return (testutil::SelfExe().parent_path() / "zandoric_atspi_buttons").string();
}

TEST(AtspiFixture, ReadsAndDrivesGtkButtons) {
  if (!XSession::Available() || !AtspiBus::Available()) GTEST_SKIP() << "no Xvfb/openbox or at-spi2-core";
  XSession x;
  std::string why;
  ASSERT_TRUE(x.Start(&why)) << why;
  AtspiBus bus;
  ASSERT_TRUE(bus.Start(x, &why)) << why;
  ASSERT_TRUE(x.WaitForManager());

  Child prog = x.Spawn({buttonsProgram(), "3"}, bus.Env(), x.root() / "buttons.log");
  Accessible app = bus.WaitApp(prog.pid());
  ASSERT_TRUE(app) << testutil::ReadFile(x.root() / "buttons.log");
  EXPECT_EQ(app.Role(), ATSPI_ROLE_APPLICATION);

  auto isButton = [](int n) {
    return [n](const Accessible& a) {
      return a.Role() == ATSPI_ROLE_PUSH_BUTTON && a.Name() == "Кнопка " + std::to_string(n);
    };
  };
  Accessible frame;
  ASSERT_TRUE(WaitAccessible([&] {
    frame = FindAccessible(
        app, [](const Accessible& a) { return a.Role() == ATSPI_ROLE_FRAME; }, 1);
    return frame && FindAccessible(frame, isButton(3)) && frame.Has(ATSPI_STATE_SHOWING);
  }));
  EXPECT_EQ(frame.Name(), "atspi buttons");

  Accessible b2 = FindAccessible(frame, isButton(2));
  ASSERT_TRUE(b2);
  EXPECT_EQ(b2.RoleName(), "push button");
  const auto states = b2.States();
  EXPECT_NE(std::find(states.begin(), states.end(), "focusable"), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "enabled"), states.end());
  const auto r = b2.Extents();
  ASSERT_TRUE(r);
  EXPECT_GT(r->width, 0);
  EXPECT_GT(r->height, 0);
  // The point in the middle of the button is the button. A window just shown may still be
  // placed or sized by the window manager, moving the button between the question for its
  // extents and the one for the point: both are asked again until they meet.
  Accessible inner;
  EXPECT_TRUE(WaitAccessible([&] {
    const auto at = b2.Extents();
    if (!at) return false;
    const int px = at->x + at->width / 2, py = at->y + at->height / 2;
    inner = frame.AtPoint(px, py);
    for (int i = 0; inner && inner.Role() != ATSPI_ROLE_PUSH_BUTTON && i < 8; ++i) inner = inner.AtPoint(px, py);
    return inner.Name() == "Кнопка 2";
  })) << inner.Name();

  const auto actions = b2.Actions();
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions[0].name, "click");

  EventLog log({"object:property-change:accessible-name", "object:state-changed:focused"});
  ASSERT_TRUE(b2.DoAction(0));
  EXPECT_TRUE(log.Wait([](const AccessibleEvent& e) {
    return e.type == "object:property-change:accessible-name" && e.source.Name() == "Нажата 2";
  }));
  EXPECT_EQ(b2.Name(), "Нажата 2");

  // The focus of a window the window manager has made active.
  ASSERT_TRUE(WaitAccessible([&] { return frame.Has(ATSPI_STATE_ACTIVE); }));
  Accessible b3 = FindAccessible(frame, isButton(3));
  ASSERT_TRUE(b3.GrabFocus());
  EXPECT_TRUE(log.Wait([](const AccessibleEvent& e) {
    return e.type == "object:state-changed:focused" && e.detail1 == 1 && e.source.Name() == "Кнопка 3";
  }));
  EXPECT_TRUE(WaitAccessible([&] { return b3.Has(ATSPI_STATE_FOCUSED); }));

  // Out of range: nothing.
  EXPECT_FALSE(frame.Child(1000));

  prog.Signal(SIGTERM);
  EXPECT_TRUE(prog.Wait());
}

}  // namespace
}  // namespace zandoric::uitest
