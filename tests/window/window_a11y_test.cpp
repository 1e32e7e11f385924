// zandoric-window as a screen reader meets it: the built program in a private X session with
// the AT-SPI buses, its chrome read and driven through libatspi, its keys typed with
// xdotool. Every wait is on an AT-SPI event or a condition the client reads again after
// each message, never on the clock.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/x11/window_control.h"
#include "shellwindow/chrome.h"
#include "shellwindow/native_strings.h"
#include "tests/window/atspi_client.h"
#include "tests/window/window_suite.h"

// Xlib last: its macros (None, Status) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace zandoric::uitest {
namespace {

namespace fs = std::filesystem;

bool HasState(const std::vector<std::string>& states, const std::string& s) {
  return std::find(states.begin(), states.end(), s) != states.end();
}

class WindowA11y : public WindowSuite<AtspiSuite> {
 protected:
  void SetUp() override {
    if (x_ == nullptr) GTEST_SKIP() << "no X session or AT-SPI (Xvfb, openbox or at-spi2-core missing)";
    fs::remove_all(DB().parent_path());
    fs::remove_all(x_->root() / "work");
  }

  void AddProject(const std::string& title, const std::vector<std::string>& folders) {
    const fs::path ws = x_->root() / "work" / title;
    for (const std::string& f : folders) {
      fs::create_directories(ws / f);
      testutil::WriteFile(ws / f / "note.txt", f + "\n");
    }
    auto r = testutil::RunProcess({testutil::BuiltProgram("ZANDORIC_CLI", "zandoric-cli"), "-db", DB().string(),
                                   "-machine", "HERE", "add", ws.string()},
                                  std::nullopt, x_->Env(ProgramEnv()));
    ASSERT_EQ(r.exit_code, 0) << r.stdout << r.stderr;
    fs::create_directories(ws / "0_bk_arch");
  }

  // The window of a new project with three tabs a, b and c, and its chrome panel once the
  // panel shows its tabs.
  struct Opened {
    Child child;
    platform::x11::WindowID xid = 0;
    Accessible panel;
  };
  void Open(Opened& o, const std::string& program = {}, const std::vector<std::string>& env = {}) {
    AddProject("Мост", {"a", "b", "c"});
    o.child = Start("Мост", program, env);
    auto w = x_->WaitClient("Мост — Zandoric");
    ASSERT_TRUE(w) << testutil::ReadFile(CrashFile()) << Log();
    o.xid = *w;
    Accessible app = bus_->WaitApp(o.child.pid());
    ASSERT_TRUE(app) << testutil::ReadFile(CrashFile());
    ASSERT_TRUE(WaitAccessible([&] {
      o.panel = FindAccessible(app, [](const Accessible& a) { return a.Id() == "zandoric-window"; });
      return o.panel && o.panel.ChildCount() >= 10 && o.panel.Has(ATSPI_STATE_SHOWING);
    })) << testutil::ReadFile(CrashFile());
  }
  int Key(platform::x11::WindowID w, const std::string& keys) {
    (void)x_->Xdotool({"windowactivate", "--sync", std::to_string(w)});
    return x_->Xdotool({"key", "--clearmodifiers", keys});
  }
  // Waits for the focus event of the element named name (one already in the log counts).
  static bool GainsFocus(EventLog& log, const std::string& name) {
    return log
        .Wait([&](const AccessibleEvent& e) {
          return e.type == "object:state-changed:focused" && e.detail1 == 1 && e.source.Name() == name;
        })
        .has_value();
  }
  // Types keys into the window, then waits for the focus event of the element named name.
  bool KeyMovesFocus(EventLog& log, platform::x11::WindowID w, const std::string& keys, const std::string& name) {
    log.Clear();
    return Key(w, keys) == 0 && GainsFocus(log, name);
  }
  // How many of the panel's elements say they have the focus.
  static int FocusedCount(const Accessible& panel) {
    int n = 0;
    for (const Accessible& c : panel.Children()) n += c.Has(ATSPI_STATE_FOCUSED);
    return n;
  }
  // The window's minimum width as its size hints tell the window manager; -1 for none.
  static long MinWidth(platform::x11::WindowID w) {
    Display* d = XOpenDisplay(x_->display().c_str());
    if (d == nullptr) return -1;
    XSizeHints hints{};
    long supplied = 0;
    long out = -1;
    if (XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PMinSize)) out = hints.min_width;
    XCloseDisplay(d);
    return out;
  }
  // Drags the window's right edge by dx, as a user resizes it.
  static int DragRightEdge(platform::x11::WindowID w, const Accessible& panel, int dx) {
    const auto r = panel.Extents();
    if (!r) return -1;
    return x_->ManagerDrag(w, XSession::Handover::kPress, r->x + r->width - 2, r->y + r->height / 2, dx, 0);
  }
  // The child named so, empty when there is none.
  static Accessible Named(const Accessible& panel, const std::string& name) {
    for (const Accessible& c : panel.Children())
      if (c.Name() == name) return c;
    return {};
  }
};

// GTK's own texts, here the OK button of the box a start without a project shows, speak the
// program's language, whatever the locale of the session (C.UTF-8).
TEST_F(WindowA11y, GtkOwnButtonsSpeakTheProgramsLanguage) {
  fs::create_directories(DB().parent_path());
  for (const auto& [lang, ok] : std::vector<std::pair<std::string, std::string>>{{"zh-CN", "确定"}, {"en", "OK"}}) {
    SCOPED_TRACE(lang);
    Child c =
        x_->Spawn({testutil::BuiltProgram("ZANDORIC_WINDOW", "zandoric-window"), "-db", DB().string(), "-lang", lang},
                  ProgramEnv(), CrashFile());
    Accessible app = bus_->WaitApp(c.pid());
    ASSERT_TRUE(app) << testutil::ReadFile(CrashFile());
    Accessible button;
    ASSERT_TRUE(WaitAccessible([&] {
      button = FindAccessible(app, [](const Accessible& a) { return a.Role() == ATSPI_ROLE_PUSH_BUTTON; });
      return static_cast<bool>(button);
    })) << testutil::ReadFile(CrashFile());
    EXPECT_NE(button.Name().find(ok), std::string::npos) << button.Name();
    EXPECT_TRUE(button.DoAction(0));
    EXPECT_EQ(c.Wait(), 1);
  }
}

