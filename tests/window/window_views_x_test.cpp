// The tabs' folder views of zandoric-window as a person meets them: the built program in a
// private X session with the AT-SPI buses beside it, its rows read as a screen reader reads
// them, its keys typed and its rows clicked with xdotool, its saved state read with the
// sqlite3 shell and its clipboard with xclip.

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/window/atspi_client.h"
#include "tests/window/window_suite.h"

namespace zandoric::uitest {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;

class WindowViewsX : public WindowSuite<AtspiSuite> {
 protected:
  void SetUp() override {
    if (x_ == nullptr) GTEST_SKIP() << "no X session or AT-SPI (Xvfb, openbox, at-spi2-core)";
    fs::remove_all(DB().parent_path());
    fs::remove_all(x_->root() / "work");
  }

  // A workspace with the given project folders, each with a note.
  fs::path AddProject(const std::string& title, const std::vector<std::string>& folders) {
    const fs::path ws = x_->root() / "work" / title;
    for (const std::string& f : folders) {
      fs::create_directories(ws / f);
      testutil::WriteFile(ws / f / "note.txt", f + "\n");
    }
    auto r = testutil::RunProcess({testutil::BuiltProgram("ZANDORIC_CLI", "zandoric-cli"), "-db", DB().string(),
                                   "-machine", "HERE", "add", ws.string()},
                                  std::nullopt, x_->Env());
    EXPECT_EQ(r.exit_code, 0) << r.stdout << r.stderr;
    return ws;
  }

  // zandoric-window on project in lang, with extra entries in its environment.
  static Child StartIn(const std::string& project, const std::string& lang, const std::vector<std::string>& extra) {
    fs::create_directories(DB().parent_path());
    std::vector<std::string> env = ProgramEnv();
    env.insert(env.end(), extra.begin(), extra.end());
    return x_->Spawn({testutil::BuiltProgram("ZANDORIC_WINDOW", "zandoric-window"), "-db", DB().string(), "-machine",
                      "HERE", "-alias", "dev", "-lang", lang, "-project", project},
                     env, CrashFile());
  }

  bool WaitSql(const std::string& query, const std::string& want) {
    return WaitAccessible([&] { return fs::exists(DB()) && Sql(query) == want; });
  }

