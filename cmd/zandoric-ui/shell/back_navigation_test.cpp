/*
 * The tests plant a title in the shared last-window file, let the main window be activated, and
 * then look for that title among the clients of a fake window layer. An activation reads the file
 * before it writes the main window's own title there, so a title has to be planted first. What is
 * remembered is the title alone; the window is looked up afresh at each question, so windows may
 * appear, rise or close in between. One test builds the service by itself, the others go through
 * the shell's fixture, partly by method name as the page does.
 */
#include "cmd/zandoric-ui/shell/back_navigation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "cmd/zandoric-ui/shell/windows_fixture_test.h"
#include "testing/testutil.h"
#include "windowtrack/windowtrack.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;

// The service on its own seam: the title it was given and the layer of the moment, which
// may come and go.
TEST(BackNavigationSeam, OwnTitleAndAbsentLayer) {
  testutil::TempDir dir;
  const fs::path file = dir / "last_window.txt";
  FakeLayer x;
  FakeLayer::Client alpha;
  alpha.title = "Alpha — Zandoric";
  const WindowID w = x.Add(alpha);
  platform::x11::ClientLayer* layer = nullptr;
  // The lambda captures the variable by reference, so assigning `layer` further down reaches the
  // service without building it again.
  BackNavigation back("Main 2.0", [&] { return layer; });
  // This must come before the first activation: with an empty path the service falls back to the
  // user's real file and would overwrite it.
  back.SetLastWindowPathForTest(file);

  windowtrack::rememberAt(file, "Alpha — Zandoric");
  back.MainWindowActivated();
  EXPECT_EQ(ReadFile(file), "Main 2.0");
  // No layer yet: nothing to go back to, and an activation is refused as not ready.
  EXPECT_FALSE(back.CanGoBack());
  EXPECT_EQ(back.activateWindow(w).error().Text(), kNotReady);

  // The target was learned while there was no layer; it is plain text, so it becomes usable as
  // soon as a layer can be asked.
  layer = &x;
  EXPECT_TRUE(back.CanGoBack());
  EXPECT_EQ(back.findBackWindow("Main 2.0"), std::nullopt);
  back.GoBack();
  EXPECT_EQ(x.focused, std::vector<WindowID>{w});
}

class BackTest : public WindowsUITest {
 protected:
  void SetUp() override {
    WindowsUITest::SetUp();
    ui->back().SetLastWindowPathForTest(file);
  }
  WindowID Client(std::string title, std::string cls = kProjectWindowClass) {
    FakeLayer::Client c;
    c.cls = std::move(cls);
    c.title = std::move(title);
    return x.Add(std::move(c));
  }
  // Zero stands for a file that cannot be examined.
  ino_t inode() const {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  bool canGoBack() {
    Json r = CallMethod(*ui, "CanGoBack", nlohmann::json::array());
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    return r["value"].get<bool>();
  }

  const std::string own = "Zandoric 1.0.76";
  const std::string alpha = "Alpha — Zandoric";
  fs::path file = dir / "cache" / "Zandoric" / "last_window.txt";
};

TEST_F(BackTest, ProjectWindowBecomesTargetWhileItExists) {
  EXPECT_FALSE(canGoBack());
  WindowID w = Client(alpha);
  // An iconified window still counts as a way back; going back to it also has to restore it.
  x.clients[w].iconic = true;
  windowtrack::rememberAt(file, "  " + alpha + "\n");
  EXPECT_EQ(CallMethod(*ui, "MainWindowActivated", nlohmann::json::array())["ok"], true);
  EXPECT_EQ(ReadFile(file), own);
  EXPECT_TRUE(canGoBack());

  // Activated again over its own title: the target stays, the file is written anew.
  const ino_t before = inode();
  // Without this check a missing file would read as 0 and any later file would pass as a new one.
  // The text is the same before and after, so the inode is what reveals the second write.
  ASSERT_NE(before, 0u);
  ui->back().MainWindowActivated();
  EXPECT_NE(inode(), before);
  EXPECT_EQ(ReadFile(file), own);
  EXPECT_TRUE(canGoBack());

  EXPECT_EQ(CallMethod(*ui, "GoBack", nlohmann::json::array())["ok"], true);
  EXPECT_EQ(x.focused, std::vector<WindowID>{w});
  EXPECT_FALSE(x.clients[w].iconic);

  // The window closed: no way back, and going back does nothing.
  std::erase(x.stacking, w);
  // The target's text is still stored, but the stacking list no longer offers a window for it.
  EXPECT_FALSE(canGoBack());
  ui->back().GoBack();
  EXPECT_EQ(x.focused.size(), 1u);
}

TEST_F(BackTest, NothingStoredKeepsTheTarget) {
  WindowID w = Client(alpha);
  windowtrack::rememberAt(file, alpha);
  ui->back().MainWindowActivated();
  fs::remove(file);  // unreadable reads as empty
  // The empty read leaves the earlier target alone, yet the own title is still written, which
  // creates the file again.
  ui->back().MainWindowActivated();
  EXPECT_EQ(ReadFile(file), own);
  ui->back().GoBack();
  EXPECT_EQ(x.focused, std::vector<WindowID>{w});
}

TEST_F(BackTest, TheUpperOfTwoWithOneTitle) {
  WindowID lower = Client(alpha);
  WindowID upper = Client(alpha);
  EXPECT_EQ(ui->back().findBackWindow(alpha), upper);
  // The search runs from the top of the stack down and stops at the first match, so raising the
  // other window changes the answer.
  ASSERT_TRUE(x.Raise(lower));
  EXPECT_EQ(ui->back().findBackWindow(" " + alpha + " "), lower);  // the target is trimmed
}

TEST_F(BackTest, TitlesAndClassesMatchExactly) {
  WindowID lower_case = Client("alpha — Zandoric");
  // Trimming applies to the wanted title and not to the window's, so this trailing space is enough
  // to prevent a match with `alpha`.
  Client(alpha + " ");
  // The title fits exactly here; the class alone rules the window out.
  Client(alpha, "Firefox");
  Client(own, kMainWindowClass);
  WindowID other_main = Client("Zandoric 1.0.75", kMainWindowClass);
  struct Row {
    std::string title;
    std::optional<WindowID> want;
  };
  for (const Row& row : std::vector<Row>{{alpha, std::nullopt},
                                         {"alpha — Zandoric", lower_case},
                                         {own, std::nullopt},
                                         {"   ", std::nullopt},
                                         {"Zandoric 1.0.75", other_main}}) {
    EXPECT_EQ(ui->back().findBackWindow(row.title), row.want) << row.title;
  }
  // A title is accepted as the target without asking whether a window bears it; the lookup then
  // finds none.
  windowtrack::rememberAt(file, alpha);
  ui->back().MainWindowActivated();
  EXPECT_FALSE(canGoBack());
}

}  // namespace
}  // namespace zandoric::ui