// Whether text holds a letter of the Cyrillic block (its UTF-8 lead bytes; no byte of a
// Chinese or Latin letter is one).
bool HasCyrillic(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0xD0 && b <= 0xD3;
  });
}

// The names in the tree under root, depth first.
void NamesUnder(const Accessible& root, std::vector<std::string>& out, int depth = 14) {
  if (depth == 0) return;
  out.push_back(root.Name());
  for (const Accessible& c : root.Children()) NamesUnder(c, out, depth - 1);
}

// A window started in Russian takes the language the desktop program tells it through its
// socket: the chrome's buttons, the folder view's column titles, the settings menu and the
// folder chooser (its own buttons and GTK's texts in it) speak English, then Chinese, and
// nothing in them is left in Russian (the project's own name "Мост" aside).
TEST_F(WindowA11y, AWindowToldANewLanguageSpeaksItEverywhere) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  Accessible app = bus_->WaitApp(o.child.pid());
  ASSERT_TRUE(app);
  auto russianIn = [](std::vector<std::string> names) {
    std::string found;
    for (std::string& n : names) {
      for (size_t at; (at = n.find("Мост")) != std::string::npos;) n.erase(at, std::string("Мост").size());
      if (HasCyrillic(n)) found += n + "\n";
    }
    return found;
  };
  for (const std::string lang : {"en", "zh-CN"}) {
    SCOPED_TRACE(lang);
    const shellwindow::NativeStrings& t = shellwindow::NativeStringsFor(lang);
    ASSERT_TRUE(platform::x11::SendLanguage(x_->runtime() / "zandoric", o.child.pid(), lang));
    ASSERT_TRUE(WaitAccessible([&] { return o.panel.Child(0).Name() == t.Back; })) << o.panel.Child(0).Name();
    // The eight fixed buttons of the chrome.
    std::vector<std::string> chrome;
    for (int i = 0; i < 8; ++i) chrome.push_back(o.panel.Child(i).Name());
    EXPECT_EQ(russianIn(chrome), "");
    EXPECT_EQ(chrome[2], t.OpenFolder);
    // The active tab's folder view titles its columns in the language.
    Accessible column;
    ASSERT_TRUE(WaitAccessible([&] {
      column = FindAccessible(app, [&](const Accessible& a) { return a.Name() == t.ColumnName; });
      return static_cast<bool>(column);
    })) << lang;
    EXPECT_FALSE(FindAccessible(app, [&](const Accessible& a) { return a.Name() == "Имя"; }));
    // Its rows are listed again: their sizes and types are in the language too.
    Accessible table = FindAccessible(
        app, [](const Accessible& a) { return a.Role() == ATSPI_ROLE_TREE_TABLE || a.Role() == ATSPI_ROLE_TABLE; });
    ASSERT_TRUE(table);
    std::vector<std::string> cells;
    ASSERT_TRUE(WaitAccessible([&] {
      cells.clear();
      NamesUnder(table, cells);
      return std::find(cells.begin(), cells.end(), "note.txt") != cells.end() && russianIn(cells).empty();
    })) << russianIn(cells);

    // The compression menu, made when it opens.
    ASSERT_TRUE(o.panel.Child(6).DoAction(0));
    Accessible item;
    ASSERT_TRUE(WaitAccessible([&] {
      item = FindAccessible(app, [&](const Accessible& a) {
        return a.Role() == ATSPI_ROLE_CHECK_MENU_ITEM || a.Role() == ATSPI_ROLE_RADIO_MENU_ITEM ||
               a.Role() == ATSPI_ROLE_MENU_ITEM;
      });
      return item && item.Has(ATSPI_STATE_SHOWING);
    }));
    std::vector<std::string> menu;
    NamesUnder(item.Parent(), menu);
    EXPECT_EQ(russianIn(menu), "");
    EXPECT_NE(std::find(menu.begin(), menu.end(), t.LevelFast), menu.end()) << lang;
    ASSERT_EQ(Key(o.xid, "Escape"), 0);
    ASSERT_TRUE(WaitAccessible([&] { return !item.Has(ATSPI_STATE_SHOWING); }));

    // Ctrl+O: the folder chooser, GTK's own texts in it among the window's.
    ASSERT_EQ(Key(o.xid, "ctrl+o"), 0);
    Accessible chooser;
    ASSERT_TRUE(WaitAccessible([&] {
      chooser = FindAccessible(
          app,
          [&](const Accessible& a) {
            return (a.Role() == ATSPI_ROLE_FILE_CHOOSER || a.Role() == ATSPI_ROLE_DIALOG) &&
                   a.Name() == t.OpenFolderTitle;
          },
          2);
      return chooser && FindAccessible(chooser, [&](const Accessible& a) {
               return a.Role() == ATSPI_ROLE_PUSH_BUTTON && a.Name().find(t.DialogCancel) != std::string::npos;
             });
    })) << lang;
    std::vector<std::string> names;
    NamesUnder(chooser, names);
    EXPECT_EQ(russianIn(names), "");
    Accessible cancel = FindAccessible(chooser, [&](const Accessible& a) {
      return a.Role() == ATSPI_ROLE_PUSH_BUTTON && a.Name().find(t.DialogCancel) != std::string::npos;
    });
    ASSERT_TRUE(cancel.DoAction(0));
    ASSERT_TRUE(WaitAccessible([&] {
      return !FindAccessible(
          app, [&](const Accessible& a) { return a.Name() == t.OpenFolderTitle; }, 2);
    }));
  }
  EXPECT_NE(Log().find("msg=\"window language\" language=zh-CN"), std::string::npos) << Log();

  // The restore dialog, open while the language changes, follows too.
  const shellwindow::NativeStrings& ru = shellwindow::NativeStringsFor("ru");
  const shellwindow::NativeStrings& en = shellwindow::NativeStringsFor("en");
  ASSERT_TRUE(platform::x11::SendLanguage(x_->runtime() / "zandoric", o.child.pid(), "ru"));
  ASSERT_TRUE(WaitAccessible([&] { return o.panel.Child(0).Name() == ru.Back; }));
  ASSERT_EQ(Key(o.xid, "ctrl+shift+r"), 0);
  auto dialogNamed = [&](const std::string& title) {
    return FindAccessible(
        app, [&](const Accessible& a) { return a.Name() == title; }, 2);
  };
  ASSERT_TRUE(WaitAccessible([&] {
    Accessible d = dialogNamed(ru.DialogTitle);
    return d && FindAccessible(d, [&](const Accessible& a) { return a.Name() == ru.DialogNoArchives; });
  }));
  ASSERT_TRUE(platform::x11::SendLanguage(x_->runtime() / "zandoric", o.child.pid(), "en"));
  Accessible dialog;
  ASSERT_TRUE(WaitAccessible([&] {
    dialog = dialogNamed(en.DialogTitle);
    return dialog && FindAccessible(dialog, [&](const Accessible& a) { return a.Name() == en.DialogNoArchives; });
  }));
  std::vector<std::string> names;
  NamesUnder(dialog, names);
  EXPECT_EQ(russianIn(names), "");
  EXPECT_NE(std::find(names.begin(), names.end(), en.DialogPrompt), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), en.DialogClose), names.end());
}