  // The window, its frame in the accessible tree and the folder view's table.
  struct Opened {
    platform::x11::WindowID id = 0;
    Accessible frame;
  };
  Opened Open(const Child& c, const std::string& title) {
    Opened o;
    auto w = x_->WaitClient(title);
    if (!w) return o;
    o.id = *w;
    Accessible app = bus_->WaitApp(c.pid());
    if (!app) return o;
    (void)WaitAccessible([&] {
      o.frame = FindAccessible(
          app, [](const Accessible& a) { return a.Role() == ATSPI_ROLE_FRAME; }, 1);
      return static_cast<bool>(o.frame);
    });
    return o;
  }
  static bool IsShownTable(const Accessible& a) {
    return (a.Role() == ATSPI_ROLE_TREE_TABLE || a.Role() == ATSPI_ROLE_TABLE) && a.Has(ATSPI_STATE_SHOWING);
  }
  // The names of the shown table's cells (every column).
  static std::vector<std::string> Cells(const Accessible& frame) {
    std::vector<std::string> out;
    Accessible table = FindAccessible(frame, IsShownTable, 16);
    if (!table) return out;
    for (const Accessible& c : table.Children()) {
      out.push_back(c.Name());
      // A column of an icon and a name: the cell holds one part per renderer.
      for (const Accessible& part : c.Children()) out.push_back(part.Name());
    }
    return out;
  }
  static bool Lists(const Accessible& frame, const std::vector<std::string>& names) {
    const std::vector<std::string> cells = Cells(frame);
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& n) { return std::find(cells.begin(), cells.end(), n) != cells.end(); });
  }
  // The cell of the shown table named so.
  static Accessible CellNamed(const Accessible& frame, const std::string& name) {
    Accessible table = FindAccessible(frame, IsShownTable, 16);
    if (!table) return {};
    for (const Accessible& c : table.Children()) {
      if (c.Name() == name && c.Role() != ATSPI_ROLE_TABLE_COLUMN_HEADER) return c;
      for (const Accessible& part : c.Children()) {
        if (part.Name() == name) return part;
      }
    }
    return {};
  }
  // Clicks the middle of an accessible on the screen, count times.
  static int ClickOn(const Accessible& a, int count, int button = 1) {
    const auto r = a.Extents();
    if (!r) return -1;
    if (x_->Xdotool({"mousemove", std::to_string(r->x + r->width / 2), std::to_string(r->y + r->height / 2)}) != 0)
      return -1;
    return x_->Xdotool({"click", "--repeat", std::to_string(count), "--delay", "80", std::to_string(button)});
  }
  // Does the accessible's action named "activate" (a row's, as Enter or a double click).
  static bool Activate(const Accessible& a) {
    const auto actions = a.Actions();
    for (size_t i = 0; i < actions.size(); ++i) {
      if (actions[i].name == "activate") return a.DoAction(static_cast<int>(i));
    }
    return false;
  }
  int Key(platform::x11::WindowID w, const std::string& keys) {
    (void)x_->Xdotool({"windowactivate", "--sync", std::to_string(w)});
    return x_->Xdotool({"key", "--clearmodifiers", keys});
  }
  int Click(platform::x11::WindowID w, int x, int y, int button = 1) {
    if (x_->Xdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)}) != 0) return -1;
    return x_->Xdotool({"click", std::to_string(button)});
  }
  // The folder picker: a path typed into its location entry, then Open. Each key waits for
  // the picker's state it acts on: Ctrl+L for the picker to hold the keyboard with a widget of
  // it focused, the path for the location entry to have the focus and nothing in it yet, Enter
  // for the entry to hold the path (or the path with the "/" GTK's inline completion puts
  // after a folder's name).
  ::testing::AssertionResult PickByTyping(const Child& c, const Opened& o, const std::string& path) {
    const std::string title = "Открыть папку проекта";
    if (Key(o.id, "ctrl+o") != 0) return ::testing::AssertionFailure() << "ctrl+o";
    auto picker = x_->WaitClient(title);
    if (!picker) return ::testing::AssertionFailure() << "no picker";
    Accessible app = bus_->WaitApp(c.pid());
    Accessible dialog;
    const auto shownDialog = [&] {
      dialog = FindAccessible(
          app, [&](const Accessible& a) { return a.Name() == title && a.Has(ATSPI_STATE_SHOWING); }, 1);
      return static_cast<bool>(dialog);
    };
    if (!WaitAccessible(shownDialog)) return ::testing::AssertionFailure() << "picker not in the accessible tree";
    // Asked for, not waited on here: the client list may still hold the last picker, hidden
    // but not yet destroyed, under the same title; the wait is on the shown one's states.
    (void)x_->Xdotool({"windowactivate", std::to_string(*picker)});
    const auto focused = [](const Accessible& a) { return a.Has(ATSPI_STATE_FOCUSED) && a.Has(ATSPI_STATE_SHOWING); };
    if (!WaitAccessible([&] { return dialog.Has(ATSPI_STATE_ACTIVE) && FindAccessible(dialog, focused, 24); })) {
      return ::testing::AssertionFailure()
             << "the picker never held the keyboard: " << ::testing::PrintToString(dialog.States());
    }
    if (x_->Xdotool({"key", "--clearmodifiers", "ctrl+l"}) != 0) return ::testing::AssertionFailure() << "ctrl+l";
    Accessible entry;
    if (!WaitAccessible([&] {
          entry = FindAccessible(
              dialog, [&](const Accessible& a) { return focused(a) && a.Has(ATSPI_STATE_EDITABLE); }, 24);
          return entry && entry.Text().empty();
        })) {
      Accessible f = FindAccessible(dialog, focused, 24);
      return ::testing::AssertionFailure() << "no empty location entry after ctrl+l; focused: " << f.RoleName() << " "
                                           << f.Name() << " [" << f.Text() << "]";
    }
    if (x_->Xdotool({"type", "--delay", "20", path}) != 0) return ::testing::AssertionFailure() << "type";
    const auto holdsPath = [&] {
      const std::string t = entry.Text();
      return t == path || (path.back() != '/' && t == path + "/");
    };
    if (!WaitAccessible(holdsPath)) return ::testing::AssertionFailure() << "the entry holds " << entry.Text();
    if (x_->Xdotool({"key", "Return"}) != 0) return ::testing::AssertionFailure() << "Return";
    // Answered once it is gone.
    const bool gone = x_->WaitX([&] {
      return x_->Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}) != 0;
    });
    if (!gone) return ::testing::AssertionFailure() << "the picker stayed open; its entry holds " << entry.Text();
    return ::testing::AssertionSuccess();
  }
  fs::path Shot(const std::string& name) {
    const fs::path out = testutil::SelfExe().parent_path() / "shots" / (name + ".png");
    fs::create_directories(out.parent_path());
    auto r = testutil::RunProcess({"import", "-display", x_->display(), "-window", "root", out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    return out;
  }
};

// Names from other machines list as text; a double click enters a folder, Backspace climbs
// back up to the workspace folder and no further; F2 then Backspace edits the name and the
// tab stays where it is; Ctrl+W on the last tab closes the window.
TEST_F(WindowViewsX, RowsListAsTextAndTheFolderKeysNavigate) {
  const fs::path ws = AddProject("Мост", {"a"});
  fs::create_directories(ws / "a" / "Docs");
  testutil::WriteFile(ws / "a" / "Docs" / "inner.txt", "x\n");
  testutil::WriteFile(ws / "a" / "Отчёт за май.txt", "x\n");
  testutil::WriteFile(ws / "a" / "<b>x &amp; y", "x\n");  // markup-like; a name holds no "/"
  testutil::WriteFile(ws / "a" / "caf\xe9", "x\n");
  Child c = Start("Мост");
  Opened o = Open(c, "Мост — Zandoric");
  ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitAccessible([&] {
    return Lists(o.frame, {"Docs", "note.txt", "Отчёт за май.txt", "<b>x &amp; y", "caf\xef\xbf\xbd"});
  })) << ::testing::PrintToString(Cells(o.frame));

  ASSERT_EQ(ClickOn(CellNamed(o.frame, "Docs"), 2), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a/Docs"])")) << Sql("select tabs from project_windows");
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"inner.txt"}); }));
  ASSERT_EQ(Key(o.id, "BackSpace"), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a"])"));
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"note.txt"}); }));

  // F2 on note.txt, Backspace and a new name: the rename box took the key.
  ASSERT_EQ(ClickOn(CellNamed(o.frame, "note.txt"), 1), 0);
  EventLog focus({"object:state-changed:focused"});
  ASSERT_EQ(Key(o.id, "F2"), 0);
  // Backspace goes to the rename box once it has the keyboard (else it climbs a folder up).
  Accessible box;
  ASSERT_TRUE(focus.Wait([&](const AccessibleEvent& e) {
    if (e.detail1 != 1 || !e.source.Has(ATSPI_STATE_EDITABLE)) return false;
    box = e.source;
    return true;
  }));
  ASSERT_TRUE(WaitAccessible([&] { return box.Text() == "note.txt"; })) << box.Text();
  ASSERT_EQ(x_->Xdotool({"key", "BackSpace"}), 0);
  ASSERT_EQ(x_->Xdotool({"type", "renamed"}), 0);
  ASSERT_TRUE(WaitAccessible([&] { return box.Text() == "renamed.txt" || box.Text() == "renamed"; })) << box.Text();
  ASSERT_EQ(x_->Xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(WaitAccessible([&] { return !fs::exists(ws / "a" / "note.txt"); }));
  const std::string renamed = fs::exists(ws / "a" / "renamed.txt") ? "renamed.txt" : "renamed";
  EXPECT_TRUE(fs::exists(ws / "a" / renamed));
  EXPECT_EQ(Sql("select tabs from project_windows"), R"(["a"])");
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {renamed}); }));

  // Back to the workspace folder and no further: the later Ctrl+W closes with it. (Project
  // root's button moves with the status bar's icons, which builds without them lack; the
  // command is the model's test.)
  ASSERT_TRUE(Activate(CellNamed(o.frame, "Docs")));
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a/Docs"])"));
  ASSERT_EQ(Key(o.id, "BackSpace"), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a"])"));
  ASSERT_EQ(Key(o.id, "BackSpace"), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["."])"));
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"a"}); }));
  ASSERT_EQ(Key(o.id, "BackSpace"), 0);
  ASSERT_EQ(Key(o.id, "ctrl+w"), 0);  // the last tab: the window closes
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
  EXPECT_EQ(Sql("select tabs, closed_at is not null from project_windows"), R"(["."]|1)");
}

// The file managers' keys: Alt+Up climbs a folder as Backspace does, Alt+Left goes back to
// the folder shown before and Alt+Right forward again; the tab follows each.
TEST_F(WindowViewsX, AltUpClimbsAndAltLeftAndRightStepBackAndForward) {
  const fs::path ws = AddProject("Тропа", {"a"});
  fs::create_directories(ws / "a" / "Docs");
  testutil::WriteFile(ws / "a" / "Docs" / "inner.txt", "x\n");
  Child c = Start("Тропа");
  Opened o = Open(c, "Тропа — Zandoric");
  ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"Docs", "note.txt"}); }));
  ASSERT_EQ(ClickOn(CellNamed(o.frame, "Docs"), 2), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a/Docs"])"));
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"inner.txt"}); }));
  ASSERT_EQ(Key(o.id, "alt+Up"), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a"])")) << Sql("select tabs from project_windows");
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"note.txt"}); }));
  ASSERT_EQ(Key(o.id, "alt+Left"), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a/Docs"])")) << Sql("select tabs from project_windows");
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"inner.txt"}); }));
  ASSERT_EQ(Key(o.id, "alt+Right"), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a"])")) << Sql("select tabs from project_windows");
  ASSERT_EQ(Key(o.id, "ctrl+w"), 0);
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
}