TEST_F(WindowA11y, ThePanelShowsTheFixedButtonsAndTabsWithTheirNamesRolesStatesAndPlaces) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  const Accessible& panel = o.panel;
  EXPECT_EQ(panel.Role(), ATSPI_ROLE_PANEL);
  EXPECT_EQ(panel.Name(), "Мост — Zandoric — a");
  EXPECT_EQ(panel.Attributes()["class"], "ZandoricChrome");

  // The fixed buttons, the chips (the window's own), then the tabs.
  const auto kids = panel.Children();
  ASSERT_GE(kids.size(), 8u + 3u);
  const size_t chips = kids.size() - 8 - 3;
  // The window's own chip is the one selected.
  ASSERT_EQ(chips, 1u);
  EXPECT_EQ(kids[8].Role(), ATSPI_ROLE_PUSH_BUTTON);
  EXPECT_EQ(kids[8].Name(), "Мост");
  EXPECT_EQ(kids[8].Id(), "zandoric-chrome-9");
  EXPECT_TRUE(kids[8].Has(ATSPI_STATE_SELECTED));
  EXPECT_TRUE(kids[8].Has(ATSPI_STATE_ENABLED));
  EXPECT_EQ(kids[8].Actions().at(0).name, "Нажать");
  EXPECT_EQ(kids[8].Extents()->width > 0, true);
  struct Want {
    std::string name;
    AtspiRole role;
    std::string action, key;
  };
  const std::vector<Want> want = {
      {"Назад", ATSPI_ROLE_PUSH_BUTTON, "Нажать", ""},
      {"В проект", ATSPI_ROLE_PUSH_BUTTON, "Нажать", ""},
      {"Открыть папку", ATSPI_ROLE_PUSH_BUTTON, "Нажать", "<Control>o"},
      {"Распаковать…", ATSPI_ROLE_PUSH_BUTTON, "Нажать", "<Control><Shift>r"},
      {"Архивировать вкладку", ATSPI_ROLE_PUSH_BUTTON, "Нажать", "<Control><Shift>a"},
      {"Исключённые", ATSPI_ROLE_PUSH_BUTTON, "Нажать", ""},
      {"Сжатие: обычно", ATSPI_ROLE_PUSH_BUTTON_MENU, "Нажать", ""},
      {"Части: Один ZIP", ATSPI_ROLE_PUSH_BUTTON_MENU, "Нажать", ""},
      {"a", ATSPI_ROLE_PAGE_TAB, "Переключиться", "<Control>Tab"},
      {"b", ATSPI_ROLE_PAGE_TAB, "Переключиться", "<Control>Tab"},
      {"c", ATSPI_ROLE_PAGE_TAB, "Переключиться", "<Control>Tab"},
  };
  for (size_t w = 0; w < want.size(); ++w) {
    SCOPED_TRACE(want[w].name);
    const size_t i = w < 8 ? w : w + chips;
    const Accessible& c = kids[i];
    EXPECT_EQ(c.Name(), want[w].name);
    EXPECT_EQ(c.Role(), want[w].role);
    EXPECT_EQ(c.Id(), "zandoric-chrome-" + std::to_string(i + 1));
    EXPECT_EQ(c.IndexInParent(), static_cast<int>(i));
    EXPECT_EQ(c.Attributes()["class"], "ZandoricChrome");
    const auto actions = c.Actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].name, want[w].action);
    EXPECT_EQ(actions[0].key_binding, want[w].key);
    const auto states = c.States();
    EXPECT_TRUE(HasState(states, "focusable"));
    EXPECT_FALSE(HasState(states, "focused"));
    // Back has no window to go back to.
    EXPECT_EQ(HasState(states, "enabled"), i != 0);
    EXPECT_EQ(HasState(states, "sensitive"), i != 0);
    EXPECT_EQ(HasState(states, "selected"), w == 8);
    EXPECT_EQ(HasState(states, "has-popup"), i == 6 || i == 7);
  }
  EXPECT_EQ(kids[2].Id(), "zandoric-chrome-3");
  EXPECT_EQ(panel.Selected().size(), 1u);
  EXPECT_EQ(panel.Selected().empty() ? "" : panel.Selected()[0].Name(), "a");

  // On screen: the panel is the client area; tabs and settings sit where the metrics put them.
  const auto pe = panel.Extents();
  ASSERT_TRUE(pe);
  const auto client = x_->ClientSize(o.xid);
  EXPECT_EQ(pe->width, client.first);
  EXPECT_EQ(pe->height, client.second);
  const shellwindow::ChromeMetrics m = shellwindow::ComputeChromeMetrics(0, 0, pe->width, pe->height, 3, 1.0);
  auto screen = [&](const shellwindow::Rect& r) {
    return Accessible::Rect{pe->x + r.left, pe->y + r.top, r.Width(), r.Height()};
  };
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(kids[8 + chips + i].Extents(), screen(m.tabs[i])) << i;
  // The settings buttons widen to their labels: where they start, their height and the
  // gap between them are the metrics'.
  const auto level = kids[6].Extents(), parts = kids[7].Extents();
  ASSERT_TRUE(level && parts);
  EXPECT_EQ(level->x, screen(m.setLevel).x);
  EXPECT_EQ(level->y, screen(m.setLevel).y);
  EXPECT_EQ(level->height, m.setLevel.Height());
  EXPECT_GE(level->width, m.setLevel.Width());
  EXPECT_EQ(parts->x, level->x + level->width + 8);
  EXPECT_EQ(parts->y, level->y);
  EXPECT_GE(parts->width, m.setParts.Width());
  // The same in the window's own coordinates.
  const auto local = kids[8 + chips + 1].Extents(ATSPI_COORD_TYPE_WINDOW);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->x, m.tabs[1].left);
  EXPECT_EQ(local->y, m.tabs[1].top);
  // The status buttons lie in the status bar, one beside the other.
  for (int i = 1; i < 6; ++i) {
    const auto r = kids[static_cast<size_t>(i)].Extents();
    ASSERT_TRUE(r);
    EXPECT_GT(r->width, 0);
    EXPECT_GE(r->y, pe->y + m.settings.bottom);
  }

  // Out of the list: nothing.
  EXPECT_FALSE(panel.Child(static_cast<int>(kids.size())));
  EXPECT_FALSE(panel.Child(-1));
  EXPECT_FALSE(panel.SelectChild(2));                              // not a tab
  EXPECT_FALSE(panel.SelectChild(static_cast<int>(kids.size())));  // no child
}