// Open folder by a typed path (an ASCII project: xdotool types Cyrillic unreliably): the
// same folder with a trailing "/" is the open tab, "docs" beside "Docs" a second one, a
// folder outside the project none and its path in the status; a right click on a tab copies
// its path without activating it.
TEST_F(WindowViewsX, OpenFolderMatchesTabsByteForByteAndTheTabMenuCopiesThePath) {
  const fs::path ws = AddProject("Bridge", {"Docs"});
  fs::create_directories(ws / "docs");
  fs::create_directories(x_->root() / "work" / "outside");
  Child c = Start("Bridge");
  Opened o = Open(c, "Bridge — Zandoric");
  ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"note.txt"}); }));

  ASSERT_TRUE(PickByTyping(c, o, (ws / "Docs").string() + "/"));
  ASSERT_TRUE(PickByTyping(c, o, (ws / "docs").string()));
  ASSERT_TRUE(WaitSql("select tabs, active_tab from project_windows", R"(["Docs","docs"]|1)"))
      << Sql("select tabs, active_tab from project_windows");
  ASSERT_TRUE(PickByTyping(c, o, (ws / "Docs").string() + "/"));
  ASSERT_TRUE(WaitSql("select tabs, active_tab from project_windows", R"(["Docs","docs"]|0)"));
  const std::string outside = (x_->root() / "work" / "outside").string();
  ASSERT_TRUE(PickByTyping(c, o, outside));
  // The status line is painted, not in the accessible tree; its errors are in the log.
  ASSERT_TRUE(WaitAccessible([&] {
    return Log().find("status error: Папка вне проекта: " + outside) != std::string::npos;
  })) << Log();
  ASSERT_TRUE(WaitSql("select tabs, active_tab from project_windows", R"(["Docs","docs"]|0)"));

  // The tab menu of the second tab: Copy path, and the first tab stays active.
  ASSERT_EQ(Click(o.id, 6 + 212 + 100, 80, 3), 0);
  Accessible item;
  Accessible app = bus_->WaitApp(c.pid());
  ASSERT_TRUE(WaitAccessible([&] {
    item = FindAccessible(app, [](const Accessible& a) {
      return a.Role() == ATSPI_ROLE_MENU_ITEM && a.Name() == "Копировать путь" && a.Has(ATSPI_STATE_SHOWING);
    });
    return static_cast<bool>(item);
  }));
  ASSERT_TRUE(item.DoAction(0));
  std::string copied;
  ASSERT_TRUE(WaitAccessible([&] {
    auto r = testutil::RunProcess({"xclip", "-o", "-selection", "clipboard"}, std::nullopt, x_->Env());
    copied = r.stdout;
    return copied == (ws / "docs").string();
  })) << copied;
  EXPECT_EQ(Sql("select tabs, active_tab from project_windows"), R"(["Docs","docs"]|0)");

  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile()) << Log();
  // Nothing outside the project became a tab.
  EXPECT_EQ(Sql("select tabs, active_tab from project_windows"), R"(["Docs","docs"]|0)");
}

// Views seeded in the catalogue come back unchanged in the next save; a folder with a
// remembered view shows in it on arrival.
TEST_F(WindowViewsX, RememberedViewsComeBackAndApplyOnArrival) {
  const fs::path ws = AddProject("Мост", {"a"});
  fs::create_directories(ws / "a" / "Sub");
  {
    Child c = Start("Мост");
    Opened o = Open(c, "Мост — Zandoric");
    ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
    c.Signal(SIGTERM);
    ASSERT_EQ(c.Wait(), 0);
  }
  const std::string far =
      R"({"mode":3,"icon_size":16,"columns":[{"id":"NOT-A-KEY","width":5000}],"sort":[{"id":"x","descending":true}]})";
  const std::string sub =
      R"({"mode":4,"icon_size":16,"columns":[{"id":"B725F130-47EF-101A-A5F1-02608C9EEBAC-10","width":333},{"id":"B725F130-47EF-101A-A5F1-02608C9EEBAC-12","width":90}],"sort":[{"id":"B725F130-47EF-101A-A5F1-02608C9EEBAC-12","descending":true}]})";
  Sql("update project_windows set path_views = '{\"/far/Away\":" + far + ",\"a/Sub\":" + sub + "}'");
  Child c = Start("Мост");
  Opened o = Open(c, "Мост — Zandoric");
  ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"Sub"}); }));
  ASSERT_EQ(ClickOn(CellNamed(o.frame, "Sub"), 2), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a/Sub"])"));
  EXPECT_EQ(Sql("select json_extract(path_views, '$./far/Away') from project_windows"),
            Sql("select json('" + far + "')"));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
  // The tab's view in the final state is the remembered one: two columns of those widths,
  // sorted by size; the folder never visited keeps its entry byte for byte.
  EXPECT_EQ(Sql("select json_extract(views, '$[0].columns') || json_extract(views, '$[0].sort') from project_windows"),
            Sql("select json_extract('" + sub + "', '$.columns') || json_extract('" + sub + "', '$.sort')"))
      << Sql("select views, path_views from project_windows");
  EXPECT_EQ(Sql("select json_extract(path_views, '$./far/Away') from project_windows"),
            Sql("select json('" + far + "')"));
}

// The column header of the shown table titled so.
Accessible HeaderNamed(const Accessible& frame, const std::string& title) {
  Accessible table = FindAccessible(
      frame,
      [](const Accessible& a) {
        return (a.Role() == ATSPI_ROLE_TREE_TABLE || a.Role() == ATSPI_ROLE_TABLE) && a.Has(ATSPI_STATE_SHOWING);
      },
      16);
  if (!table) return {};
  for (const Accessible& c : table.Children()) {
    if (c.Role() == ATSPI_ROLE_TABLE_COLUMN_HEADER && c.Name() == title) return c;
  }
  return {};
}

// A column hidden from the header's menu, a sort by Type reversed and a wider Name stay with
// their folder: gone in a folder without a view of its own, back on return, and back after
// the window starts again; the icons picked for the other folder come back too.
TEST_F(WindowViewsX, ColumnsSortAndViewStayWithTheirFolderAcrossVisitsAndARestart) {
  const fs::path ws = AddProject("Мост", {"a"});
  fs::create_directories(ws / "a" / "Sub");
  testutil::WriteFile(ws / "a" / "Sub" / "inner.txt", "x\n");
  testutil::WriteFile(ws / "a" / "b.pdf", "%PDF-1.4\n");
  testutil::WriteFile(ws / "a" / "c.png", "\x89PNG\r\n\x1a\n0000000000000000");
  testutil::WriteFile(ws / "a" / "d.zip", "PK\x03\x04xxxxxxxxxxxxxxxxxx");
  const std::vector<std::string> files = {"b.pdf", "c.png", "d.zip", "note.txt"};
  // The files' names in the order the shown table lists them.
  auto order = [&](const Accessible& frame) {
    std::vector<std::string> out;
    for (const std::string& cell : Cells(frame)) {
      if (std::find(files.begin(), files.end(), cell) != files.end() &&
          std::find(out.begin(), out.end(), cell) == out.end()) {
        out.push_back(cell);
      }
    }
    return out;
  };
  std::vector<std::string> byTypeDown;  // what Type descending showed
  int64_t nameWidth = 0;
  {
    Child c = Start("Мост");
    Opened o = Open(c, "Мост — Zandoric");
    ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
    ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"Sub", "note.txt", "d.zip"}); }));
    ASSERT_TRUE(WaitAccessible([&] { return static_cast<bool>(HeaderNamed(o.frame, "Размер")); }));

    // Size hidden from the header's menu.
    ASSERT_EQ(ClickOn(HeaderNamed(o.frame, "Тип"), 1, 3), 0);
    Accessible app = bus_->WaitApp(c.pid());
    Accessible item;
    ASSERT_TRUE(WaitAccessible([&] {
      item = FindAccessible(app, [](const Accessible& a) {
        return a.Role() == ATSPI_ROLE_CHECK_MENU_ITEM && a.Name() == "Размер" && a.Has(ATSPI_STATE_SHOWING);
      });
      return static_cast<bool>(item);
    }));
    ASSERT_EQ(ClickOn(item, 1), 0);
    ASSERT_TRUE(WaitAccessible([&] { return !HeaderNamed(o.frame, "Размер"); }));
    // Type, twice: descending.
    ASSERT_EQ(ClickOn(HeaderNamed(o.frame, "Тип"), 1), 0);
    ASSERT_TRUE(WaitAccessible([&] { return HeaderNamed(o.frame, "Тип").Has(ATSPI_STATE_SHOWING); }));
    const std::vector<std::string> byTypeUp = [&] {
      std::vector<std::string> seen;
      (void)WaitAccessible([&] {
        seen = order(o.frame);
        return seen.size() == files.size() && seen != files;
      });
      return seen;
    }();
    ASSERT_NE(byTypeUp, files) << "sorted by type, not by name";
    ASSERT_EQ(ClickOn(HeaderNamed(o.frame, "Тип"), 1), 0);
    ASSERT_TRUE(WaitAccessible([&] {
      byTypeDown = order(o.frame);
      return byTypeDown == std::vector<std::string>(byTypeUp.rbegin(), byTypeUp.rend());
    })) << ::testing::PrintToString(byTypeDown)
        << " after " << ::testing::PrintToString(byTypeUp);
    // Name 60 px wider: its header's right edge dragged.
    const auto name = HeaderNamed(o.frame, "Имя").Extents();
    ASSERT_TRUE(name.has_value());
    nameWidth = name->width;
    const int x = name->x + name->width - 2, y = name->y + name->height / 2;
    ASSERT_EQ(x_->Xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
    ASSERT_EQ(x_->Xdotool({"mousedown", "1"}), 0);
    ASSERT_EQ(x_->Xdotool({"mousemove", std::to_string(x + 30), std::to_string(y)}), 0);
    ASSERT_EQ(x_->Xdotool({"mousemove", std::to_string(x + 60), std::to_string(y)}), 0);
    ASSERT_EQ(x_->Xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(WaitAccessible([&] {
      const auto now = HeaderNamed(o.frame, "Имя").Extents();
      return now && now->width >= nameWidth + 55;
    }));
    nameWidth = HeaderNamed(o.frame, "Имя").Extents()->width;

    // Into Sub: a folder without a view of its own keeps the view as it is.
    ASSERT_EQ(ClickOn(CellNamed(o.frame, "Sub"), 2), 0);
    ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a/Sub"])"));
    ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"inner.txt"}); }));
    EXPECT_FALSE(HeaderNamed(o.frame, "Размер"));
    // Icons for Sub, from its menu (a right click below its only row).
    const auto table = FindAccessible(o.frame, IsShownTable, 16).Extents();
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(x_->Xdotool({"mousemove", std::to_string(table->x + table->width / 2),
                           std::to_string(table->y + table->height - 40)}),
              0);
    ASSERT_EQ(x_->Xdotool({"click", "3"}), 0);
    auto menuItem = [&](const std::string& label) {
      Accessible found;
      EXPECT_TRUE(WaitAccessible([&] {
        found = FindAccessible(app, [&](const Accessible& a) {
          return (a.Role() == ATSPI_ROLE_MENU_ITEM || a.Role() == ATSPI_ROLE_CHECK_MENU_ITEM ||
                  a.Role() == ATSPI_ROLE_RADIO_MENU_ITEM || a.Role() == ATSPI_ROLE_MENU) &&
                 a.Name() == label && a.Has(ATSPI_STATE_SHOWING);
        });
        return static_cast<bool>(found);
      })) << label;
      return found;
    };
    ASSERT_EQ(ClickOn(menuItem("Вид"), 1), 0);
    ASSERT_EQ(ClickOn(menuItem("Значки"), 1), 0);
    ASSERT_TRUE(WaitAccessible([&] { return !FindAccessible(o.frame, IsShownTable, 16); }));

    // Back in a: its own view.
    ASSERT_EQ(Key(o.id, "BackSpace"), 0);
    ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a"])"));
    ASSERT_TRUE(WaitAccessible([&] { return order(o.frame) == byTypeDown; }))
        << ::testing::PrintToString(order(o.frame));
    EXPECT_FALSE(HeaderNamed(o.frame, "Размер"));
    EXPECT_NEAR(HeaderNamed(o.frame, "Имя").Extents()->width, nameWidth, 2);
    c.Signal(SIGTERM);
    ASSERT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
  }
  // Saved per folder: a without Size, sorted by Type descending; Sub in icons.
  EXPECT_EQ(Sql("select json_extract(path_views, '$.a.sort') from project_windows"),
            R"([{"id":"B725F130-47EF-101A-A5F1-02608C9EEBAC-4","descending":true}])");
  EXPECT_EQ(Sql("select count(*) from project_windows, json_each(json_extract(path_views, '$.a.columns')) "
                "where json_extract(value, '$.id') = 'B725F130-47EF-101A-A5F1-02608C9EEBAC-12'"),
            "0");
  EXPECT_EQ(Sql("select json_extract(path_views, '$.\"a/Sub\".mode') from project_windows"), "1")
      << Sql("select path_views from project_windows");

  // After a restart: the same.
  Child c = Start("Мост");
  Opened o = Open(c, "Мост — Zandoric");
  ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitAccessible([&] { return order(o.frame) == byTypeDown; })) << ::testing::PrintToString(order(o.frame));
  EXPECT_FALSE(HeaderNamed(o.frame, "Размер"));
  EXPECT_TRUE(HeaderNamed(o.frame, "Дата изменения"));
  EXPECT_NEAR(HeaderNamed(o.frame, "Имя").Extents()->width, nameWidth, 2);
  ASSERT_EQ(ClickOn(CellNamed(o.frame, "Sub"), 2), 0);
  ASSERT_TRUE(WaitSql("select tabs from project_windows", R"(["a/Sub"])"));
  ASSERT_TRUE(WaitAccessible([&] { return !FindAccessible(o.frame, IsShownTable, 16); }));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
}