TEST_F(WindowA11y, AnActionOnATabActivatesItAndTheSelectionFollows) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  EventLog log({"object:state-changed:selected", "object:property-change:accessible-name"});
  Accessible c = Named(o.panel, "c");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c.DoAction(0));
  ASSERT_TRUE(log.Wait([](const AccessibleEvent& e) {
    return e.type == "object:state-changed:selected" && e.detail1 == 1 && e.source.Name() == "c";
  })) << Log();
  EXPECT_TRUE(c.Has(ATSPI_STATE_SELECTED));
  EXPECT_FALSE(Named(o.panel, "a").Has(ATSPI_STATE_SELECTED));
  ASSERT_EQ(o.panel.Selected().size(), 1u);
  EXPECT_EQ(o.panel.Selected()[0].Name(), "c");
  EXPECT_TRUE(WaitAccessible([&] { return o.panel.Name() == "Мост — Zandoric — c"; }));
  const int n = o.panel.ChildCount();
  EXPECT_NE(Log().find("invoke accessible id=" + std::to_string(n) + R"( name=\"c\")"), std::string::npos) << Log();

  // Selecting through the panel is the same action.
  ASSERT_TRUE(o.panel.SelectChild(n - 2));
  ASSERT_TRUE(log.Wait([](const AccessibleEvent& e) {
    return e.type == "object:state-changed:selected" && e.detail1 == 1 && e.source.Name() == "b";
  }));
  EXPECT_FALSE(c.Has(ATSPI_STATE_SELECTED));
}

TEST_F(WindowA11y, F6ThenTabMovesTheFocusAndEscapeGivesItBack) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  EventLog log({"object:state-changed:focused", "object:active-descendant-changed"});
  auto focused = [&](const std::string& name) {
    return log.Wait([&](const AccessibleEvent& e) {
      return e.type == "object:state-changed:focused" && e.detail1 == 1 && e.source.Name() == name;
    });
  };
  // A key, then the focus event of the element it moves to.
  auto press = [&](const std::string& keys, const std::string& name) {
    log.Clear();
    return Key(o.xid, keys) == 0 && focused(name);
  };
  ASSERT_TRUE(press("F6", "Назад")) << Log();
  EXPECT_TRUE(log.Wait([](const AccessibleEvent& e) {
    return e.type == "object:active-descendant-changed" && e.object.Name() == "Назад";
  }));
  ASSERT_TRUE(press("Tab", "В проект"));
  ASSERT_TRUE(press("Tab", "Открыть папку"));
  EXPECT_TRUE(o.panel.Child(2).Has(ATSPI_STATE_FOCUSED));
  EXPECT_FALSE(o.panel.Child(1).Has(ATSPI_STATE_FOCUSED));
  // Shift+Tab on the first goes round to the last tab, Tab on the last to the first.
  ASSERT_TRUE(press("shift+Tab", "В проект"));
  ASSERT_TRUE(press("shift+Tab", "Назад"));
  ASSERT_TRUE(press("shift+Tab", "c"));
  ASSERT_TRUE(press("Tab", "Назад"));
  ASSERT_TRUE(press("shift+Tab", "c"));
  // Enter runs the focus element.
  ASSERT_EQ(Key(o.xid, "Return"), 0);
  EXPECT_TRUE(WaitAccessible([&] { return o.panel.Name() == "Мост — Zandoric — c"; }));
  // Escape leaves the mode: no element keeps the focus.
  log.Clear();
  ASSERT_EQ(Key(o.xid, "Escape"), 0);
  ASSERT_TRUE(log.Wait([](const AccessibleEvent& e) {
    return e.type == "object:state-changed:focused" && e.detail1 == 0 && e.source.Name() == "c";
  }));
  for (const Accessible& c : o.panel.Children()) EXPECT_FALSE(c.Has(ATSPI_STATE_FOCUSED)) << c.Name();
  // grab_focus on an element makes it the focus element.
  log.Clear();
  ASSERT_TRUE(Named(o.panel, "Исключённые").GrabFocus());
  EXPECT_TRUE(focused("Исключённые"));
}