// A file dragged from one tab's list and held over another tab opens that tab, as a file
// manager's tabs do; let go over that tab's list, the file moves into its folder.
TEST_F(WindowViewsX, ADragHeldOverATabOpensItAndDropsIntoItsFolder) {
  const fs::path ws = AddProject("Мост", {"a", "b"});
  testutil::WriteFile(ws / "a" / "moved.txt", "m\n");
  Child c = Start("Мост");
  Opened o = Open(c, "Мост — Zandoric");
  ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"moved.txt"}); }))
      << ::testing::PrintToString(Cells(o.frame));
  const auto from = CellNamed(o.frame, "moved.txt").Extents();
  ASSERT_TRUE(from);
  // Pressed on the row, moved in steps (past the drag threshold at once) onto the tab.
  const auto moveTo = [&](long x, long y) { return x_->Xdotool({"mousemove", std::to_string(x), std::to_string(y)}); };
  const auto moveInWindow = [&](long x, long y) {
    return x_->Xdotool({"mousemove", "--window", std::to_string(o.id), std::to_string(x), std::to_string(y)});
  };
  long x = from->x + from->width / 2, y = from->y + from->height / 2;
  ASSERT_EQ(moveTo(x, y), 0);
  ASSERT_EQ(x_->Xdotool({"mousedown", "1"}), 0);
  // Up in steps, then onto the second tab of a 1000 wide window at 96 dpi (212 wide from 6,
  // in the row at 80).
  for (int step = 1; step <= 4; ++step) ASSERT_EQ(moveTo(x + 10 * step, y - 10 * step), 0);
  const long tx = 6 + 212 + 100, ty = 80;
  ASSERT_EQ(moveInWindow(tx, ty), 0);
  Shot("dbg-drag");
  // Resting there, the drag opens the tab. A drag source sends the pointer's place to the
  // target one answer at a time, and one that moved while an answer was due may not be
  // sent again: a wiggle of one pixel (on the same tab, which keeps its wait) sends it.
  int wiggle = 0;
  const bool opened = WaitAccessible([&] {
    if (fs::exists(DB()) && Sql("select active_tab from project_windows") == "1") return true;
    (void)moveInWindow(tx + (++wiggle % 2), ty);
    return false;
  });
  if (!opened) (void)x_->Xdotool({"mouseup", "1"});
  ASSERT_TRUE(opened) << Sql("select active_tab from project_windows") << testutil::ReadFile(CrashFile());
  // Let go over b's list, below its rows.
  Accessible list;
  ASSERT_TRUE(WaitAccessible([&] {
    list = FindAccessible(o.frame, IsShownTable, 16);
    return list && Lists(o.frame, {"note.txt"}) && !Lists(o.frame, {"moved.txt"});
  })) << ::testing::PrintToString(Cells(o.frame));
  const auto into = list.Extents();
  ASSERT_TRUE(into);
  const long dx = into->x + into->width / 2, dy = into->y + into->height - 20;
  for (int step = 1; step <= 4; ++step) ASSERT_EQ(moveTo(dx, dy - 40 + 10 * step), 0);
  // Once the list answers where the drag is (the same wiggle), the drop goes there.
  (void)moveTo(dx + 1, dy);
  (void)moveTo(dx, dy);
  ASSERT_EQ(x_->Xdotool({"mouseup", "1"}), 0);
  ASSERT_TRUE(
      WaitAccessible([&] { return fs::exists(ws / "b" / "moved.txt") && !fs::exists(ws / "a" / "moved.txt"); }));
  EXPECT_EQ(testutil::ReadFile(ws / "b" / "moved.txt"), "m\n");
  ASSERT_TRUE(WaitAccessible([&] { return Lists(o.frame, {"moved.txt", "note.txt"}); }));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
  EXPECT_EQ(Sql("select active_tab from project_windows"), "1");
}