// While the chrome has the keyboard the folder view hears no key: Backspace does not take
// the tab up a folder.
TEST_F(WindowA11y, InTheChromeFocusModeTheViewGetsNoKey) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  ASSERT_TRUE(Named(o.panel, "a"));
  EventLog log({"object:state-changed:focused"});
  auto press = [&](const std::string& keys, const std::string& name) { return KeyMovesFocus(log, o.xid, keys, name); };
  ASSERT_TRUE(press("F6", "Назад")) << Log();
  // The keys go in order: once Tab has moved the focus, BackSpace has been handled.
  ASSERT_EQ(Key(o.xid, "BackSpace"), 0);
  ASSERT_TRUE(press("Tab", "В проект"));
  EXPECT_TRUE(Named(o.panel, "a")) << "the first tab left its folder";
  int focused = 0;
  for (const Accessible& c : o.panel.Children()) focused += c.Has(ATSPI_STATE_FOCUSED);
  EXPECT_EQ(focused, 1);
}

// The chrome keeps the keyboard only while the tab stays where it is: "В проект" run from the
// chrome focus mode takes the tab to the project's folder and ends the mode.
TEST_F(WindowA11y, AChangeOfFolderEndsTheChromeFocusMode) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  EventLog log({"object:state-changed:focused"});
  auto press = [&](const std::string& keys, const std::string& name) { return KeyMovesFocus(log, o.xid, keys, name); };
  ASSERT_TRUE(press("F6", "Назад")) << Log();
  ASSERT_TRUE(press("Tab", "В проект"));
  ASSERT_EQ(Key(o.xid, "Return"), 0);
  ASSERT_TRUE(WaitAccessible([&] { return o.panel.Name() == "Мост — Zandoric — Мост"; })) << o.panel.Name();
  EXPECT_TRUE(WaitAccessible([&] { return FocusedCount(o.panel) == 0; }))
      << "the chrome kept the keyboard after the folder changed";
  // The keys are the folder view's again, and F6 starts over at the first element.
  ASSERT_TRUE(press("F6", "Назад"));
}

// A click on a chrome element gives it the focus, as a screen reader hears it: one element has
// it at a time, a press into the folder view takes it away, and F6 starts from it.
TEST_F(WindowA11y, AClickGivesTheElementTheFocus) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  EventLog log({"object:state-changed:focused"});
  auto pressAt = [&](int x, int y) {
    return x_->Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) == 0 &&
           x_->Xdotool({"click", "1"}) == 0;
  };
  auto click = [&](const std::string& name) {
    const Accessible el = Named(o.panel, name);
    const auto r = el ? el.Extents() : std::nullopt;
    log.Clear();
    return r && pressAt(r->x + r->width / 2, r->y + r->height / 2) && GainsFocus(log, name);
  };
  ASSERT_TRUE(click("b")) << Log();
  EXPECT_TRUE(WaitAccessible([&] { return o.panel.Name() == "Мост — Zandoric — b"; })) << o.panel.Name();
  EXPECT_TRUE(Named(o.panel, "b").Has(ATSPI_STATE_FOCUSED));
  EXPECT_EQ(FocusedCount(o.panel), 1);
  // Back has no window to go to: only the focus moves.
  ASSERT_TRUE(click("Назад"));
  EXPECT_FALSE(Named(o.panel, "b").Has(ATSPI_STATE_FOCUSED));
  EXPECT_EQ(FocusedCount(o.panel), 1);
  const auto pe = o.panel.Extents();
  ASSERT_TRUE(pe);
  ASSERT_TRUE(pressAt(pe->x + pe->width / 2, pe->y + pe->height / 2));
  EXPECT_TRUE(WaitAccessible([&] { return FocusedCount(o.panel) == 0; }));
  // The chrome focus mode starts at the clicked element: Tab from the last tab goes round.
  ASSERT_TRUE(click("c"));
  ASSERT_EQ(Key(o.xid, "F6"), 0);
  ASSERT_TRUE(KeyMovesFocus(log, o.xid, "Tab", "Назад"));
  EXPECT_EQ(FocusedCount(o.panel), 1);
}

// File operations held by the build with test hooks (a copy after its first piece, a trash
// after its first entry) show their progress line after a second, with a cancel control at
// its end; a click on the control cancels the operation: the copy leaves neither its name
// nor the hidden name it was written under, the trash takes no entry after the first.
TEST_F(WindowA11y, AHeldOperationShowsACancelControlAndAClickOnItCancelsIt) {
  const char* hooks = std::getenv("ZANDORIC_WINDOW_TESTHOOKS");
  if (hooks == nullptr || *hooks == '\0') GTEST_SKIP() << "no build of the program with test hooks";
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o, hooks, {"ZANDORIC_WINDOW_TEST_HOLD=1"}));
  Accessible app = bus_->WaitApp(o.child.pid());
  const fs::path a = x_->root() / "work" / "Мост" / "a";
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(a)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto clickAt = [&](const Accessible::Rect& r, int dy) {
    return x_->Xdotool({"mousemove", "--sync", std::to_string(r.x + r.width / 2),
                        std::to_string(r.y + r.height / 2 + dy)}) == 0 &&
           x_->Xdotool({"click", "1"}) == 0;
  };
  // The active tab's item list.
  const auto shownTable = [&] {
    return FindAccessible(
        app,
        [](const Accessible& t) {
          return (t.Role() == ATSPI_ROLE_TREE_TABLE || t.Role() == ATSPI_ROLE_TABLE) && t.Has(ATSPI_STATE_SHOWING);
        },
        24);
  };
  const fs::path big = x_->root() / "big";
  testutil::WriteFile(big, std::string(3 << 20, 'z'));
  struct Case {
    const char* what;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"trash",
       [&] {
         testutil::WriteFile(a / "x1", "1");
         testutil::WriteFile(a / "x2", "2");
         ASSERT_TRUE(WaitAccessible([&] {
           Accessible table = shownTable();
           return table && FindAccessible(table, [](const Accessible& c) { return c.Name() == "x2"; });
         }));
         ASSERT_EQ(Key(o.xid, "ctrl+a"), 0);
         ASSERT_EQ(Key(o.xid, "Delete"), 0);
       }},
      {"paste",
       [&] {
         // The clipboard as a file manager's copy leaves it, served for one request.
         const fs::path copied = x_->root() / "copied";
         testutil::WriteFile(copied, "copy\nfile://" + big.string());
         const auto served = testutil::RunProcess(
             {"sh", "-c",
              "xclip -selection clipboard -t x-special/gnome-copied-files -loops 1 -i \"$0\" >/dev/null 2>&1",
              copied.string()},
             std::nullopt, x_->Env(ProgramEnv()));
         ASSERT_EQ(served.exit_code, 0) << served.stderr;
         ASSERT_EQ(Key(o.xid, "ctrl+v"), 0);
       }},
  };
  std::vector<std::string> left;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(Named(o.panel, "Отменить")) << "no operation, no control";
    // The view has the keyboard: a click on its table's empty end.
    Accessible table;
    ASSERT_TRUE(WaitAccessible([&] { return static_cast<bool>(table = shownTable()); }));
    const auto tr = table.Extents();
    ASSERT_TRUE(tr);
    ASSERT_TRUE(clickAt(*tr, tr->height / 2 - 10));
    ASSERT_NO_FATAL_FAILURE(c.start());
    Accessible cancel;
    ASSERT_TRUE(WaitAccessible([&] { return static_cast<bool>(cancel = Named(o.panel, "Отменить")); })) << Log();
    EXPECT_EQ(cancel.Role(), ATSPI_ROLE_PUSH_BUTTON);
    const auto r = cancel.Extents();
    ASSERT_TRUE(r);
    ASSERT_TRUE(clickAt(*r, 0));
    // Held, the operation could only end by its cancel; once ended, the control goes with
    // its line.
    ASSERT_TRUE(WaitAccessible([&] { return !Named(o.panel, "Отменить"); })) << Log();
    if (std::string(c.what) == "trash") {
      EXPECT_EQ(entries().size(), 2u) << "of note.txt, x1 and x2 the first alone went";
      left = entries();
    } else {
      EXPECT_EQ(entries(), left) << "neither the copy nor its hidden name";
    }
  }
  EXPECT_EQ(fs::file_size(big), size_t(3 << 20));
}

// The active tab's item list, or none while it is not there.
Accessible ShownTable(const Accessible& app) {
  return FindAccessible(
      app,
      [](const Accessible& t) {
        return (t.Role() == ATSPI_ROLE_TREE_TABLE || t.Role() == ATSPI_ROLE_TABLE) && t.Has(ATSPI_STATE_SHOWING);
      },
      24);
}

// A paste of many files that are gone since they were copied adds one line to the window's
// log, with the first few and the count, not a line for each.
TEST_F(WindowA11y, APasteOfManyGoneFilesLogsOneLine) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  Accessible app = bus_->WaitApp(o.child.pid());
  Accessible table;
  ASSERT_TRUE(WaitAccessible([&] {
    table = ShownTable(app);
    return table && FindAccessible(table, [](const Accessible& c) { return c.Name() == "note.txt"; });
  }));
  const fs::path gone = x_->root() / "gone";
  fs::create_directories(gone);
  constexpr int kGone = 2000;
  std::string list = "copy";
  for (int i = 0; i < kGone; ++i) list += "\nfile://" + (gone / ("f" + std::to_string(i))).string();
  const fs::path copied = x_->root() / "copied-gone";
  testutil::WriteFile(copied, list);
  const size_t before = Log().size();
  const auto served = testutil::RunProcess(
      {"sh", "-c", "xclip -selection clipboard -t x-special/gnome-copied-files -loops 1 -i \"$0\" >/dev/null 2>&1",
       copied.string()},
      std::nullopt, x_->Env(ProgramEnv()));
  ASSERT_EQ(served.exit_code, 0) << served.stderr;
  ASSERT_EQ(Key(o.xid, "ctrl+v"), 0);
  const auto errors = [&] {
    const std::string added = Log().substr(before);
    size_t n = 0;
    for (size_t at = added.find("status error: "); at != std::string::npos; at = added.find("status error: ", at + 1)) {
      ++n;
    }
    return std::pair{n, added};
  };
  // Once the operation has ended its failures are logged together.
  ASSERT_TRUE(WaitAccessible([&] { return errors().first > 0; })) << Log().substr(before);
  const auto [count, added] = errors();
  EXPECT_EQ(count, 1u) << "lines added: " << std::count(added.begin(), added.end(), '\n');
  EXPECT_NE(added.find((gone / "f0").string() + ": "), std::string::npos) << added.substr(0, 2000);
  EXPECT_NE(added.find(" и ещё " + std::to_string(kGone - 3)), std::string::npos) << added.substr(0, 2000);
  EXPECT_LT(added.size(), size_t(8192));
  fs::remove_all(gone);
  fs::remove(copied);
}