// Another program's drag dropped onto a folder row of a window that has not moved since it
// opened where it was saved lands in that folder: the toolkit finds the row from where the
// window really is.
TEST_F(WindowViewsX, ADropFromAnotherProgramOntoAFolderRowOfAFreshWindowLandsInIt) {
  const char* peer = std::getenv("ZANDORIC_DND_PEER");
  ASSERT_NE(peer, nullptr) << "ZANDORIC_DND_PEER";
  const fs::path ws = AddProject("Мост", {"a"});
  fs::create_directories(ws / "a" / "into");
  const fs::path from = x_->root() / "work" / "elsewhere" / "dropped.txt";
  testutil::WriteFile(from, "d\n");
  Child c = Start("Мост");
  Opened o = Open(c, "Мост — Zandoric");
  ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitAccessible([&] {
    return Lists(o.frame, {"into", "note.txt"});
  })) << ::testing::PrintToString(Cells(o.frame));
  const fs::path ready = x_->root() / "peer.ready";
  fs::remove(ready);
  Child source = x_->Spawn({peer, "source", ready.string(), "file://" + from.string()}, {}, x_->root() / "peer.log");
  ASSERT_TRUE(WaitAccessible([&] { return fs::exists(ready); })) << testutil::ReadFile(x_->root() / "peer.log");
  long px = 0, py = 0, pw = 0, ph = 0;
  std::istringstream(testutil::ReadFile(ready)) >> px >> py >> pw >> ph;
  const auto row = CellNamed(o.frame, "into").Extents();
  ASSERT_TRUE(row);
  const auto moveTo = [&](long x, long y) { return x_->Xdotool({"mousemove", std::to_string(x), std::to_string(y)}); };
  // Pressed in the other program's window, moved in steps to the row, then along it: the
  // target answers the positions one at a time, and whichever it answered last is on the row.
  const long fx = px + pw / 2, fy = py + ph / 2;
  const long tx = row->x + row->width / 2, ty = row->y + row->height / 2;
  ASSERT_EQ(moveTo(fx, fy), 0);
  ASSERT_EQ(x_->Xdotool({"mousedown", "1"}), 0);
  for (int step = 1; step <= 12; ++step) {
    ASSERT_EQ(moveTo(fx + (tx + 40 - fx) * step / 12, fy + (ty - fy) * step / 12), 0);
  }
  for (int step = 1; step <= 8; ++step) ASSERT_EQ(moveTo(tx + 40 - 5 * step, ty), 0);
  ASSERT_EQ(x_->Xdotool({"mouseup", "1"}), 0);
  ASSERT_TRUE(WaitAccessible([&] { return fs::exists(ws / "a" / "into" / "dropped.txt") || !fs::exists(from); }));
  EXPECT_TRUE(fs::exists(ws / "a" / "into" / "dropped.txt"));
  EXPECT_FALSE(fs::exists(ws / "a" / "dropped.txt")) << "dropped into the folder shown, not onto its row";
  source.Signal(SIGTERM);
  (void)source.Wait();
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
}