// A move to the trash says so in the status line with an Undo control; a click on it puts
// the file back, and the control goes with its line.
TEST_F(WindowA11y, TheStatusLinesUndoPutsBackWhatWentToTheTrash) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  const fs::path note = x_->root() / "work" / "Мост" / "a" / "note.txt";
  ASSERT_TRUE(fs::exists(note));
  Accessible app = bus_->WaitApp(o.child.pid());
  Accessible table;
  ASSERT_TRUE(WaitAccessible([&] {
    table = ShownTable(app);
    return table && FindAccessible(table, [](const Accessible& c) { return c.Name() == "note.txt"; });
  }));
  ASSERT_EQ(Key(o.xid, "ctrl+a"), 0);
  ASSERT_EQ(Key(o.xid, "Delete"), 0);
  Accessible undo;
  ASSERT_TRUE(WaitAccessible([&] { return static_cast<bool>(undo = Named(o.panel, "Вернуть")); })) << Log();
  EXPECT_EQ(undo.Role(), ATSPI_ROLE_PUSH_BUTTON);
  EXPECT_FALSE(fs::exists(note));
  const auto r = undo.Extents();
  ASSERT_TRUE(r);
  ASSERT_EQ(
      x_->Xdotool({"mousemove", "--sync", std::to_string(r->x + r->width / 2), std::to_string(r->y + r->height / 2)}),
      0);
  ASSERT_EQ(x_->Xdotool({"click", "1"}), 0);
  ASSERT_TRUE(WaitAccessible([&] { return fs::exists(note) && !Named(o.panel, "Вернуть"); })) << Log();
  EXPECT_EQ(testutil::ReadFile(note), "a\n");
}

// The focus mode's focus stays with its element when other elements come before it, and a
// press outside the chrome ends the mode.
TEST_F(WindowA11y, TheChromeFocusStaysWithItsElementAndAPressOutsideEndsTheMode) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  EventLog log({"object:state-changed:focused", "object:children-changed"});
  auto press = [&](const std::string& keys, const std::string& name) { return KeyMovesFocus(log, o.xid, keys, name); };
  // Another project window: its chip comes before the tabs.
  Child other =
      x_->Spawn({testutil::BuiltProgram("ZANDORIC_FAKE_PROJECT_WINDOW", "../tests/ui/zandoric_fake_project_window"),
                 "-project", "alpha", "-title", "Альфа — Zandoric"},
                {}, x_->root() / "fake.log");
  ASSERT_TRUE(log.Wait([](const AccessibleEvent& e) {
    return e.type == "object:children-changed:add" && e.object.Name() == "Альфа";
  })) << testutil::ReadFile(x_->root() / "fake.log");
  ASSERT_TRUE(press("F6", "Назад")) << Log();
  ASSERT_TRUE(press("shift+Tab", "c"));
  ASSERT_TRUE(press("shift+Tab", "b"));
  // It closes: every element after its chip moves one place back, the focus stays on b.
  log.Clear();
  other.Signal(SIGTERM);
  (void)other.Wait();
  ASSERT_TRUE(log.Wait([](const AccessibleEvent& e) { return e.type == "object:children-changed:remove"; }));
  EXPECT_TRUE(WaitAccessible([&] { return Named(o.panel, "b").Has(ATSPI_STATE_FOCUSED); }, std::chrono::seconds(10)))
      << Log();
  EXPECT_FALSE(Named(o.panel, "c").Has(ATSPI_STATE_FOCUSED));
  // Enter runs the element that has the focus.
  ASSERT_EQ(Key(o.xid, "Return"), 0);
  EXPECT_TRUE(WaitAccessible([&] { return o.panel.Name() == "Мост — Zandoric — b"; })) << o.panel.Name();
  // A press into the folder view ends the mode: no element keeps the focus.
  const auto pe = o.panel.Extents();
  ASSERT_TRUE(pe);
  ASSERT_TRUE(Named(o.panel, "b").Has(ATSPI_STATE_FOCUSED));
  ASSERT_EQ(x_->Xdotool({"mousemove", std::to_string(pe->x + pe->width / 2), std::to_string(pe->y + pe->height / 2)}),
            0);
  ASSERT_EQ(x_->Xdotool({"click", "1"}), 0);
  EXPECT_TRUE(WaitAccessible([&] {
    for (const Accessible& c : o.panel.Children())
      if (c.Has(ATSPI_STATE_FOCUSED)) return false;
    return true;
  }));
}

// The info box (here the list of what an archive leaves out) is modal to its window, and
// Ctrl+C copies its list.
TEST_F(WindowA11y, TheInfoBoxIsModalAndCtrlCCopiesItsList) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  ASSERT_TRUE(Named(o.panel, "Исключённые").DoAction(0));
  Accessible app = bus_->WaitApp(o.child.pid());
  Accessible box;
  ASSERT_TRUE(WaitAccessible(
      [&] {
        for (const Accessible& w : app.Children())
          if (w.Role() == ATSPI_ROLE_ALERT) box = w;
        return static_cast<bool>(box);
      },
      std::chrono::seconds(10)))
      <<
      [&] {
        std::string names;
        for (const Accessible& w : app.Children()) names += w.Name() + "|" + w.RoleName() + "; ";
        return names;
      }()
      << Log();
  EXPECT_TRUE(box.Has(ATSPI_STATE_MODAL)) << box.RoleName();
  // Ctrl+C copies the list, whatever of the box has the keyboard.
  auto w = x_->WaitClient("Исключённые из архива");
  ASSERT_TRUE(w);
  ASSERT_EQ(Key(*w, "ctrl+c"), 0);
  std::string copied;
  for (int i = 0; i < 50 && copied.find("скопировать список") == std::string::npos; ++i) {
    copied = testutil::RunProcess({"xclip", "-o", "-selection", "clipboard", "-display", x_->display()}).stdout;
  }
  EXPECT_NE(copied.find("Ctrl+C — скопировать список."), std::string::npos) << copied;
}

TEST_F(WindowA11y, AnObjectStaysWithItsTabAndIsDefunctOnceTheTabCloses) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  // Narrow: the project-root button goes, so the tabs move up one place.
  EventLog log({"object:children-changed"});
  // The desktop program's own minimum size lets the window go narrower than its default
  // one; the user drags its right edge.
  const int wide = o.panel.ChildCount();
  ASSERT_TRUE(platform::x11::SendArrangeMin(x_->runtime() / "zandoric", o.child.pid(), 400, 400));
  ASSERT_TRUE(x_->WaitX([&] { return MinWidth(o.xid) == 400; })) << MinWidth(o.xid);
  ASSERT_EQ(DragRightEdge(o.xid, o.panel, -540), 0);
  ASSERT_TRUE(WaitAccessible([&] { return o.panel.ChildCount() == wide - 1; })) << x_->ClientSize(o.xid).first;
  // The window manager's resize has ended before the next one begins.
  ASSERT_TRUE(WaitAccessible([&] { return Log().find("exit size move") != std::string::npos; })) << Log();
  Accessible b = Named(o.panel, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b.IndexInParent(), wide - 3);
  EXPECT_EQ(b.Id(), "zandoric-chrome-" + std::to_string(wide - 2));
  EXPECT_EQ(o.panel.Child(1).Name(), "Открыть папку");

  // Wide again: an element appears before the tab; the object still is tab b.
  log.Clear();
  ASSERT_EQ(DragRightEdge(o.xid, o.panel, 540), 0);
  ASSERT_TRUE(log.Wait([](const AccessibleEvent& e) {
    return e.type == "object:children-changed:add" && e.detail1 == 1 && e.object.Name() == "В проект";
  })) << o.panel.ChildCount()
      << " children, width " << x_->ClientSize(o.xid).first;
  EXPECT_EQ(b.Name(), "b");
  EXPECT_EQ(b.IndexInParent(), wide - 2);
  EXPECT_EQ(b.Id(), "zandoric-chrome-" + std::to_string(wide - 1));

  // Another project window comes: its chip sorts before the window's own, so every tab moves
  // one place on; the object still is tab b. The chip's object goes with its window.
  log.Clear();
  Child other =
      x_->Spawn({testutil::BuiltProgram("ZANDORIC_FAKE_PROJECT_WINDOW", "../tests/ui/zandoric_fake_project_window"),
                 "-project", "alpha", "-title", "Альфа — Zandoric"},
                {}, x_->root() / "fake.log");
  auto added = log.Wait(
      [](const AccessibleEvent& e) { return e.type == "object:children-changed:add" && e.object.Name() == "Альфа"; });
  ASSERT_TRUE(added) << testutil::ReadFile(x_->root() / "fake.log");
  Accessible alpha = added->object;
  EXPECT_EQ(alpha.IndexInParent(), 8);
  EXPECT_EQ(b.Name(), "b");
  EXPECT_EQ(b.IndexInParent(), wide - 1);
  log.Clear();
  other.Signal(SIGTERM);
  ASSERT_TRUE(other.Wait());
  ASSERT_TRUE(
      log.Wait([](const AccessibleEvent& e) { return e.type == "object:children-changed:remove" && e.detail1 == 8; }));
  EXPECT_TRUE(alpha.Has(ATSPI_STATE_DEFUNCT));
  EXPECT_FALSE(alpha.DoAction(0));
  EXPECT_EQ(b.IndexInParent(), wide - 2);

  // The tab closes: its object is gone for good and refuses its action.
  ASSERT_TRUE(b.DoAction(0));
  ASSERT_TRUE(WaitAccessible([&] { return b.Has(ATSPI_STATE_SELECTED); }));
  log.Clear();
  ASSERT_EQ(Key(o.xid, "ctrl+w"), 0);
  ASSERT_TRUE(log.Wait([&](const AccessibleEvent& e) {
    return e.type == "object:children-changed:remove" && e.detail1 == wide - 2;
  })) << Log();
  EXPECT_TRUE(b.Has(ATSPI_STATE_DEFUNCT));
  EXPECT_FALSE(b.DoAction(0));
  EXPECT_EQ(o.panel.ChildCount(), wide - 1);
  EXPECT_EQ(o.panel.Child(wide - 2).Name(), "c");
}

TEST_F(WindowA11y, APointIsTestedWhereItIsNotWhereThePointerIs) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  Accessible level = Named(o.panel, "Сжатие: обычно");
  ASSERT_TRUE(level);
  const auto r = level.Extents();
  ASSERT_TRUE(r);
  // The pointer rests on the first tab.
  const auto tab = Named(o.panel, "a").Extents();
  ASSERT_TRUE(tab);
  ASSERT_EQ(x_->Xdotool({"mousemove", std::to_string(tab->x + 5), std::to_string(tab->y + 5)}), 0);
  Accessible hit = o.panel.AtPoint(r->x + r->width / 2, r->y + r->height / 2);
  EXPECT_EQ(hit.Name(), "Сжатие: обычно");
  const auto local = level.Extents(ATSPI_COORD_TYPE_WINDOW);
  ASSERT_TRUE(local);
  EXPECT_EQ(o.panel.AtPoint(local->x + 2, local->y + 2, ATSPI_COORD_TYPE_WINDOW).Name(), "Сжатие: обычно");
  // The title bar and points outside the window are no element.
  const auto pe = o.panel.Extents();
  ASSERT_TRUE(pe);
  EXPECT_FALSE(o.panel.AtPoint(pe->x + pe->width / 2, pe->y + 10));
  EXPECT_FALSE(o.panel.AtPoint(-5000, -5000));
}

TEST_F(WindowA11y, AClosedWindowsPanelHasNoChildren) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  EventLog log({"object:children-changed"});
  Accessible a = Named(o.panel, "a");
  ASSERT_EQ(Key(o.xid, "ctrl+w"), 0);
  ASSERT_EQ(Key(o.xid, "ctrl+w"), 0);
  ASSERT_EQ(Key(o.xid, "ctrl+w"), 0);
  EXPECT_TRUE(o.child.Wait());
  EXPECT_EQ(o.panel.ChildCount(), 0);
  EXPECT_FALSE(a.DoAction(0));
}

}  // namespace
}  // namespace zandoric::uitest