// The Size and Type cells speak the window's language whatever the process's locale: in the
// C locale gettext leaves GLib's own sizes in English, whatever language the toolkit is told.
TEST_F(WindowViewsX, SizesAndTypesFollowTheWindowsLanguage) {
  struct Case {
    std::string lang, locale;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {"ru", "C", {"2 байта", "24 байта", "1,5\u00A0КБ", "Текстовый документ", "Изображение PNG"}},
      {"en", "POSIX", {"2 bytes", "1.5\u00A0KB", "plain text document", "PNG image"}},
      {"zh-CN", "C", {"2 字节", "1.5\u00A0KB", "纯文本文档", "PNG 图像"}},
      {"ru", "C.UTF-8", {"2 байта", "1,5\u00A0КБ", "Текстовый документ"}},
  };
  const fs::path ws = AddProject("Мост", {"a"});
  testutil::WriteFile(ws / "a" / "big.txt", std::string(1536, 'x'));
  testutil::WriteFile(ws / "a" / "c.png", "\x89PNG\r\n\x1a\n0000000000000000");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lang + " " + k.locale);
    Child c = StartIn("Мост", k.lang, {"LC_ALL=" + k.locale, "LANG=" + k.locale});
    Opened o = Open(c, "Мост — Zandoric");
    ASSERT_TRUE(o.frame) << testutil::ReadFile(CrashFile());
    EXPECT_TRUE(WaitAccessible([&] { return Lists(o.frame, k.cells); })) << ::testing::PrintToString(Cells(o.frame));
    c.Signal(SIGTERM);
    ASSERT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
  }
}

}  // namespace
}  // namespace zandoric::uitest
