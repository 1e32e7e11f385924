// The project window's folder view in a private X session: a GtkWindow holding one
// FolderView, driven through its operations and real key presses, its rows read from its
// model in this process; files, the trash and a fake default program looked at on disk.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <fmt/format.h>

#include "cmd/zandoric-window/host/folder_view.h"
#include "cmd/zandoric-window/host/folder_view_ops.h"
#include "platform/locked_file.h"
#include "shellwindow/native_strings.h"
#include "testing/ci_skips.h"
#include "tests/ui/xsession.h"

// GDK's X11 id of a window (gdk/gdkx.h would bring Xlib's macros, which clash with this
// tree's names).
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

// Under LeakSanitizer: the caches that live as long as the process are no leak of the view.
extern "C" const char* __lsan_default_suppressions() { return zandoric::uitest::kGtkCacheSuppressions; }

namespace zandoric::window {
namespace {

namespace fs = std::filesystem;
using shellwindow::ViewSetting;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "B725F130-47EF-101A-A5F1-02608C9EEBAC-10";
constexpr const char* kSize = "B725F130-47EF-101A-A5F1-02608C9EEBAC-12";
constexpr const char* kType = "B725F130-47EF-101A-A5F1-02608C9EEBAC-4";
constexpr const char* kModified = "B725F130-47EF-101A-A5F1-02608C9EEBAC-14";
constexpr const char* kCreated = "B725F130-47EF-101A-A5F1-02608C9EEBAC-15";

uitest::XSession* session = nullptr;

// Runs the main loop until pred holds; a 100 ms wake-up lets conditions on files be seen.
bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds guard = uitest::kGuard) {
  const auto until = Clock::now() + guard;
  guint wake = g_timeout_add(
      100, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  bool ok = pred();
  while (!ok && Clock::now() < until) {
    g_main_context_iteration(nullptr, TRUE);
    ok = pred();
  }
  g_source_remove(wake);
  return ok;
}

// Everything already queued, without waiting for more.
void Drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::vector<std::pair<std::string, std::string>> Rows(GtkTreeModel* m) {
  std::vector<std::pair<std::string, std::string>> out;
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
    gchar* d = nullptr;
    gchar* n = nullptr;
    gtk_tree_model_get(m, &it, FolderView::kColDisplay, &d, FolderView::kColName, &n, -1);
    out.emplace_back(d, n);
    g_free(d);
    g_free(n);
  }
  return out;
}

std::vector<std::string> Names(GtkTreeModel* m) {
  std::vector<std::string> out;
  for (auto& [d, n] : Rows(m)) out.push_back(n);
  return out;
}

class FolderViewX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (session == nullptr) GTEST_SKIP() << "no X session (Xvfb or openbox missing)";
    dir_ = session->root() / "work" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win_), 800, 500);
    g_signal_connect(win_, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer n) {
                       ++*static_cast<int*>(n);
                       return FALSE;
                     }),
                     &releases_);
    spare_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(spare_);
    auto v = FolderView::Create(win_, {0, 0, 800, 500});
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    view_ = std::move(*v);
    view_->SetStrings(shellwindow::NativeStringsFor("en"));
    FolderViewEvents ev;
    ev.pending = [this](const std::string& p) { pending_.push_back(p); };
    ev.complete = [this](const std::string& p) { complete_.push_back(p); };
    ev.failed = [this](const std::string& p, const Error& e) { failed_.push_back(p + " | " + e.Text()); };
    ev.status = [this](const std::string& t, bool error) { status_.emplace_back(t, error); };
    ev.offer = [this](const std::string& t, const std::string& label, std::function<void()> act) {
      offers_.emplace_back(t, label);
      offerAct_ = std::move(act);
    };
    view_->Advise(std::move(ev));
    gtk_widget_show_all(win_);
  }
  void TearDown() override {
    if (view_) {
      view_->Destroy();
      view_->Release();
      view_.reset();
    }
    if (win_ != nullptr) gtk_widget_destroy(win_);
    if (spare_ != nullptr) {
      gtk_widget_destroy(spare_);
      g_object_unref(spare_);
    }
    Drain();
    if (!dir_.empty()) {
      (void)::chmod((dir_ / "locked").c_str(), 0755);
      fs::remove_all(dir_);
    }
  }

  void Touch(const std::string& name, const std::string& bytes = "x", mode_t mode = 0644) {
    testutil::WriteFile(dir_ / name, bytes);
    fs::permissions(dir_ / name, fs::perms(mode));
  }

  // Browses dir (or a folder in it) and waits until the listing has ended.
  void Show(const fs::path& p) {
    auto st = view_->Browse(p);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    ASSERT_TRUE(Pump([&] { return !view_->Loading(); }));
  }

  // The window on screen with the keyboard focus in the item list.
  void Focused() {
    gtk_window_present(GTK_WINDOW(win_));
    ASSERT_TRUE(Pump([&] { return gtk_window_is_active(GTK_WINDOW(win_)); }));
    view_->Focus();
    ASSERT_TRUE(Pump([&] { return view_->ListHasFocus(); }));
  }

  // A real key through the X server (xdotool's key names); its release reaching the window
  // means the press has been handled.
  void Key(const std::string& key) {
    const int before = releases_;
    ASSERT_EQ(session->Xdotool({"key", "--clearmodifiers", key}), 0);
    ASSERT_TRUE(Pump([&] { return releases_ > before; }));
    Drain();
  }

  // The rename box once it has the keyboard (keys that come first go to the list's
  // type-ahead); null after the guard.
  GtkWidget* RenameBox() {
    GtkWidget* box = nullptr;
    const bool open = Pump([&] {
      box = gtk_window_get_focus(GTK_WINDOW(win_));
      return box != nullptr && GTK_IS_ENTRY(box) && gtk_widget_get_mapped(box);
    });
    return open ? box : nullptr;
  }

  GtkTreeView* Tree() {
    GtkWidget* page = gtk_stack_get_child_by_name(GTK_STACK(view_->Widget()), "details");
    return GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(page)));
  }

  std::string LastStatus() const { return status_.empty() ? "" : status_.back().first; }

  // A real click through the X server at a point of w (its middle by default).
  void Click(GtkWidget* w, int button = 1, int x = -1, int y = -1) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    GdkWindow* win = gtk_widget_get_window(w);
    if (gtk_widget_get_has_window(w)) a.x = a.y = 0;  // its own window: allocation is the parent's
    const int wx = a.x + (x < 0 ? a.width / 2 : x);
    const int wy = a.y + (y < 0 ? a.height / 2 : y);
    // A window the window manager is still placing moves: the pointer is moved until the
    // widget's window sees it where it was meant to be.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    ASSERT_TRUE(Pump([&] {
      int ox = 0, oy = 0;
      gdk_window_get_origin(win, &ox, &oy);
      if (session->Xdotool({"mousemove", "--sync", std::to_string(ox + wx), std::to_string(oy + wy)}) != 0)
        return false;
      int px = -1, py = -1;
      gdk_window_get_device_position(win, pointer, &px, &py, nullptr);
      return px == wx && py == wy;
    }));
    ASSERT_EQ(session->Xdotool({"click", std::to_string(button)}), 0);
  }

  // A right click on the row named so (or, for an empty name, below the last row), and the
  // menu it opened.
  GtkWidget* MenuAt(const std::string& name) {
    GtkTreeView* tv = Tree();
    GdkWindow* bin = gtk_tree_view_get_bin_window(tv);
    int ox = 0, oy = 0;
    gdk_window_get_origin(bin, &ox, &oy);
    GdkRectangle r{};
    if (!name.empty()) {
      std::vector<std::string> names = Names(view_->Model());
      auto at = std::find(names.begin(), names.end(), name);
      EXPECT_NE(at, names.end()) << name;
      if (at == names.end()) return nullptr;
      const int index = int(at - names.begin());
      // The row laid out where the view itself finds it.
      EXPECT_TRUE(Pump([&] {
        GtkTreePath* p = gtk_tree_path_new_from_indices(index, -1);
        gtk_tree_view_get_background_area(tv, p, nullptr, &r);
        gtk_tree_path_free(p);
        r.y += r.height / 2;
        GtkTreePath* hit = nullptr;
        bool ok = r.height > 0 && gtk_tree_view_get_path_at_pos(tv, 40, r.y, &hit, nullptr, nullptr, nullptr) &&
                  gtk_tree_path_get_indices(hit)[0] == index;
        if (hit != nullptr) gtk_tree_path_free(hit);
        return ok;
      })) << name;
    } else {
      // Below the last row, clear of the scroll bar at the bottom.
      const int n = gtk_tree_model_iter_n_children(view_->Model(), nullptr);
      if (n > 0) {
        GtkTreePath* p = gtk_tree_path_new_from_indices(n - 1, -1);
        gtk_tree_view_get_background_area(tv, p, nullptr, &r);
        gtk_tree_path_free(p);
      }
      r.y += r.height + 30;
      EXPECT_LT(r.y, gdk_window_get_height(bin) - 40);
    }
    EXPECT_TRUE(Pump([&] { return view_->ContextMenu() == nullptr; })) << "the last menu has gone";
    // The window manager may still be placing the window: the pointer is moved until the
    // view sees it where it was meant to be.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    EXPECT_TRUE(Pump([&] {
      gdk_window_get_origin(bin, &ox, &oy);
      if (session->Xdotool({"mousemove", "--sync", std::to_string(ox + 40), std::to_string(oy + r.y)}) != 0)
        return false;
      int px = -1, py = -1;
      gdk_window_get_device_position(bin, pointer, &px, &py, nullptr);
      return px == 40 && py == r.y;
    }));
    EXPECT_EQ(session->Xdotool({"click", "3"}), 0);
    EXPECT_TRUE(Pump([&] {
      GtkWidget* m = view_->ContextMenu();
      return m != nullptr && gtk_widget_get_mapped(m);
    }));
    return view_->ContextMenu();
  }

  // The view's dialog on screen with the focus, ready for clicks.
  void WaitDialog() {
    ASSERT_TRUE(Pump([&] {
      GtkWidget* d = view_->Dialog();
      return d != nullptr && gtk_widget_get_mapped(d) && gtk_window_is_active(GTK_WINDOW(d));
    }));
  }

  void CloseMenu() {
    GtkWidget* m = view_->ContextMenu();
    if (m == nullptr || !gtk_widget_get_mapped(m)) return;
    ASSERT_EQ(session->Xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(Pump([&] { return view_->ContextMenu() == nullptr; }));
  }

  // The menu's labels in order, "-" for a separator.
  static std::vector<std::string> Labels(GtkWidget* menu) {
    std::vector<std::string> out;
    if (menu == nullptr) return out;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = kids; l != nullptr; l = l->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(l->data)) {
        out.push_back("-");
      } else {
        out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
      }
    }
    g_list_free(kids);
    return out;
  }

  static GtkWidget* Item(GtkWidget* menu, const std::string& label) {
    GtkWidget* found = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = kids; l != nullptr && found == nullptr; l = l->next) {
      if (GTK_IS_MENU_ITEM(l->data) && !GTK_IS_SEPARATOR_MENU_ITEM(l->data) &&
          label == gtk_menu_item_get_label(GTK_MENU_ITEM(l->data))) {
        found = GTK_WIDGET(l->data);
      }
    }
    g_list_free(kids);
    EXPECT_NE(found, nullptr) << label;
    return found;
  }

  // Clicks the menu entry labelled so, as a user does.
  void Choose(GtkWidget* menu, const std::string& label) {
    GtkWidget* item = Item(menu, label);
    ASSERT_NE(item, nullptr);
    Click(item);
  }

  fs::path dir_;
  GtkWidget* win_ = nullptr;
  GtkWidget* spare_ = nullptr;  // a parent for views made beside the one on show
  int releases_ = 0;
  std::unique_ptr<FolderView> view_;
  std::vector<std::string> pending_, complete_, failed_;
  std::vector<std::pair<std::string, bool>> status_;
  std::vector<std::pair<std::string, std::string>> offers_;  // texts with their action's label
  std::function<void()> offerAct_;                           // the last offer's action
};

// ---- Reading and applying views ----

ViewSetting Sample(int64_t mode) {
  ViewSetting v;
  v.Mode = mode;
  v.IconSize = mode == 1 ? 64 : 0;
  v.Columns = {{kType, 150}, {kName, 300}, {kModified, 120}};
  v.Sort = {{kSize, true}, {kName, false}};
  return v;
}

TEST_F(FolderViewX, ReadViewGivesBackWhatApplyViewSetInEveryMode) {
  const int expectSize[] = {0, 64, 16, 16, 16, 96, 48, 96, 32};
  for (int64_t mode = 1; mode <= 8; ++mode) {
    ViewSetting v = Sample(mode);
    auto st = view_->ApplyView(v);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    auto got = view_->ReadView();
    ASSERT_TRUE(got.has_value());
    ViewSetting want = v;
    want.IconSize = expectSize[mode];
    EXPECT_EQ(*got, want) << "mode " << mode;
    // The setting read is one a new view takes as it is.
    auto fresh = FolderView::Create(spare_, {0, 0, 100, 100});
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE((*fresh)->ApplyView(*got).has_value());
    EXPECT_EQ((*fresh)->ReadView().value(), *got) << "mode " << mode;
  }
}

TEST_F(FolderViewX, ANewViewShowsDetailsWithTheFiveColumnsByName) {
  auto v = view_->ReadView().value();
  EXPECT_EQ(v.Mode, 4);
  ASSERT_EQ(v.Columns.size(), 5u);
  EXPECT_EQ(v.Columns[0].ID, kName);
  EXPECT_EQ(v.Columns[1].ID, kSize);
  EXPECT_EQ(v.Columns[2].ID, kType);
  EXPECT_EQ(v.Columns[3].ID, kModified);
  EXPECT_EQ(v.Columns[4].ID, kCreated);
  EXPECT_THAT(v.Sort, ElementsAre(shellwindow::SortSetting{kName, false}));
}

TEST_F(FolderViewX, ModeZeroOrOutOfRangeKeepsTheModeButAppliesColumnsAndSort) {
  ASSERT_TRUE(view_->ApplyView(Sample(6)).has_value());
  for (int64_t mode : {0, -1, 9, 1000}) {
    ViewSetting v;
    v.Mode = mode;
    v.IconSize = 200;
    v.Columns = {{kSize, 70}};
    v.Sort = {{kModified, true}};
    ASSERT_TRUE(view_->ApplyView(v).has_value()) << mode;
    auto got = view_->ReadView().value();
    EXPECT_EQ(got.Mode, 6) << mode;
    EXPECT_EQ(got.IconSize, 48) << mode;
    EXPECT_THAT(got.Columns, ElementsAre(shellwindow::ColumnSetting{kSize, 70})) << mode;
    EXPECT_THAT(got.Sort, ElementsAre(shellwindow::SortSetting{kModified, true})) << mode;
  }
}

TEST_F(FolderViewX, WidthsOutsideTheRangeTakeTheDefaultAndZeroKeepsIt) {
  const int64_t nameDefault = view_->ReadView().value().Columns[0].Width;
  struct Case {
    int64_t width;
    int64_t want;
  } cases[] = {{0, nameDefault}, {-5, nameDefault}, {4097, nameDefault}, {4096, 4096}, {1, 1}};
  for (const Case& c : cases) {
    // A width set before, so that "default" and "kept" differ where they should.
    ASSERT_TRUE(view_->ApplyView({0, 0, {{kName, 333}}, {}}).has_value());
    ASSERT_TRUE(view_->ApplyView({0, 0, {{kName, c.width}}, {}}).has_value());
    int64_t want = c.width == 0 ? 333 : c.want;
    EXPECT_EQ(view_->ReadView().value().Columns[0].Width, want) << c.width;
  }
  // On a new view, width 0 gives the default width.
  auto fresh = FolderView::Create(spare_, {0, 0, 100, 100});
  ASSERT_TRUE((*fresh)->ApplyView({0, 0, {{kName, 0}, {kSize, 0}}, {}}).has_value());
  auto got = (*fresh)->ReadView().value();
  ASSERT_EQ(got.Columns.size(), 2u);
  EXPECT_EQ(got.Columns[0].Width, nameDefault);
}

TEST_F(FolderViewX, AColumnTheUserWidensReadsBackWithItsNewWidth) {
  Touch("a");
  Show(dir_);
  Focused();
  ASSERT_TRUE(Pump([&] { return gtk_tree_view_column_get_width(gtk_tree_view_get_column(Tree(), 0)) > 0; }));
  const int64_t before = view_->ReadView().value().Columns[0].Width;
  // Drag the Name header's right edge 60 px to the right.
  gint ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(Tree())), &ox, &oy);
  const int x = ox + int(before) - 1, y = oy + 8;
  ASSERT_EQ(session->Xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
  ASSERT_EQ(session->Xdotool({"mousedown", "1"}), 0);
  ASSERT_EQ(session->Xdotool({"mousemove", std::to_string(x + 30), std::to_string(y)}), 0);
  ASSERT_EQ(session->Xdotool({"mousemove", std::to_string(x + 60), std::to_string(y)}), 0);
  ASSERT_EQ(session->Xdotool({"mouseup", "1"}), 0);
  ASSERT_TRUE(Pump([&] { return view_->ReadView().value().Columns[0].Width >= before + 55; }))
      << view_->ReadView().value().Columns[0].Width;
  EXPECT_LE(view_->ReadView().value().Columns[0].Width, before + 62);
}

TEST_F(FolderViewX, IdsThatDoNotParseOrNameNoColumnAreSkipped) {
  const auto before = view_->ReadView().value();
  // Only such ids: the columns and the sort stay as they are.
  ViewSetting bad;
  bad.Columns = {{"", 100}, {"Name", 100}, {"B725F130-47EF-101A-A5F1-02608C9EEBAC-99", 100}};
  bad.Sort = {{"{B725F130-47EF-101A-A5F1-02608C9EEBAC}-12", true}};
  ASSERT_TRUE(view_->ApplyView(bad).has_value());
  EXPECT_EQ(view_->ReadView().value(), before);
  // Mixed: the good ones apply in their order, lower-case hex included.
  ViewSetting mixed;
  mixed.Columns = {{"junk", 10}, {"b725f130-47ef-101a-a5f1-02608c9eebac-12", 80}, {"", 5}, {kName, 200}};
  mixed.Sort = {{"x", false}, {kType, true}};
  ASSERT_TRUE(view_->ApplyView(mixed).has_value());
  auto got = view_->ReadView().value();
  EXPECT_THAT(got.Columns, ElementsAre(shellwindow::ColumnSetting{kSize, 80}, shellwindow::ColumnSetting{kName, 200}));
  EXPECT_THAT(got.Sort, ElementsAre(shellwindow::SortSetting{kType, true}));
}

TEST_F(FolderViewX, FailuresAreJoinedOnePerLineInTheOrderModeColumnsSort) {
  ViewSetting v;
  v.Mode = 1;
  v.IconSize = 5000;
  v.Columns = {{kName, 100}, {kName, 120}, {kSize, 60}};
  v.Sort = {{kSize, false}, {kSize, true}};
  auto st = view_->ApplyView(v);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "view mode 1: icon size 5000 outside 16..256\n"
            "columns: " +
                std::string(kName) +
                " listed twice\n"
                "sort: " +
                std::string(kSize) + " listed twice");
  // What could be applied was.
  auto got = view_->ReadView().value();
  EXPECT_EQ(got.Mode, 1);
  EXPECT_EQ(got.IconSize, 48);
  EXPECT_THAT(got.Columns, ElementsAre(shellwindow::ColumnSetting{kName, 100}, shellwindow::ColumnSetting{kSize, 60}));
  EXPECT_THAT(got.Sort, ElementsAre(shellwindow::SortSetting{kSize, false}));
}

// ---- Browsing ----

TEST_F(FolderViewX, BrowseRefusesWhatIsNoFolderAndLeavesTheViewAsItWas) {
  Touch("file");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("sub", dir_ / "to-sub");
  fs::create_symlink("loop", dir_ / "loop");
  Show(dir_);
  ASSERT_THAT(complete_, ElementsAre(dir_.string()));
  struct Case {
    fs::path target;
    std::string want;
  } cases[] = {
      {dir_ / "file", "browse " + (dir_ / "file").string() + ": Not a directory"},
      {dir_ / "missing", "browse " + (dir_ / "missing").string() + ": No such file or directory"},
      {dir_ / "loop", "browse " + (dir_ / "loop").string() + ": Too many levels of symbolic links"},
      {dir_ / "file" / "x", "browse " + (dir_ / "file" / "x").string() + ": Not a directory"},
  };
  for (const Case& c : cases) {
    auto st = view_->Browse(c.target);
    ASSERT_FALSE(st.has_value()) << c.target;
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_EQ(view_->Path(), dir_.string());
  }
  EXPECT_TRUE(pending_.empty());
  EXPECT_EQ(complete_.size(), 1u);
  // A link to a folder is entered under its own name; pending names the folder left.
  Show(dir_ / "to-sub/");
  EXPECT_EQ(view_->Path(), (dir_ / "to-sub").string());
  EXPECT_THAT(pending_, ElementsAre(dir_.string()));
  EXPECT_THAT(complete_, ElementsAre(dir_.string(), (dir_ / "to-sub").string()));
}

TEST_F(FolderViewX, AnUnreadableFolderSendsFailedAndShowsTheError) {
  fs::create_directory(dir_ / "locked");
  ::chmod((dir_ / "locked").c_str(), 0111);  // searchable, not readable
  Show(dir_);
  auto st = view_->Browse(dir_ / "locked");
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  ASSERT_TRUE(Pump([&] { return !failed_.empty(); }));
  EXPECT_THAT(failed_[0], HasSubstr((dir_ / "locked").string() + " | list " + (dir_ / "locked").string() + ": "));
  EXPECT_THAT(failed_[0], HasSubstr("Permission denied"));
  ASSERT_FALSE(status_.empty());
  EXPECT_TRUE(status_.back().second);
  EXPECT_THAT(status_.back().first, ::testing::StartsWith("Open folder: list "));
  EXPECT_FALSE(view_->Loading());
  EXPECT_EQ(Rows(view_->Model()).size(), 0u);
}

TEST_F(FolderViewX, NamesFromOtherMachinesListAsTextFoldersFirstHiddenLeftOut) {
  const std::string longName(255, 'n');
  const std::vector<std::string> files = {"Отчёт.txt", "<b>x", "<span foreground='red'>y", "caf\xe9", "a\nb\tc",
                                          longName,    "&amp;"};
  for (const auto& n : files) Touch(n);
  Touch(".hidden");
  Touch("backup~");
  fs::create_directory(dir_ / "zeta");
  fs::create_directory(dir_ / "Альфа");
  fs::create_symlink("/", dir_ / "root-link");
  fs::create_symlink("self", dir_ / "self");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  Show(dir_);
  auto rows = Rows(view_->Model());
  std::map<std::string, std::string> shown;
  for (auto& [d, n] : rows) shown[n] = d;
  EXPECT_EQ(shown.size(), files.size() + 5);
  EXPECT_EQ(shown["Отчёт.txt"], "Отчёт.txt");
  EXPECT_EQ(shown["<b>x"], "<b>x");
  EXPECT_EQ(shown["<span foreground='red'>y"], "<span foreground='red'>y");
  EXPECT_EQ(shown["&amp;"], "&amp;");
  EXPECT_EQ(shown["caf\xe9"], "caf\xef\xbf\xbd");  // g_filename_display_name's U+FFFD
  EXPECT_EQ(shown["a\nb\tc"],
            "a\xe2\x90\x8a"
            "b\xe2\x90\x89"
            "c");
  EXPECT_EQ(shown[longName], longName);
  EXPECT_EQ(shown.count(".hidden") + shown.count("backup~"), 0u);
  EXPECT_EQ(shown.count("pipe") + shown.count("self") + shown.count("root-link"), 3u);
  // Folders first (the link to "/" is one), each part by name.
  ASSERT_GE(rows.size(), 3u);
  std::vector<std::string> firstThree = {rows[0].second, rows[1].second, rows[2].second};
  EXPECT_THAT(firstThree, ::testing::UnorderedElementsAre("zeta", "Альфа", "root-link"));
  // The text cell gets the display text, never markup.
  GtkTreeViewColumn* nameCol = gtk_tree_view_get_column(Tree(), 0);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(nameCol));
  GtkCellRenderer* text = GTK_CELL_RENDERER(g_list_nth_data(cells, 1));
  g_list_free(cells);
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(view_->Model(), &it); ok;
       ok = gtk_tree_model_iter_next(view_->Model(), &it)) {
    gtk_tree_view_column_cell_set_cell_data(nameCol, view_->Model(), &it, FALSE, FALSE);
    gchar* t = nullptr;
    g_object_get(text, "text", &t, nullptr);
    gchar* n = nullptr;
    gtk_tree_model_get(view_->Model(), &it, FolderView::kColName, &n, -1);
    EXPECT_EQ(std::string(t), shown[n]);
    g_free(t);
    g_free(n);
  }
  // A FIFO is never opened: it is refused, and nothing blocks.
  view_->Open("pipe");
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  EXPECT_THAT(LastStatus(), HasSubstr("starting programs from the project window is disabled: pipe"));
}

// The names a folder's ".hidden" lists are hidden as the desktop's file managers hide them,
// in the listing and when they appear later.
TEST_F(FolderViewX, TheNamesAFoldersHiddenFileListsStayHidden) {
  Touch(".hidden", "secret.txt\nsub\nlater.txt\n");
  Touch("secret.txt");
  Touch("shown.txt");
  Touch("old~");
  fs::create_directory(dir_ / "sub");
  Show(dir_);
  EXPECT_THAT(Names(view_->Model()), ElementsAre("shown.txt"));
  const int64_t before = view_->MonitorUpdates();
  Touch("later.txt");
  Touch("new.txt");
  ASSERT_TRUE(Pump([&] { return view_->MonitorUpdates() > before && Names(view_->Model()).size() == 2; }));
  Drain();
  EXPECT_THAT(Names(view_->Model()), ElementsAre("new.txt", "shown.txt"));
}

TEST_F(FolderViewX, HeaderClicksMakeTheirColumnTheOnlySortKeyAndReverseIt) {
  Touch("b", "12345");
  Touch("a", "1");
  Touch("c", "123");
  fs::create_directory(dir_ / "folder");
  Show(dir_);
  EXPECT_THAT(Names(view_->Model()), ElementsAre("folder", "a", "b", "c"));
  GtkTreeViewColumn* size = gtk_tree_view_get_column(Tree(), 1);
  gtk_tree_view_column_clicked(size);
  EXPECT_THAT(Names(view_->Model()), ElementsAre("folder", "a", "c", "b"));
  EXPECT_THAT(view_->ReadView().value().Sort, ElementsAre(shellwindow::SortSetting{kSize, false}));
  gtk_tree_view_column_clicked(size);
  EXPECT_THAT(Names(view_->Model()), ElementsAre("folder", "b", "c", "a"));
  EXPECT_THAT(view_->ReadView().value().Sort, ElementsAre(shellwindow::SortSetting{kSize, true}));
  // A priority list from a saved view: size, then name descending for equal sizes.
  Touch("d", "123");
  ASSERT_TRUE(view_->Refresh().has_value());
  ASSERT_TRUE(Pump([&] { return !view_->Loading(); }));
  ASSERT_TRUE(view_->ApplyView({0, 0, {}, {{kSize, false}, {kName, true}}}).has_value());
  EXPECT_THAT(Names(view_->Model()), ElementsAre("folder", "a", "d", "c", "b"));
}

// ---- Columns, sorting, views ----

// What the row's cell of column col shows (the text its renderer is given to draw).
std::string Shown(GtkTreeViewColumn* col, GtkTreeModel* m, const std::string& name) {
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
    gchar* n = nullptr;
    gtk_tree_model_get(m, &it, FolderView::kColName, &n, -1);
    const bool hit = name == n;
    g_free(n);
    if (!hit) continue;
    gtk_tree_view_column_cell_set_cell_data(col, m, &it, FALSE, FALSE);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
    std::string out;
    for (GList* c = cells; c != nullptr; c = c->next) {
      if (!GTK_IS_CELL_RENDERER_TEXT(c->data)) continue;
      gchar* t = nullptr;
      g_object_get(c->data, "text", &t, nullptr);
      out = t != nullptr ? t : "";
      g_free(t);
    }
    g_list_free(cells);
    return out;
  }
  return "";
}

// The visible columns' titles in display order.
std::vector<std::string> ShownTitles(GtkTreeView* tv) {
  std::vector<std::string> out;
  GList* cols = gtk_tree_view_get_columns(tv);
  for (GList* c = cols; c != nullptr; c = c->next) {
    if (gtk_tree_view_column_get_visible(GTK_TREE_VIEW_COLUMN(c->data))) {
      out.push_back(gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(c->data)));
    }
  }
  g_list_free(cols);
  return out;
}

TEST_F(FolderViewX, TheHeaderMenuHidesAndShowsColumnsAndPutsBackTheDefaults) {
  Touch("a");
  Show(dir_);
  Focused();
  const auto& en = shellwindow::NativeStringsFor("en");
  auto headerMenu = [&](int column) {
    EXPECT_TRUE(Pump([&] { return view_->HeaderMenu() == nullptr; })) << "the last menu has gone";
    GtkTreeViewColumn* col = gtk_tree_view_get_column(Tree(), column);
    EXPECT_TRUE(Pump([&] { return gtk_tree_view_column_get_width(col) > 0; }));
    Click(gtk_tree_view_column_get_button(col), 3);
    EXPECT_TRUE(Pump([&] { return view_->HeaderMenu() != nullptr && gtk_widget_get_mapped(view_->HeaderMenu()); }));
    return view_->HeaderMenu();
  };
  auto checked = [](GtkWidget* menu, const std::string& label) {
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(Item(menu, label))) != FALSE;
  };
  GtkWidget* menu = headerMenu(2);
  ASSERT_NE(menu, nullptr);
  EXPECT_THAT(Labels(menu), ElementsAre(en.ColumnName, en.ColumnSize, en.ColumnType, en.ColumnModified,
                                        en.ColumnCreated, "-", en.ColumnsDefault));
  EXPECT_FALSE(gtk_widget_get_sensitive(Item(menu, en.ColumnName))) << "the names always show";
  EXPECT_TRUE(checked(menu, en.ColumnSize));
  Choose(menu, en.ColumnSize);
  ASSERT_TRUE(Pump([&] { return ShownTitles(Tree()).size() == 4; }));
  EXPECT_THAT(ShownTitles(Tree()), ElementsAre(en.ColumnName, en.ColumnType, en.ColumnModified, en.ColumnCreated));
  EXPECT_THAT(view_->ReadView().value().Columns,
              ElementsAre(::testing::Field(&shellwindow::ColumnSetting::ID, kName),
                          ::testing::Field(&shellwindow::ColumnSetting::ID, kType),
                          ::testing::Field(&shellwindow::ColumnSetting::ID, kModified),
                          ::testing::Field(&shellwindow::ColumnSetting::ID, kCreated)));
  // Hide Created too, then show Size again from another column's header: it comes back where
  // it was.
  Choose(headerMenu(0), en.ColumnCreated);
  ASSERT_TRUE(Pump([&] { return ShownTitles(Tree()).size() == 3; }));
  menu = headerMenu(0);
  EXPECT_FALSE(checked(menu, en.ColumnSize));
  EXPECT_FALSE(checked(menu, en.ColumnCreated));
  Choose(menu, en.ColumnSize);
  ASSERT_TRUE(Pump([&] { return ShownTitles(Tree()).size() == 4; }));
  EXPECT_THAT(ShownTitles(Tree()), ElementsAre(en.ColumnName, en.ColumnSize, en.ColumnType, en.ColumnModified));

  // Default columns: every column, in the first order, at the first widths.
  ASSERT_TRUE(view_->ApplyView({0, 0, {{kType, 77}, {kName, 400}}, {}}).has_value());
  Choose(headerMenu(0), en.ColumnsDefault);
  ASSERT_TRUE(Pump([&] { return ShownTitles(Tree()).size() == 5; }));
  auto def = FolderView::Create(spare_, {0, 0, 100, 100});
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(view_->ReadView().value().Columns, (*def)->ReadView().value().Columns);

  // In Russian the menu speaks Russian.
  const auto& ru = shellwindow::NativeStringsFor("ru");
  view_->SetStrings(ru);
  menu = headerMenu(1);
  EXPECT_THAT(Labels(menu), ElementsAre(ru.ColumnName, ru.ColumnSize, ru.ColumnType, ru.ColumnModified,
                                        ru.ColumnCreated, "-", ru.ColumnsDefault));
  ASSERT_EQ(session->Xdotool({"key", "Escape"}), 0);
  ASSERT_TRUE(Pump([&] { return view_->HeaderMenu() == nullptr; }));
}

// A click on each header sorts by it, a second the other way; folders stay first; the order
// is checked against what each row shows or holds on disk.
TEST_F(FolderViewX, EveryColumnSortsBothWaysByHeaderClicks) {
  struct File {
    const char* name;
    const char* bytes;
    int64_t mtime;
  } files[] = {{"alpha.txt", "hello", 1'000'000'000},
               {"gamma.png", "\x89PNG\r\n\x1a\n0000000000000000000000000000", 900'000'000},
               {"file9.pdf", "%PDF-1.4\n", 1'300'000'000},
               {"file10.zip", "PK\x03\x04xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 1'100'000'000},
               {"notes", "x\ny\nz\n12", 1'200'000'000}};
  for (const File& f : files) {
    Touch(f.name, f.bytes);
    fs::last_write_time(dir_ / f.name,
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(f.mtime))));
  }
  fs::create_directory(dir_ / "zdir");
  Show(dir_);
  Focused();
  // A folder shown (a new model) keeps the arrow on the name's header.
  EXPECT_TRUE(gtk_tree_view_column_get_sort_indicator(gtk_tree_view_get_column(Tree(), 0)));
  auto created = [&](const std::string& name) -> int64_t {
    GFile* f = g_file_new_for_path((dir_ / name).c_str());
    GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_TIME_CREATED, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    int64_t t = info != nullptr && g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_TIME_CREATED)
                    ? int64_t(g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_CREATED))
                    : -1;
    if (info != nullptr) g_object_unref(info);
    g_object_unref(f);
    return t;
  };
  // -1, 0, 1 as a sorts before, with, after b on column c (ascending), from what the test
  // knows of the files.
  auto order = [&](int c, const std::string& a, const std::string& b) -> int {
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (c) {
      case 1: return sign(fs::file_size(dir_ / a), fs::file_size(dir_ / b));
      case 2: {
        GtkTreeViewColumn* col = gtk_tree_view_get_column(Tree(), 2);
        const int r = g_utf8_collate(Shown(col, view_->Model(), a).c_str(), Shown(col, view_->Model(), b).c_str());
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
      }
      case 3: return sign(fs::last_write_time(dir_ / a), fs::last_write_time(dir_ / b));
      case 4: return sign(created(a), created(b));
      default: return 0;
    }
  };
  const std::vector<std::string> byName = {"zdir", "alpha.txt", "file9.pdf", "file10.zip", "gamma.png", "notes"};
  for (int c = 0; c < 5; ++c) {
    GtkTreeViewColumn* col = gtk_tree_view_get_column(Tree(), c);
    // The Name column is the first sort: its first click sorts it descending.
    bool again = false;
    for (bool desc : c == 0 ? std::vector<bool>{true, false} : std::vector<bool>{false, true}) {
      // The second click where the pointer already is.
      if (again) {
        ASSERT_EQ(session->Xdotool({"click", "1"}), 0);
      } else {
        Click(gtk_tree_view_column_get_button(col));
      }
      again = true;
      ASSERT_TRUE(Pump([&] {
        auto s = view_->ReadView().value().Sort;
        return s.size() == 1 && s[0].Descending == desc && s[0].ID == view_->ReadView().value().Columns[c].ID;
      })) << c;
      EXPECT_TRUE(gtk_tree_view_column_get_sort_indicator(col)) << c;
      EXPECT_EQ(gtk_tree_view_column_get_sort_order(col), desc ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING) << c;
      for (int other = 0; other < 5; ++other) {
        if (other != c) {
          EXPECT_FALSE(gtk_tree_view_column_get_sort_indicator(gtk_tree_view_get_column(Tree(), other)));
        }
      }
      const std::vector<std::string> got = Names(view_->Model());
      ASSERT_EQ(got.size(), 6u);
      EXPECT_EQ(got[0], "zdir") << "folders first, column " << c << (desc ? " descending" : "");
      if (c == 0) {
        std::vector<std::string> want = byName;
        if (desc) std::reverse(want.begin() + 1, want.end());
        EXPECT_EQ(got, want);
        continue;
      }
      for (size_t i = 1; i + 1 < got.size(); ++i) {
        int r = order(c, got[i], got[i + 1]);
        if (desc) r = -r;
        // Ties go by name.
        if (r == 0) {
          r = std::find(byName.begin(), byName.end(), got[i]) < std::find(byName.begin(), byName.end(), got[i + 1]) ? -1
                                                                                                                    : 1;
        }
        EXPECT_LT(r, 0) << "column " << c << (desc ? " descending: " : ": ") << got[i] << " before " << got[i + 1]
                        << " in " << ::testing::PrintToString(got);
      }
    }
  }
}

// Typing a name's first letters selects the first row it begins (case folded), in details
// and in icons, and the keys then reach nothing else.
TEST_F(FolderViewX, TypingSelectsTheFirstNameThatBeginsSo) {
  for (const char* n : {"readme", "Report.txt", "report 2", "zeta"}) Touch(n);
  Show(dir_);
  // Each selection the typing passes through, in turn.
  std::vector<std::vector<std::string>> seen;
  auto note = +[](gpointer, gpointer data) {
    auto* t = static_cast<std::pair<FolderView*, std::vector<std::vector<std::string>>*>*>(data);
    const std::vector<std::string> now = t->first->SelectedNames();
    if (t->second->empty() || t->second->back() != now) t->second->push_back(now);
  };
  std::pair<FolderView*, std::vector<std::vector<std::string>>*> target{view_.get(), &seen};
  GtkWidget* icons = gtk_bin_get_child(GTK_BIN(gtk_stack_get_child_by_name(GTK_STACK(view_->Widget()), "icons")));
  GObject* list = G_OBJECT(gtk_tree_view_get_selection(Tree()));
  struct Hooked {
    GObject* list;
    GObject* icons;
    gulong a, b;
    ~Hooked() {
      g_signal_handler_disconnect(list, a);
      g_signal_handler_disconnect(icons, b);
    }
  } hooked{list, G_OBJECT(icons), g_signal_connect(list, "changed", G_CALLBACK(note), &target),
           g_signal_connect(icons, "selection-changed", G_CALLBACK(note), &target)};
  for (int64_t mode : {4, 1}) {
    ASSERT_TRUE(view_->ApplyView({mode, 0, {}, {}}).has_value());
    Focused();
    ASSERT_TRUE(view_->Select({"zeta"}));
    seen.clear();
    // Typed as one string, the keys well within the second after which typing begins anew:
    // "rep" finds the first name so begun, "report " the next. The details' search box takes
    // the keys (and their releases).
    ASSERT_EQ(session->Xdotool({"type", "--delay", "60", "report "}), 0);
    ASSERT_TRUE(Pump([&] { return view_->SelectedNames() == std::vector<std::string>{"report 2"}; }))
        << mode << ": " << ::testing::PrintToString(view_->SelectedNames());
    const auto report = std::find(seen.begin(), seen.end(), std::vector<std::string>{"Report.txt"});
    EXPECT_NE(report, seen.end()) << mode << ": " << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), std::vector<std::string>{"report 2"}) << mode << ": " << ::testing::PrintToString(seen);
    ASSERT_EQ(session->Xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(Pump([&] { return !view_->EditActive(); }));
    EXPECT_TRUE(fs::exists(dir_ / "report 2")) << "nothing was opened, renamed or moved";
  }
}

// A refresh lists the folder again over the rows shown: the selection and the scroll stay,
// what went is gone and what came is in.
TEST_F(FolderViewX, ARefreshKeepsTheSelectionAndTheScroll) {
  for (int i = 0; i < 400; ++i) Touch(fmt::format("f{:03d}", i));
  Show(dir_);
  Focused();
  ASSERT_TRUE(view_->Select({"f200", "f201"}));
  // The name in the top visible row.
  auto top = [&]() -> std::string {
    GtkTreePath* start = nullptr;
    GtkTreePath* end = nullptr;
    if (!gtk_tree_view_get_visible_range(Tree(), &start, &end)) return "";
    const int at = gtk_tree_path_get_indices(start)[0];
    gtk_tree_path_free(start);
    gtk_tree_path_free(end);
    const std::vector<std::string> names = Names(view_->Model());
    return at < int(names.size()) ? names[size_t(at)] : "";
  };
  // Where the scroll lands (within a row of the asked place, as the window's height falls).
  // The tree view measures its rows in idle callbacks, and a scroll asked before they are
  // measured can stop short (on a busy machine it once held the 33rd row at the top for a
  // minute), so the scroll is asked again until it lands.
  std::string before;
  ASSERT_TRUE(Pump([&] {
    before = top();
    if (before >= "f190" && before <= "f196") return true;
    GtkTreePath* mid = gtk_tree_path_new_from_indices(195, -1);
    gtk_tree_view_scroll_to_cell(Tree(), mid, nullptr, TRUE, 0.0F, 0.0F);
    gtk_tree_path_free(mid);
    return false;
  })) << before;
  Drain();
  before = top();
  const std::string next = fmt::format("f{:03d}", std::stoi(before.substr(1)) + 1);
  // The changes come while the refresh lists the folder.
  ASSERT_TRUE(view_->Refresh().has_value());
  fs::remove(dir_ / "f100");
  Touch("f999");
  ASSERT_TRUE(Pump([&] { return !view_->Loading(); }));
  ASSERT_TRUE(Pump([&] {
    auto n = Names(view_->Model());
    return n.size() == 400 && std::find(n.begin(), n.end(), "f100") == n.end() &&
           std::find(n.begin(), n.end(), "f999") != n.end();
  }));
  Drain();
  EXPECT_THAT(view_->SelectedNames(), ElementsAre("f200", "f201"));
  // One row less above: the top row is the same or the one after it.
  EXPECT_THAT(top(), ::testing::AnyOf(before, next));
}

// The folder's menu switches between details, list and icons; a saved view of any icon mode
// shows as icons of its size, content included.
TEST_F(FolderViewX, TheFolderMenuSwitchesViewsAndIconModesShowAsIcons) {
  Touch("a");
  Show(dir_);
  Focused();
  const auto& en = shellwindow::NativeStringsFor("en");
  // A right click on the empty area of whichever list shows.
  int picks = 0;
  auto pick = [&](const std::string& label) {
    const int off = 30 + 10 * picks++;  // never where the pointer is already
    GtkWidget* page = gtk_stack_get_visible_child(GTK_STACK(view_->Widget()));
    GtkWidget* list = gtk_bin_get_child(GTK_BIN(page));
    ASSERT_TRUE(Pump([&] { return view_->ContextMenu() == nullptr; }));
    Click(list, 3, gtk_widget_get_allocated_width(list) - off, gtk_widget_get_allocated_height(list) - off);
    ASSERT_TRUE(Pump([&] { return view_->ContextMenu() != nullptr && gtk_widget_get_mapped(view_->ContextMenu()); }));
    GtkWidget* menu = view_->ContextMenu();
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(Item(menu, en.MenuView)));
    ASSERT_NE(sub, nullptr);
    EXPECT_THAT(Labels(sub), ElementsAre(en.ViewDetails, en.ViewList, en.ViewIcons));
    gtk_menu_item_activate(GTK_MENU_ITEM(Item(sub, label)));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    ASSERT_TRUE(Pump([&] { return view_->ContextMenu() == nullptr; }));
  };
  auto shown = [&] { return std::string(gtk_stack_get_visible_child_name(GTK_STACK(view_->Widget()))); };
  pick(en.ViewIcons);
  EXPECT_EQ(view_->ReadView().value().Mode, 1);
  EXPECT_EQ(shown(), "icons");
  pick(en.ViewList);
  EXPECT_EQ(view_->ReadView().value().Mode, 3);
  EXPECT_EQ(shown(), "icons");
  pick(en.ViewDetails);
  EXPECT_EQ(view_->ReadView().value().Mode, 4);
  EXPECT_EQ(shown(), "details");
  for (int64_t mode : {1, 2, 5, 6, 7, 8}) {
    ASSERT_TRUE(view_->ApplyView({mode, 72, {}, {}}).has_value()) << mode;
    EXPECT_EQ(shown(), "icons") << mode;
    EXPECT_EQ(view_->ReadView().value().IconSize, 72) << mode;
  }
}

// Screenshots of details and icons with a file's menu open, and of the header's menu, in each
// of the window's languages; kept beside the test binary (shots/) for review.
TEST_F(FolderViewX, ShotsOfTheViewsWithTheirMenusInEachLanguage) {
  fs::create_directory(dir_ / "Чертежи");
  fs::create_directory(dir_ / "图纸");
  Touch("Отчёт за май.txt", "alpha");
  Touch("report.pdf", "%PDF-1.4\n");
  Touch("数据表.csv", "a,b\n1,2\n");
  Touch("photo.png", "\x89PNG\r\n\x1a\n0000000000000000");
  Show(dir_);
  Focused();
  auto shot = [&](const std::string& name) {
    Drain();
    const fs::path out = testutil::SelfExe().parent_path() / "shots" / (name + ".png");
    fs::create_directories(out.parent_path());
    auto r = testutil::RunProcess({"import", "-display", session->display(), "-window", "root", out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
  };
  for (const char* lang : {"ru", "en", "zh-CN"}) {
    const auto& t = shellwindow::NativeStringsFor(lang);
    view_->SetStrings(t);
    ASSERT_TRUE(view_->ApplyView({4, 0, {}, {}}).has_value());
    Focused();
    GtkWidget* menu = MenuAt("report.pdf");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Labels(menu).front(), t.MenuOpen);
    shot(std::string("folder-view-details-menu-") + lang);
    CloseMenu();

    GtkTreeViewColumn* type = gtk_tree_view_get_column(Tree(), 2);
    Click(gtk_tree_view_column_get_button(type), 3);
    ASSERT_TRUE(Pump([&] { return view_->HeaderMenu() != nullptr && gtk_widget_get_mapped(view_->HeaderMenu()); }));
    EXPECT_EQ(Labels(view_->HeaderMenu()).back(), t.ColumnsDefault);
    shot(std::string("folder-view-header-menu-") + lang);
    ASSERT_EQ(session->Xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(Pump([&] { return view_->HeaderMenu() == nullptr; }));

    ASSERT_TRUE(view_->ApplyView({1, 0, {}, {}}).has_value());
    Focused();
    GtkWidget* page = gtk_stack_get_child_by_name(GTK_STACK(view_->Widget()), "icons");
    GtkIconView* iv = GTK_ICON_VIEW(gtk_bin_get_child(GTK_BIN(page)));
    std::vector<std::string> names = Names(view_->Model());
    const int index = int(std::find(names.begin(), names.end(), "report.pdf") - names.begin());
    GdkRectangle r{};
    ASSERT_TRUE(Pump([&] {
      GtkTreePath* p = gtk_tree_path_new_from_indices(index, -1);
      bool laid = gtk_icon_view_get_cell_rect(iv, p, nullptr, &r) && r.x >= 0 && r.y >= 0 && r.width > 16;
      gtk_tree_path_free(p);
      // Laid out where the view itself finds it.
      GtkTreePath* hit = laid ? gtk_icon_view_get_path_at_pos(iv, r.x + r.width / 2, r.y + r.height / 2) : nullptr;
      laid = hit != nullptr && gtk_tree_path_get_indices(hit)[0] == index;
      if (hit != nullptr) gtk_tree_path_free(hit);
      return laid;
    }));
    ASSERT_TRUE(Pump([&] { return view_->ContextMenu() == nullptr; }));
    Click(GTK_WIDGET(iv), 3, r.x + r.width / 2, r.y + r.height / 2);
    ASSERT_TRUE(Pump([&] { return view_->ContextMenu() != nullptr && gtk_widget_get_mapped(view_->ContextMenu()); }));
    EXPECT_THAT(view_->SelectedNames(), ElementsAre("report.pdf"));
    shot(std::string("folder-view-icons-menu-") + lang);
    CloseMenu();
  }
}

TEST_F(FolderViewX, AListThatFillsInBatchesStaysAtItsStart) {
  for (int i = 0; i < 3000; ++i) Touch(fmt::format("f{:04d}", (i * 7919) % 3000), "");
  fs::create_directory(dir_ / "a folder");
  Focused();
  Show(dir_);
  ASSERT_EQ(Rows(view_->Model()).size(), 3001u);
  GtkTreePath* start = nullptr;
  GtkTreePath* end = nullptr;
  ASSERT_TRUE(Pump([&] { return gtk_tree_view_get_visible_range(Tree(), &start, &end); }));
  EXPECT_EQ(gtk_tree_path_get_indices(start)[0], 0);
  gtk_tree_path_free(start);
  gtk_tree_path_free(end);
  GtkAdjustment* vadj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(Tree()));
  EXPECT_EQ(gtk_adjustment_get_value(vadj), 0);
}

TEST_F(FolderViewX, ChangesInTheFolderReachTheListInCoalescedUpdates) {
  Touch("old");
  Show(dir_);
  const int64_t before = view_->MonitorUpdates();
  for (int i = 0; i < 50; ++i) Touch("new" + std::to_string(i));
  fs::remove(dir_ / "old");
  ASSERT_TRUE(Pump([&] {
    auto n = Names(view_->Model());
    return n.size() == 50 && std::find(n.begin(), n.end(), "old") == n.end();
  }));
  // Fifty creations and a removal made a handful of updates, not fifty-one.
  EXPECT_LE(view_->MonitorUpdates() - before, 10);
}

// ---- Opening ----

TEST_F(FolderViewX, ProgramsAndSpecialFilesNeverRunWhileADocumentReachesItsProgram) {
  // The fake default program (made before GTK started) appends what it is given to uris.
  const fs::path uris = session->root() / "uris";
  fs::remove(uris);
  Touch("run.sh", "#!/bin/sh\ntouch " + (dir_ / "ran-script").string() + "\n", 0755);
  Touch("start.desktop",
        "[Desktop Entry]\nType=Application\nName=S\nExec=/usr/bin/touch " + (dir_ / "ran-desktop").string() + "\n",
        0644);
  Touch("plain-exec", "touch " + (dir_ / "ran-plain").string() + "\n", 0755);
  Touch("note.txt", "hello\n", 0644);
  Show(dir_);
  for (const char* name : {"run.sh", "start.desktop", "plain-exec"}) {
    status_.clear();
    view_->Open(name);  // checked off the window's thread
    ASSERT_TRUE(Pump([&] { return !status_.empty(); })) << name;
    Drain();
    ASSERT_EQ(status_.size(), 1u) << name;
    EXPECT_TRUE(status_[0].second);
    EXPECT_EQ(status_[0].first,
              std::string("Open file: starting programs from the project window is disabled: ") + name);
  }
  // A document that opens takes the last refusal's red line away.
  status_.clear();
  view_->Open("note.txt");
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  EXPECT_THAT(status_, ElementsAre(std::make_pair(std::string(), false)));
  // GIO gives a program whose Exec takes %u a local file as its path.
  const std::string want = (dir_ / "note.txt").string() + "\n";
  ASSERT_TRUE(Pump([&] { return fs::exists(uris) && testutil::ReadFile(uris) == want; }));
  // Opened again with no red line to take away, it says nothing; the program is given it
  // once more (waited for, so that the two launches never meet in the file).
  status_.clear();
  view_->Open("note.txt");
  ASSERT_TRUE(Pump([&] { return testutil::ReadFile(uris) == want + want; }));
  EXPECT_TRUE(status_.empty()) << LastStatus();
  EXPECT_FALSE(fs::exists(dir_ / "ran-script"));
  EXPECT_FALSE(fs::exists(dir_ / "ran-desktop"));
  EXPECT_FALSE(fs::exists(dir_ / "ran-plain"));
}

// The decision is the file's content type, by name and by its first bytes: whatever is or
// carries a program is refused with the window's text, whatever its name says; documents
// (JSON and a PDF too) reach their program.
TEST_F(FolderViewX, FilesThatCarryProgramsAreRefusedByTheirContentType) {
  const fs::path uris = session->root() / "uris";
  fs::remove(uris);
  const std::string zip("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10);
  struct Row {
    const char* name;
    std::string bytes;
    mode_t mode;
    bool refused;
  };
  const std::string elf = testutil::ReadFile("/bin/true").substr(0, 4096);
  const Row rows[] = {
      {"tool.jar", zip, 0644, true},
      {"start.jnlp", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0+\"></jnlp>\n", 0644, true},
      {"setup.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), 0644, true},
      {"run.vbs", "MsgBox \"hi\"\n", 0644, true},
      {"site.url", "[InternetShortcut]\nURL=file:///bin/sh\n", 0644, true},
      {"keys.reg", "Windows Registry Editor Version 5.00\n", 0644, true},
      {"pkg.deb", "!<arch>\ndebian-binary   ", 0644, true},
      {"app.apk", zip, 0644, true},
      {"app.flatpakref", "[Flatpak Ref]\nName=org.x.Y\n", 0644, true},
      {"book.xlsm", zip, 0644, true},
      {"Setup.BAT", "echo hi\r\n", 0644, true},
      {"build", "#!/bin/sh\necho hi\n", 0755, true},
      {"build-noexec", "#!/bin/sh\necho hi\n", 0644, true},
      {"readme.txt", elf, 0644, true},
      {"notes.txt", "hello\n", 0644, false},
      {"data.json", "{\"a\": 1}\n", 0644, false},
      {"doc.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n", 0644, false},
  };
  for (const Row& r : rows) Touch(r.name, r.bytes, r.mode);
  Show(dir_);
  std::string want;
  bool refusedLast = false;
  for (const Row& r : rows) {
    status_.clear();
    view_->Open(r.name);  // checked off the window's thread
    if (r.refused || refusedLast) ASSERT_TRUE(Pump([&] { return !status_.empty(); })) << r.name;
    Drain();
    if (!r.refused && refusedLast) {
      // The refusal's red line goes with the next open that succeeds.
      EXPECT_THAT(status_, ElementsAre(std::make_pair(std::string(), false))) << r.name;
      status_.clear();
    }
    refusedLast = r.refused;
    if (r.refused) {
      ASSERT_EQ(status_.size(), 1u) << r.name;
      EXPECT_TRUE(status_[0].second) << r.name;
      EXPECT_EQ(status_[0].first,
                std::string("Open file: starting programs from the project window is disabled: ") + r.name);
    } else {
      EXPECT_TRUE(status_.empty()) << r.name << ": " << LastStatus();
      want += (dir_ / r.name).string() + "\n";
      // One at a time, so the order of the program's lines is the order opened.
      ASSERT_TRUE(Pump([&] { return fs::exists(uris) && testutil::ReadFile(uris) == want; })) << r.name;
    }
  }
  EXPECT_EQ(testutil::ReadFile(uris), want);
}

// An open looks at the file, and Properties query it, off the window's thread: on a slow
// volume the window goes on answering meanwhile.
TEST_F(FolderViewX, OpensAndPropertiesLookAtTheFileOffTheWindowsThread) {
  Touch("run.sh", "#!/bin/sh\n", 0755);
  Touch("other");
  Show(dir_);
  Focused();
  GThread* windowThread = g_thread_self();
  std::atomic<bool> release{false}, onWindowThread{false};
  std::atomic<int> looks{0};
  FolderView::CheckHookForTest() = [&] {
    if (g_thread_self() == windowThread) onWindowThread = true;
    ++looks;
    // A volume that takes its time: held until the test has seen the window answer.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!release && !onWindowThread && Clock::now() < until) g_usleep(1000);
  };
  struct Clear {
    ~Clear() { FolderView::CheckHookForTest() = nullptr; }
  } clear;
  ASSERT_TRUE(view_->Select({"run.sh"}));
  Key("Return");
  ASSERT_TRUE(Pump([&] { return looks == 1; }));
  Key("ctrl+a");  // answered while the look is held
  EXPECT_THAT(view_->SelectedNames(), ElementsAre("other", "run.sh"));
  EXPECT_TRUE(status_.empty());
  release = true;
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  EXPECT_EQ(LastStatus(), "Open file: starting programs from the project window is disabled: run.sh");
  release = false;
  ASSERT_TRUE(view_->Select({"other"}));
  Choose(MenuAt("other"), "Properties");
  ASSERT_TRUE(Pump([&] { return looks == 2; }));
  EXPECT_EQ(view_->Dialog(), nullptr);
  release = true;
  WaitDialog();
  EXPECT_FALSE(onWindowThread);
}

TEST_F(FolderViewX, EnterOnAFolderNavigatesIntoIt) {
  fs::create_directory(dir_ / "inner");
  Touch("inner/deep");
  Show(dir_);
  Focused();
  ASSERT_TRUE(view_->Select({"inner"}));
  Key("Return");
  ASSERT_TRUE(Pump([&] { return view_->Path() == (dir_ / "inner").string() && !view_->Loading(); }));
  EXPECT_THAT(Names(view_->Model()), ElementsAre("deep"));
  EXPECT_THAT(pending_, ElementsAre(dir_.string()));
}

// Alt+Left goes back to the folders shown before and Alt+Right forward again, as in the
// desktop's file managers; a folder opened anew ends the way forward.
TEST_F(FolderViewX, AltLeftAndAltRightStepThroughTheFoldersShownBefore) {
  fs::create_directories(dir_ / "a" / "b");
  fs::create_directory(dir_ / "c");
  Show(dir_);
  Focused();
  auto enter = [&](const std::string& name) {
    ASSERT_TRUE(Pump([&] { return view_->Select({name}); }));
    Key("Return");
    ASSERT_TRUE(Pump([&] { return !view_->Loading(); }));
  };
  auto at = [&](const fs::path& p) { return Pump([&] { return view_->Path() == p.string() && !view_->Loading(); }); };
  enter("a");
  enter("b");
  ASSERT_TRUE(at(dir_ / "a" / "b"));
  Key("alt+Left");
  ASSERT_TRUE(at(dir_ / "a"));
  Key("alt+Left");
  ASSERT_TRUE(at(dir_));
  Key("alt+Left");  // nothing before: it stays
  EXPECT_TRUE(at(dir_));
  Key("alt+Right");
  ASSERT_TRUE(at(dir_ / "a"));
  EXPECT_EQ(complete_.back(), (dir_ / "a").string()) << "the window hears of each step";
  Key("alt+Left");
  ASSERT_TRUE(at(dir_));
  enter("c");
  ASSERT_TRUE(at(dir_ / "c"));
  Key("alt+Right");  // opening c ended the way forward
  EXPECT_TRUE(at(dir_ / "c"));
  Key("alt+Left");
  ASSERT_TRUE(at(dir_));
  // A folder gone since is said so, and the step after it goes on.
  Key("alt+Right");
  ASSERT_TRUE(at(dir_ / "c"));
  Key("alt+Left");
  ASSERT_TRUE(at(dir_));
  fs::remove(dir_ / "c");
  status_.clear();
  Key("alt+Right");
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  EXPECT_THAT(LastStatus(), HasSubstr("Open folder: browse " + (dir_ / "c").string()));
  EXPECT_EQ(view_->Path(), dir_.string());
}

// F2 selects a file's name without its extension, a folder's whole name.
TEST_F(FolderViewX, RenameSelectsTheNameWithoutItsExtension) {
  Touch("report.final.txt");
  Touch("backup.tar.gz");
  Touch("Отчёт.pdf");
  Touch("README");
  fs::create_directory(dir_ / "photos.2024");
  Show(dir_);
  Focused();
  const std::pair<const char*, std::pair<int, int>> cases[] = {
      {"report.final.txt", {0, 12}}, {"backup.tar.gz", {0, 6}}, {"Отчёт.pdf", {0, 5}}, {"README", {0, 6}},
      {"photos.2024", {0, 11}},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(view_->Select({name}));
    Key("F2");
    GtkWidget* box = RenameBox();
    ASSERT_NE(box, nullptr);
    int from = -1, to = -1;
    ASSERT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(box), &from, &to));
    EXPECT_EQ(std::make_pair(from, to), want);
    Key("Escape");
    ASSERT_TRUE(Pump([&] { return !view_->EditActive(); }));
    view_->Focus();
    ASSERT_TRUE(Pump([&] { return view_->ListHasFocus(); }));
  }
}

// A link shows as a link: its type says so and its icon carries the link emblem.
TEST_F(FolderViewX, ALinkShowsAsALinkToItsTargetsType) {
  Touch("doc.txt", "text");
  fs::create_symlink("doc.txt", dir_ / "to-doc.txt");
  fs::create_directory(dir_ / "dir");
  fs::create_symlink("dir", dir_ / "to-dir");
  Show(dir_);
  GtkTreeView* tv = Tree();
  auto cell = [&](const std::string& name, int column) {
    GtkTreeViewColumn* col = gtk_tree_view_get_column(tv, column);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
    GtkCellRenderer* r = GTK_CELL_RENDERER(g_list_nth_data(cells, 0));  // the icon, or the text
    g_list_free(cells);
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(view_->Model(), &it); ok;
         ok = gtk_tree_model_iter_next(view_->Model(), &it)) {
      gchar* n = nullptr;
      gtk_tree_model_get(view_->Model(), &it, FolderView::kColName, &n, -1);
      const bool match = name == n;
      g_free(n);
      if (!match) continue;
      gtk_tree_view_column_cell_set_cell_data(col, view_->Model(), &it, FALSE, FALSE);
      return r;
    }
    return static_cast<GtkCellRenderer*>(nullptr);
  };
  auto type = [&](const std::string& name) {
    GtkCellRenderer* r = cell(name, 2);
    gchar* t = nullptr;
    if (r != nullptr) g_object_get(r, "text", &t, nullptr);
    std::string out = t != nullptr ? t : "";
    g_free(t);
    return out;
  };
  auto pixels = [&](const std::string& name) {
    GtkCellRenderer* r = cell(name, 0);
    GdkPixbuf* p = nullptr;
    if (r != nullptr) g_object_get(r, "pixbuf", &p, nullptr);
    std::string out;
    if (p != nullptr) {
      out.assign(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(p)), gdk_pixbuf_get_byte_length(p));
      g_object_unref(p);
    }
    return out;
  };
  const std::string text = type("doc.txt");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(type("to-doc.txt"), "link to " + text);
  EXPECT_EQ(type("to-dir"), "link to " + type("dir"));
  ASSERT_FALSE(pixels("doc.txt").empty());
  EXPECT_TRUE(pixels("to-doc.txt") != pixels("doc.txt")) << "the link's icon has no emblem";
  EXPECT_TRUE(pixels("to-dir") != pixels("dir")) << "the link's icon has no emblem";
}

// ---- The context menu ----

TEST_F(FolderViewX, TheMenusAndColumnsSpeakTheWindowsLanguage) {
  Touch("a.txt", "alpha");
  Touch("b.txt", "beta");
  fs::create_directory(dir_ / "sub");
  Show(dir_);
  Focused();
  for (const char* lang : {"ru", "en", "zh-CN"}) {
    const auto& t = shellwindow::NativeStringsFor(lang);
    view_->SetStrings(t);
    std::vector<std::string> titles;
    for (int i = 0; i < 5; ++i) titles.push_back(gtk_tree_view_column_get_title(gtk_tree_view_get_column(Tree(), i)));
    EXPECT_THAT(titles, ElementsAre(t.ColumnName, t.ColumnSize, t.ColumnType, t.ColumnModified, t.ColumnCreated))
        << lang;

    // One file: everything; the selection follows the click.
    EXPECT_THAT(Labels(MenuAt("a.txt")), ElementsAre(t.MenuOpen, t.MenuOpenWith, "-", t.MenuCut, t.MenuCopy,
                                                     t.MenuPaste, "-", t.MenuRename, t.MenuTrash, t.MenuDelete + "…",
                                                     "-", t.MenuCopyPath, t.MenuOpenInFileManager, t.MenuProperties))
        << lang;
    EXPECT_THAT(view_->SelectedNames(), ElementsAre("a.txt"));
    CloseMenu();
    // Several files: a click on one of them keeps the selection; what takes one file is left out.
    ASSERT_TRUE(view_->Select({"a.txt", "b.txt"}));
    EXPECT_THAT(Labels(MenuAt("b.txt")),
                ElementsAre(t.MenuOpen, "-", t.MenuCut, t.MenuCopy, t.MenuPaste, "-", t.MenuTrash, t.MenuDelete + "…",
                            "-", t.MenuCopyPath, t.MenuOpenInFileManager))
        << lang;
    EXPECT_THAT(view_->SelectedNames(), ElementsAre("a.txt", "b.txt"));
    CloseMenu();
    // The empty area: the folder's menu, and nothing stays selected.
    EXPECT_THAT(Labels(MenuAt("")), ElementsAre(t.MenuPaste, t.MenuNewFolder, "-", t.MenuCopyPath,
                                                t.MenuOpenInFileManager, t.MenuProperties, "-", t.MenuView))
        << lang;
    EXPECT_THAT(view_->SelectedNames(), ::testing::IsEmpty());
    CloseMenu();
  }
}

TEST_F(FolderViewX, MenuEntriesCopyThePathShowPropertiesAndOpenWithAnApplication) {
  const fs::path uris = session->root() / "uris";
  fs::remove(uris);
  Touch("a.txt", "alpha");
  Touch("run.sh", "#!/bin/sh\n", 0644);
  Show(dir_);
  Focused();
  const auto& t = shellwindow::NativeStringsFor("en");

  Choose(MenuAt("a.txt"), t.MenuCopyPath);
  ASSERT_TRUE(Pump([&] { return LastStatus() == t.PathCopied + (dir_ / "a.txt").string(); })) << LastStatus();
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), (dir_ / "a.txt").string());
  g_free(text);

  Choose(MenuAt("a.txt"), t.MenuProperties);
  WaitDialog();
  gchar* lines = nullptr;
  g_object_get(view_->Dialog(), "secondary-text", &lines, nullptr);
  ASSERT_NE(lines, nullptr);
  EXPECT_THAT(std::string(lines), HasSubstr("Size: 5 bytes (5 B)"));
  EXPECT_THAT(std::string(lines), HasSubstr("(text/plain)"));
  EXPECT_THAT(std::string(lines), HasSubstr("Mode: 0644 -rw-r--r--"));
  g_free(lines);
  Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view_->Dialog()), GTK_RESPONSE_CLOSE));
  ASSERT_TRUE(Pump([&] { return view_->Dialog() == nullptr; }));

  // Open with: the applications for the type; the refusal holds there too.
  for (const char* name : {"run.sh", "a.txt"}) {
    status_.clear();
    GtkWidget* menu = MenuAt(name);
    GtkWidget* with = Item(menu, t.MenuOpenWith);
    ASSERT_NE(with, nullptr);
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(with));
    Click(with);
    ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(sub); })) << name;
    // The applications of this machine for the type, then the chooser.
    auto labels = Labels(sub);
    ASSERT_GE(labels.size(), 3u) << name;
    EXPECT_THAT(std::vector<std::string>(labels.end() - 2, labels.end()), ElementsAre("-", t.MenuOtherApp)) << name;
    const bool script = std::string(name) == "run.sh";
    Choose(sub, script ? labels[0] : "Fake");
    if (script) {
      ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
      EXPECT_EQ(LastStatus(), std::string("Open file: starting programs from the project window is disabled: run.sh"));
    }
  }
  const std::string want = (dir_ / "a.txt").string() + "\n";
  ASSERT_TRUE(Pump([&] { return fs::exists(uris) && testutil::ReadFile(uris) == want; }));

  // The folder in the desktop's program for folders.
  Choose(MenuAt(""), t.MenuOpenInFileManager);
  const std::string both = want + dir_.string() + "\n";
  ASSERT_TRUE(Pump([&] { return testutil::ReadFile(uris) == both; })) << testutil::ReadFile(uris);
}

TEST_F(FolderViewX, NewFolderIsNamedInPlaceAndShiftDeleteAsksThenDeletesForGood) {
  Touch("keep");
  Show(dir_);
  Focused();
  Key("ctrl+shift+n");
  ASSERT_TRUE(fs::is_directory(dir_ / "New folder"));
  ASSERT_TRUE(view_->EditActive());
  // The name is typed once the rename box has the keyboard, and committed once it holds it.
  GtkWidget* box = RenameBox();
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(session->Xdotool({"type", "--delay", "20", "made"}), 0);
  ASSERT_TRUE(Pump([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(box))) == "made"; }))
      << gtk_entry_get_text(GTK_ENTRY(box));
  Key("Return");
  ASSERT_TRUE(Pump([&] { return fs::is_directory(dir_ / "made") && !view_->EditActive(); }));
  EXPECT_FALSE(fs::exists(dir_ / "New folder"));
  // A second one while the name is taken gets a number.
  fs::create_directory(dir_ / "New folder");
  Key("ctrl+shift+n");
  ASSERT_TRUE(fs::is_directory(dir_ / "New folder 2"));
  Key("Escape");
  ASSERT_TRUE(Pump([&] { return !view_->EditActive(); }));

  testutil::WriteFile(dir_ / "made" / "inner", "x");
  ASSERT_TRUE(Pump([&] { return view_->Select({"made"}); }));
  Key("shift+Delete");
  WaitDialog();
  // Cancel keeps it; the delete button removes it, not into the trash.
  Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view_->Dialog()), GTK_RESPONSE_CANCEL));
  ASSERT_TRUE(Pump([&] { return view_->Dialog() == nullptr; }));
  EXPECT_TRUE(fs::exists(dir_ / "made" / "inner"));
  gtk_window_present(GTK_WINDOW(win_));
  Focused();
  ASSERT_TRUE(view_->Select({"made"}));
  Key("shift+Delete");
  WaitDialog();
  Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view_->Dialog()), GTK_RESPONSE_ACCEPT));
  ASSERT_TRUE(Pump([&] { return !fs::exists(dir_ / "made"); }));
  EXPECT_FALSE(fs::exists(session->home() / ".local/share/Trash/files/made"));
  EXPECT_TRUE(fs::exists(dir_ / "keep"));
}

// Another program changes the folder while a new folder's name is typed: its own row's
// times change, a row goes, one comes. The box stays open with what was typed; the name is
// taken, and the changes held back show once it closes.
TEST_F(FolderViewX, TheRenameBoxStaysOpenWhileTheFolderChangesUnderIt) {
  Touch("gone");
  Touch("kept");
  Show(dir_);
  Focused();
  Key("ctrl+shift+n");
  GtkWidget* box = RenameBox();
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(session->Xdotool({"type", "--delay", "20", "ma"}), 0);
  ASSERT_TRUE(Pump([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(box))) == "ma"; }));
  fs::last_write_time(dir_ / "New folder", fs::last_write_time(dir_ / "New folder") - std::chrono::hours(1));
  fs::remove(dir_ / "gone");
  Touch("added");
  // Every change before the new file was seen once it shows.
  ASSERT_TRUE(Pump([&] { return std::ranges::count(Names(view_->Model()), "added") == 1; }))
      << ::testing::PrintToString(Names(view_->Model()));
  Drain();
  ASSERT_TRUE(view_->EditActive());
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(win_)), box);
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(box))), "ma");
  ASSERT_EQ(session->Xdotool({"type", "--delay", "20", "de"}), 0);
  ASSERT_TRUE(Pump([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(box))) == "made"; }));
  Key("Return");
  ASSERT_TRUE(Pump([&] { return fs::is_directory(dir_ / "made") && !view_->EditActive(); }));
  EXPECT_TRUE(Pump([&] {
    return Names(view_->Model()) == std::vector<std::string>{"made", "added", "kept"};
  })) << ::testing::PrintToString(Names(view_->Model()));
  EXPECT_EQ(view_->Path(), dir_.string());
}

// ---- The clipboard with another program ----

// Runs a shell command line beside the main loop (the clipboard's other side must be served
// while it runs) and waits for its end.
int RunBeside(const std::string& line) {
  GPid pid = 0;
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(line.c_str()), nullptr};
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr)) return -1;
  // Shared with the watch, which may outlive this call when the child hangs.
  struct End {
    int status = -1;
    bool done = false;
  };
  auto end = std::make_shared<End>();
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      +[](GPid p, gint st, gpointer d) {
        auto& e = **static_cast<std::shared_ptr<End>*>(d);
        e.status = st;
        e.done = true;
        g_spawn_close_pid(p);
      },
      new std::shared_ptr<End>(end), +[](gpointer d) { delete static_cast<std::shared_ptr<End>*>(d); });
  Pump([&] { return end->done; });
  return end->done && WIFEXITED(end->status) ? WEXITSTATUS(end->status) : -1;
}

// Another program's copy or cut of files, as the file managers put it on the clipboard
// (list: "copy" or "cut", then a URI a line), written through scratch; back once it is there.
void OfferCopiedFiles(const fs::path& scratch, const std::string& list) {
  testutil::WriteFile(scratch, list);
  ASSERT_EQ(RunBeside("xclip -selection clipboard -t x-special/gnome-copied-files -i < '" + scratch.string() +
                      "' >/dev/null 2>&1"),
            0);
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  ASSERT_TRUE(Pump([&] {
    return gtk_clipboard_wait_is_target_available(cb, gdk_atom_intern_static_string("x-special/gnome-copied-files"));
  }));
}

TEST_F(FolderViewX, CopiesAndCutsPasteBetweenTheViewAndAnotherProgram) {
  const fs::path other = session->root() / "other" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(other);
  fs::create_directories(other / "tree" / "deep");
  testutil::WriteFile(other / "ext.txt", "from xclip");
  testutil::WriteFile(other / "tree" / "deep" / "f", "deep");
  testutil::WriteFile(other / "moved.txt", "cut");
  Touch("ext.txt", "already here");
  Show(dir_);
  Focused();
  auto offer = [&](const std::string& list) { OfferCopiedFiles(other / "offer", list); };
  const std::string uri = "file://" + other.string();
  // A copy of a file whose name is taken here asks: keep both; a folder comes whole.
  offer("copy\n" + uri + "/ext.txt\n" + uri + "/tree");
  Key("ctrl+v");
  WaitDialog();
  Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view_->Dialog()), 3));
  // What is pasted is read once whole: a file is copied in place, so its name comes first.
  auto content = [&](const char* n) {
    std::ifstream in(dir_ / n, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(Pump([&] { return content("ext (2).txt") == "from xclip" && content("tree/deep/f") == "deep"; }));
  EXPECT_EQ(testutil::ReadFile(dir_ / "ext (2).txt"), "from xclip");
  EXPECT_EQ(testutil::ReadFile(dir_ / "ext.txt"), "already here");
  EXPECT_EQ(testutil::ReadFile(dir_ / "tree" / "deep" / "f"), "deep");
  EXPECT_TRUE(fs::exists(other / "ext.txt"));
  // Replace for all: the files replaced go to the trash; skip leaves what is here.
  Touch("r1", "old1");
  Touch("r2", "old2");
  testutil::WriteFile(other / "r1", "new1");
  testutil::WriteFile(other / "r2", "new2");
  offer("copy\n" + uri + "/r1\n" + uri + "/r2");
  Key("ctrl+v");
  WaitDialog();
  GtkWidget* question = view_->Dialog();
  gchar* asked = nullptr;
  g_object_get(question, "text", &asked, nullptr);
  EXPECT_EQ(std::string(asked != nullptr ? asked : ""), "“r1” already exists in this folder.");
  g_free(asked);
  std::function<GtkWidget*(GtkWidget*)> forAll = [&](GtkWidget* w) -> GtkWidget* {
    if (GTK_IS_CHECK_BUTTON(w)) return w;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
      GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* l = kids; l != nullptr && found == nullptr; l = l->next) found = forAll(GTK_WIDGET(l->data));
      g_list_free(kids);
    }
    return found;
  };
  GtkWidget* check = forAll(question);
  ASSERT_NE(check, nullptr);
  Click(check);
  ASSERT_TRUE(Pump([&] { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)); }));
  Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(question), 1));
  // Between the trash and the copy the name is free: read only once the paste has ended.
  ASSERT_TRUE(Pump([&] { return content("r1") == "new1" && content("r2") == "new2"; }));
  EXPECT_EQ(view_->Dialog(), nullptr) << "for all: asked once";
  const fs::path trash = session->home() / ".local/share/Trash/files";
  EXPECT_EQ(testutil::ReadFile(trash / "r1"), "old1");
  EXPECT_EQ(testutil::ReadFile(trash / "r2"), "old2");
  testutil::WriteFile(other / "r1", "newer");
  offer("copy\n" + uri + "/r1");
  Key("ctrl+v");
  WaitDialog();
  Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view_->Dialog()), 2));
  ASSERT_TRUE(Pump([&] { return view_->Dialog() == nullptr; }));
  Drain();
  EXPECT_EQ(testutil::ReadFile(dir_ / "r1"), "new1");
  EXPECT_FALSE(fs::exists(dir_ / "r1 (2)"));
  gtk_window_present(GTK_WINDOW(win_));
  Focused();

  // A cut moves. The copies above may have shown their progress (a copy that lasts past a
  // second does, as on a busy machine); what follows is said of the cut alone.
  status_.clear();
  offer("cut\n" + uri + "/moved.txt");
  Key("ctrl+v");
  ASSERT_TRUE(Pump([&] { return content("moved.txt") == "cut" && !fs::exists(other / "moved.txt"); }));
  EXPECT_EQ(testutil::ReadFile(dir_ / "moved.txt"), "cut");
  EXPECT_THAT(status_, ::testing::IsEmpty());
  // A folder pasted into itself is refused by name in the window's language, and nothing is made.
  Show(dir_ / "tree");
  Focused();
  const std::pair<const char*, const char*> refusals[] = {
      {"en", "the folder to paste into is inside it"},
      {"ru", "папка назначения находится внутри неё"},
      {"zh-CN", "目标文件夹位于此文件夹之内"},
  };
  for (const auto& [lang, refusal] : refusals) {
    view_->SetStrings(shellwindow::NativeStringsFor(lang));
    status_.clear();
    offer("copy\nfile://" + dir_.string() + "/tree");
    Key("ctrl+v");
    ASSERT_TRUE(Pump([&] { return !status_.empty(); })) << lang;
    EXPECT_EQ(LastStatus(), (dir_ / "tree").string() + ": " + refusal);
    EXPECT_TRUE(status_.back().second);
    EXPECT_THAT(Names(view_->Model()), ElementsAre("deep"));
  }
  view_->SetStrings(shellwindow::NativeStringsFor("en"));
  Show(dir_);
  Focused();

  // The other way: what the view copies or cuts, another program reads as a file manager's.
  ASSERT_TRUE(Pump([&] { return view_->Select({"moved.txt"}); }));
  Key("ctrl+x");
  const fs::path read = other / "read";
  ASSERT_EQ(RunBeside("xclip -o -selection clipboard -t x-special/gnome-copied-files > '" + read.string() + "'"), 0);
  EXPECT_EQ(testutil::ReadFile(read), "cut\nfile://" + dir_.string() + "/moved.txt");
  Key("ctrl+c");
  ASSERT_EQ(RunBeside("xclip -o -selection clipboard -t text/uri-list > '" + read.string() + "'"), 0);
  EXPECT_EQ(testutil::ReadFile(read), "file://" + dir_.string() + "/moved.txt\r\n");
  fs::remove_all(other);
}

// A file URI of another machine names that machine's file, never the one of the same path
// here; what is refused is named in one line, however many there are.
TEST_F(FolderViewX, PastesOfOtherMachinesFilesAreRefusedInOneLine) {
  const fs::path other = session->root() / "other" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(other);
  fs::create_directories(other);
  testutil::WriteFile(other / "doc.txt", "mine");
  Show(dir_);
  Focused();
  auto offer = [&](const std::string& list) { OfferCopiedFiles(other / "offer", list); };
  const std::string remote = "file://remote-pc" + (other / "doc.txt").string();
  // A URI is shown to its first 120 characters (the test's folder may make it longer).
  const std::string shown = remote.size() > 120 ? remote.substr(0, 120) + "…" : remote;
  for (const char* how : {"cut", "copy"}) {
    SCOPED_TRACE(how);
    status_.clear();
    offer(std::string(how) + "\n" + remote + "\nsftp://remote-pc/x\nhttp://example.invalid/y");
    Key("ctrl+v");
    ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
    Drain();
    ASSERT_EQ(status_.size(), 1u) << LastStatus();
    EXPECT_EQ(LastStatus(),
              "Only local files can be pasted here: " + shown + ", sftp://remote-pc/x, http://example.invalid/y");
    EXPECT_TRUE(status_.back().second);
    EXPECT_EQ(testutil::ReadFile(other / "doc.txt"), "mine");
    EXPECT_FALSE(fs::exists(dir_ / "doc.txt"));
    EXPECT_FALSE(view_->OperationRunning());
  }
  // This machine by its name, and localhost, are this machine.
  status_.clear();
  offer("copy\nfile://" + std::string(g_get_host_name()) + (other / "doc.txt").string());
  Key("ctrl+v");
  ASSERT_TRUE(Pump([&] { return fs::exists(dir_ / "doc.txt") && !view_->OperationRunning(); }));
  EXPECT_EQ(testutil::ReadFile(dir_ / "doc.txt"), "mine");
  EXPECT_THAT(status_, ::testing::IsEmpty());
  // A hundred thousand refused: one line with the first three and the count of the rest.
  std::string many = "copy";
  for (int i = 0; i < 100000; ++i) many += "\nhttp://example.invalid/" + std::to_string(i);
  status_.clear();
  offer(many);
  Key("ctrl+v");
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  Drain();
  ASSERT_EQ(status_.size(), 1u);
  EXPECT_EQ(LastStatus(),
            "Only local files can be pasted here: http://example.invalid/0, http://example.invalid/1, "
            "http://example.invalid/2 and 99997 more");
  fs::remove_all(other);
}

// ---- Renaming ----

TEST_F(FolderViewX, RenamesThatWouldReplaceOrAreNoNameAreRefused) {
  Touch("a", "first");
  Touch("b", "second");
  Show(dir_);
  struct Case {
    std::string to;
    std::string want;
  } cases[] = {
      {"b", "File exists"},   {"x/y", "invalid name"}, {".", "invalid name"},
      {"..", "invalid name"}, {"", "invalid name"},
  };
  for (const Case& c : cases) {
    status_.clear();
    view_->StartRename("a");
    view_->CommitRename(c.to);
    ASSERT_EQ(status_.size(), 1u) << c.to;
    EXPECT_TRUE(status_[0].second);
    EXPECT_THAT(status_[0].first, HasSubstr(c.want)) << c.to;
    EXPECT_EQ(testutil::ReadFile(dir_ / "a"), "first");
    EXPECT_EQ(testutil::ReadFile(dir_ / "b"), "second");
  }
  EXPECT_THAT(Names(view_->Model()), ElementsAre("a", "b"));
  status_.clear();
  view_->StartRename("a");
  view_->CommitRename("c");
  EXPECT_TRUE(status_.empty()) << LastStatus();
  EXPECT_EQ(testutil::ReadFile(dir_ / "c"), "first");
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_THAT(Names(view_->Model()), ElementsAre("b", "c"));
}

// A name edited in the box keeps the bytes of what was not edited (a name of another
// machine's encoding, a control character shown as its picture); a control character typed
// or pasted into a name is refused.
TEST_F(FolderViewX, RenamesKeepTheBytesNotEditedAndRefuseControlCharacters) {
  const std::string latin = "caf\xE9 old.txt";
  Touch(latin, "latin");
  Touch("plain.txt", "plain");
  Touch("nl\nx.txt", "nl");
  Show(dir_);
  Focused();
  ASSERT_TRUE(view_->Select({latin}));
  Key("F2");
  GtkWidget* box = RenameBox();
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(box)), "caf\xEF\xBF\xBD old.txt");
  for (const char* k : {"End", "BackSpace", "BackSpace", "BackSpace", "m", "d", "Return"}) Key(k);
  ASSERT_TRUE(Pump([&] { return fs::exists(dir_ / "caf\xE9 old.md"); })) << LastStatus();
  EXPECT_EQ(testutil::ReadFile(dir_ / "caf\xE9 old.md"), "latin");
  EXPECT_FALSE(fs::exists(dir_ / latin));
  // A line break pasted into the box.
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  ASSERT_EQ(RunBeside("printf 'two\\nlines' | xclip -selection clipboard -i >/dev/null 2>&1"), 0);
  ASSERT_TRUE(Pump([&] {
    gchar* t = gtk_clipboard_wait_for_text(cb);
    const bool ok = t != nullptr && std::string(t) == "two\nlines";
    g_free(t);
    return ok;
  }));
  ASSERT_TRUE(view_->Select({"plain.txt"}));
  status_.clear();
  Key("F2");
  box = RenameBox();
  ASSERT_NE(box, nullptr);
  Key("ctrl+a");
  Key("ctrl+v");
  // The box reads the clipboard in the loop.
  ASSERT_TRUE(Pump([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(box))).starts_with("two"); }))
      << gtk_entry_get_text(GTK_ENTRY(box));
  Key("Return");
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  EXPECT_EQ(LastStatus(), "rename " + (dir_ / "plain.txt").string() +
                              " -> two\xE2\x90\x8Alines: a name cannot contain control characters");
  EXPECT_TRUE(status_.back().second);
  EXPECT_EQ(testutil::ReadFile(dir_ / "plain.txt"), "plain");
  // Typed or kept: a control character of the name itself stays, a new one is refused.
  struct Case {
    std::string from, text, want;  // want: the new name, empty when refused
  } cases[] = {
      {"nl\nx.txt", "nl\xE2\x90\x8Ax.md", "nl\nx.md"},
      {"plain.txt", "tab\there", ""},
      {"plain.txt", "del\x7F", ""},
      {"plain.txt", "c1\xC2\x85", ""},
      {"caf\xE9 old.md", "caf\xEF\xBF\xBD old.md", ""},  // unchanged: nothing to do
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    status_.clear();
    view_->StartRename(c.from);
    view_->CommitRename(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(fs::exists(dir_ / c.from));
      if (c.from == "plain.txt") {
        ASSERT_EQ(status_.size(), 1u);
        EXPECT_THAT(LastStatus(), HasSubstr("a name cannot contain control characters"));
      } else {
        EXPECT_TRUE(status_.empty()) << LastStatus();
      }
    } else {
      EXPECT_TRUE(status_.empty()) << LastStatus();
      EXPECT_TRUE(fs::exists(dir_ / c.want));
      EXPECT_FALSE(fs::exists(dir_ / c.from));
    }
  }
  EXPECT_THAT(Names(view_->Model()), ElementsAre("caf\xE9 old.md", "nl\nx.md", "plain.txt"));
}

TEST_F(FolderViewX, KeysBelongToTheRenameBoxWhileItIsOpenAndLeavingItCommitsNothing) {
  Touch("name.txt", "data");
  Show(dir_);
  Focused();
  ASSERT_TRUE(view_->Select({"name.txt"}));
  EXPECT_FALSE(view_->EditActive());
  Key("F2");
  ASSERT_TRUE(Pump([&] { return view_->EditActive(); }));
  GtkWidget* box = gtk_window_get_focus(GTK_WINDOW(win_));
  ASSERT_TRUE(GTK_IS_ENTRY(box));
  EXPECT_FALSE(view_->ListHasFocus());
  // The view's keys do nothing while the box has them: Delete and Backspace edit the text.
  GdkEventKey del{};
  del.type = GDK_KEY_PRESS;
  del.keyval = GDK_KEY_Delete;
  EXPECT_FALSE(view_->TranslateAccelerator(&del).handled);
  gtk_editable_set_position(GTK_EDITABLE(box), -1);
  Key("BackSpace");
  Key("BackSpace");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(box)), "name.t");
  EXPECT_TRUE(fs::exists(dir_ / "name.txt"));
  // Leaving the box cancels it: the half-typed name is not committed.
  gtk_window_set_focus(GTK_WINDOW(win_), nullptr);
  ASSERT_TRUE(Pump([&] { return !view_->EditActive(); }));
  EXPECT_TRUE(status_.empty()) << LastStatus();
  EXPECT_TRUE(fs::exists(dir_ / "name.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "name.t"));
  // With the focus back in the list the view's keys work again.
  view_->Focus();
  ASSERT_TRUE(Pump([&] { return view_->ListHasFocus(); }));
  Key("F2");
  ASSERT_TRUE(Pump([&] { return view_->EditActive(); }));
}

// ---- Trash and clipboard ----

TEST_F(FolderViewX, DeleteMovesTheSelectionToTheTrashWithItsInfo) {
  Touch("keep", "k");
  Touch("gone 1", "g1");
  Touch("gone2", "g2");
  Show(dir_);
  Focused();
  ASSERT_TRUE(view_->Select({"gone 1", "gone2"}));
  Key("Delete");
  // The trash is written off the window's thread: the rows go once it has been.
  ASSERT_TRUE(Pump([&] { return Names(view_->Model()) == std::vector<std::string>{"keep"}; }));
  const fs::path trash = session->home() / ".local/share/Trash";
  for (const char* n : {"gone 1", "gone2"}) {
    EXPECT_FALSE(fs::exists(dir_ / n)) << n;
    EXPECT_EQ(testutil::ReadFile(trash / "files" / n), n == std::string("gone2") ? "g2" : "g1");
    std::string info = testutil::ReadFile(trash / "info" / (std::string(n) + ".trashinfo"));
    EXPECT_THAT(info, HasSubstr("[Trash Info]\n"));
    EXPECT_THAT(info, HasSubstr("DeletionDate="));
  }
  EXPECT_THAT(testutil::ReadFile(trash / "info" / "gone 1.trashinfo"),
              HasSubstr("Path=" + dir_.string() + "/gone%201\n"));
  EXPECT_THAT(Names(view_->Model()), ElementsAre("keep"));
  EXPECT_EQ(testutil::ReadFile(dir_ / "keep"), "k");
}

// A move to the trash says so with an Undo, which Ctrl+Z also gives: the last move's items
// go back where they were, and what has taken a place since stays.
TEST_F(FolderViewX, AMoveToTheTrashOffersAnUndoThatPutsItBack) {
  Touch("a.txt", "A");
  Touch("b.txt", "B");
  Touch("keep", "k");
  Show(dir_);
  Focused();
  const fs::path info = session->home() / ".local/share/Trash/info";
  auto trashed = [&] {
    ASSERT_TRUE(Pump([&] { return !offers_.empty(); }));
    EXPECT_EQ(offers_.back().second, "Undo");
  };
  ASSERT_TRUE(view_->Select({"a.txt", "b.txt"}));
  Key("Delete");
  trashed();
  EXPECT_EQ(offers_.back().first, "Moved to the trash: a.txt, b.txt");
  EXPECT_THAT(Names(view_->Model()), ElementsAre("keep"));
  status_.clear();
  Key("ctrl+z");
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  EXPECT_THAT(status_, ElementsAre(std::make_pair(std::string("Put back from the trash: a.txt, b.txt"), false)));
  EXPECT_EQ(testutil::ReadFile(dir_ / "a.txt"), "A");
  EXPECT_EQ(testutil::ReadFile(dir_ / "b.txt"), "B");
  EXPECT_FALSE(fs::exists(info / "a.txt.trashinfo"));
  ASSERT_TRUE(Pump([&] { return Names(view_->Model()).size() == 3; }));
  // The line's Undo; of two items of one name in the trash the one moved last goes back.
  Touch("a.txt", "older");
  ASSERT_TRUE(Pump([&] { return view_->Select({"a.txt"}); }));
  offers_.clear();
  Key("Delete");
  trashed();
  Touch("a.txt", "newer");
  ASSERT_TRUE(Pump([&] { return view_->Select({"a.txt"}); }));
  offers_.clear();
  Key("Delete");
  trashed();
  status_.clear();
  offerAct_();
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  EXPECT_EQ(LastStatus(), "Put back from the trash: a.txt");
  EXPECT_EQ(testutil::ReadFile(dir_ / "a.txt"), "newer");
  // A name taken since: the item stays in the trash and the place keeps what it has.
  ASSERT_TRUE(Pump([&] { return view_->Select({"b.txt"}); }));
  offers_.clear();
  Key("Delete");
  trashed();
  Touch("b.txt", "in its place");
  status_.clear();
  Key("ctrl+z");
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  EXPECT_THAT(LastStatus(), HasSubstr("restore " + (dir_ / "b.txt").string() + ": "));
  EXPECT_TRUE(status_.back().second);
  EXPECT_EQ(testutil::ReadFile(dir_ / "b.txt"), "in its place");
  EXPECT_TRUE(fs::exists(info / "b.txt.trashinfo"));
  // Deleted for good: nothing to undo.
  ASSERT_TRUE(Pump([&] { return view_->Select({"keep"}); }));
  offers_.clear();
  view_->TrashSelection();
  trashed();
  Touch("gone", "g");
  ASSERT_TRUE(Pump([&] { return view_->Select({"gone"}); }));
  offers_.clear();
  Key("shift+Delete");
  WaitDialog();
  Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view_->Dialog()), GTK_RESPONSE_ACCEPT));
  ASSERT_TRUE(Pump([&] { return !fs::exists(dir_ / "gone"); }));
  Drain();
  EXPECT_TRUE(offers_.empty());
}

std::string ClipboardTarget(const char* target) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkSelectionData* d = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern(target, FALSE));
  if (d == nullptr) return "<none>";
  int n = 0;
  const guchar* p = gtk_selection_data_get_data_with_length(d, &n);
  std::string out(reinterpret_cast<const char*>(p), size_t(n));
  gtk_selection_data_free(d);
  return out;
}

TEST_F(FolderViewX, CopyPutsTheSelectionOnTheClipboardAsURIsAndText) {
  Touch("one");
  Touch("two words");
  Show(dir_);
  Focused();
  Key("ctrl+a");
  EXPECT_THAT(view_->SelectedNames(), ElementsAre("one", "two words"));
  Key("ctrl+c");
  const std::string one = "file://" + dir_.string() + "/one";
  const std::string two = "file://" + dir_.string() + "/two%20words";
  EXPECT_EQ(ClipboardTarget("text/uri-list"), one + "\r\n" + two + "\r\n");
  EXPECT_EQ(ClipboardTarget("x-special/gnome-copied-files"), "copy\n" + one + "\n" + two);
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(cb);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), (dir_ / "one").string() + "\n" + (dir_ / "two words").string());
  g_free(text);

  ASSERT_TRUE(setClipboardText("/w/Проект").has_value());
  text = gtk_clipboard_wait_for_text(cb);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "/w/Проект");
  g_free(text);
  EXPECT_FALSE(setClipboardText(std::string("a\0b", 3)).has_value());
}

// ---- Drag and drop ----

// The tests' other program (tests/window/dnd_peer.cpp) on screen: its window's place and id.
struct Peer {
  uitest::Child child;
  int x = 0, y = 0, w = 0, h = 0;
  unsigned long xid = 0;
  std::pair<int, int> Middle() const { return {x + w / 2, y + h / 2}; }
};

class FolderViewDragX : public FolderViewX {
 protected:
  void SetUp() override {
    FolderViewX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    g_signal_connect(Tree(), "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gpointer self) {
                       auto* t = static_cast<FolderViewDragX*>(self);
                       if (t->drag_ != nullptr) g_object_unref(t->drag_);
                       t->drag_ = GDK_DRAG_CONTEXT(g_object_ref(ctx));
                     }),
                     this);
    // What reached the tree, for the failures' messages.
    g_signal_connect(Tree(), "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* e, gpointer self) {
                       auto* t = static_cast<FolderViewDragX*>(self);
                       if (e->type == GDK_BUTTON_PRESS) {
                         ++t->presses_;
                         t->pressAt_.first = int(e->button.x);
                         t->pressAt_.second = int(e->button.y);
                       }
                       t->motions_ += e->type == GDK_MOTION_NOTIFY;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(Tree(), "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                       ++static_cast<FolderViewDragX*>(self)->ends_;
                     }),
                     this);
  }
  void TearDown() override {
    if (drag_ != nullptr) g_object_unref(drag_);
    drag_ = nullptr;
    FolderViewX::TearDown();
  }

  Peer StartPeer(const std::vector<std::string>& args) {
    const char* bin = std::getenv("ZANDORIC_DND_PEER");
    EXPECT_NE(bin, nullptr) << "ZANDORIC_DND_PEER";
    Peer p;
    if (bin == nullptr) return p;
    const fs::path ready = session->root() / "peer.ready";
    fs::remove(ready);
    std::vector<std::string> argv{bin, args[0], ready.string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    p.child = session->Spawn(argv, {}, session->root() / "peer.log");
    EXPECT_TRUE(Pump([&] { return fs::exists(ready); })) << testutil::ReadFile(session->root() / "peer.log");
    std::istringstream in(testutil::ReadFile(ready));
    in >> p.x >> p.y >> p.w >> p.h >> p.xid;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(win_), &ox, &oy);
    EXPECT_TRUE(p.x >= ox + gtk_widget_get_allocated_width(win_) || p.x + p.w <= ox) << "the windows overlap";
    return p;
  }

  // The root position of the middle of the row named so, once the view has laid it out.
  std::pair<int, int> RowPoint(const std::string& name) {
    GtkTreeView* tv = Tree();
    std::vector<std::string> names = Names(view_->Model());
    auto at = std::find(names.begin(), names.end(), name);
    EXPECT_NE(at, names.end()) << name;
    const int index = int(at - names.begin());
    GdkRectangle r{};
    // Laid out: the rows up to it all have their heights, each right below the one before (a
    // row the tree has not measured yet is 0 high, and the rows after it sit too high).
    EXPECT_TRUE(Pump([&] {
      int bottom = 0;
      for (int i = 0; i <= index; ++i) {
        GtkTreePath* p = gtk_tree_path_new_from_indices(i, -1);
        gtk_tree_view_get_background_area(tv, p, nullptr, &r);
        gtk_tree_path_free(p);
        if (r.height <= 0 || (i > 0 && r.y != bottom)) return false;
        bottom = r.y + r.height;
      }
      return true;
    })) << name;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_tree_view_get_bin_window(tv), &ox, &oy);
    return {ox + 60, oy + r.y + r.height / 2};
  }

  // The row the tree shows as the place of a drop, empty for none.
  std::string DropRow() {
    GtkTreePath* p = nullptr;
    GtkTreeViewDropPosition pos;
    gtk_tree_view_get_drag_dest_row(Tree(), &p, &pos);
    if (p == nullptr) return "";
    std::string out = Names(view_->Model())[size_t(gtk_tree_path_get_indices(p)[0])];
    gtk_tree_path_free(p);
    return out;
  }

  // The pointer moved to a root position: the move is asked for, then awaited with the loop
  // served (a drag this process makes holds the pointer, and answers its moves in the loop).
  void MoveTo(std::pair<int, int> at) {
    ASSERT_EQ(session->Xdotool({"mousemove", std::to_string(at.first), std::to_string(at.second)}), 0);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    ASSERT_TRUE(Pump([&] {
      int x = -1, y = -1;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      return x == at.first && y == at.second;
    }));
  }

  // A drag as a user makes it with the first button: pressed at from, moved in steps to to
  // (the main loop served between steps), released once arrived holds; key (a modifier) is
  // held throughout.
  void Drag(std::pair<int, int> from, std::pair<int, int> to, const std::function<bool()>& arrived,
            const std::string& key = "") {
    ASSERT_NE(from, to);
    MoveTo(from);
    if (!key.empty()) {
      ASSERT_EQ(session->Xdotool({"keydown", key}), 0);
    }
    ASSERT_EQ(session->Xdotool({"mousedown", "1"}), 0);
    for (int step = 1; step <= 12; ++step) {
      MoveTo({from.first + (to.first - from.first) * step / 12, from.second + (to.second - from.second) * step / 12});
      Drain();
    }
    // The last position is answered by the target asynchronously; a wiggle of one pixel
    // sends it again until it has been.
    int wiggle = 0;
    const bool there = Pump([&] {
      if (arrived()) return true;
      MoveTo({to.first + (++wiggle % 2), to.second});
      return arrived();
    });
    EXPECT_TRUE(there) << "the drag never reached its target: drag begun " << (drag_ != nullptr) << ", ended " << ends_
                       << ", drop row [" << DropRow() << "], selected "
                       << ::testing::PrintToString(view_->SelectedNames()) << "; presses " << presses_ << " (last at "
                       << pressAt_.first << "," << pressAt_.second << "), motions " << motions_ << ", from "
                       << from.first << "," << from.second << " to " << to.first << "," << to.second;
    ASSERT_EQ(session->Xdotool({"mouseup", "1"}), 0);
    if (!key.empty()) {
      ASSERT_EQ(session->Xdotool({"keyup", key}), 0);
    }
  }

  // The peer's window answers the view's drag.
  bool OverPeer(const Peer& p) const {
    if (drag_ == nullptr) return false;
    GdkWindow* dest = gdk_drag_context_get_dest_window(drag_);
    return dest != nullptr && gdk_x11_window_get_xid(dest) == p.xid && gdk_drag_context_get_selected_action(drag_) != 0;
  }

  GdkDragContext* drag_ = nullptr;  // the last drag the tree began
  int ends_ = 0;                    // drags of the tree that have ended
  int presses_ = 0, motions_ = 0;
  std::pair<int, int> pressAt_;
};

TEST_F(FolderViewDragX, TheSelectionDragsToAnotherProgramAsAURIList) {
  Touch("a", "A");
  Touch("b b", "B");
  Touch("c", "C");
  Show(dir_);
  Focused();
  const fs::path out = session->root() / "peer.out";
  fs::remove(out);
  Peer peer = StartPeer({"target", out.string()});
  ASSERT_TRUE(view_->Select({"a", "b b"}));
  Drag(RowPoint("a"), peer.Middle(), [&] { return OverPeer(peer); });
  ASSERT_TRUE(Pump([&] { return fs::exists(out); }));
  const std::string uri = "file://" + dir_.string();
  EXPECT_EQ(testutil::ReadFile(out), "copy\n" + uri + "/a\n" + uri + "/b%20b\n");
  // The other program only read the names: the files are where they were, and so are the rows.
  EXPECT_EQ(testutil::ReadFile(dir_ / "a"), "A");
  EXPECT_THAT(Names(view_->Model()), ElementsAre("a", "b b", "c"));
  // A click on one of the rows without a drag selects that row alone.
  Click(
      GTK_WIDGET(Tree()), 1, 60, RowPoint("b b").second - [&] {
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(Tree())), &ox, &oy);
        return oy;
      }());
  ASSERT_TRUE(Pump([&] { return view_->SelectedNames() == std::vector<std::string>{"b b"}; }));
}

TEST_F(FolderViewDragX, AFileDraggedOntoAFolderRowMovesIntoIt) {
  Touch("file", "F");
  fs::create_directory(dir_ / "sub");
  Show(dir_);
  Focused();
  ASSERT_TRUE(view_->Select({"file"}));
  Drag(RowPoint("file"), RowPoint("sub"), [&] { return drag_ != nullptr && DropRow() == "sub"; });
  ASSERT_TRUE(Pump(
      [&] { return fs::exists(dir_ / "sub" / "file") && Names(view_->Model()) == std::vector<std::string>{"sub"}; }));
  EXPECT_FALSE(fs::exists(dir_ / "file"));
  EXPECT_EQ(testutil::ReadFile(dir_ / "sub" / "file"), "F");
  EXPECT_EQ(DropRow(), "") << "the highlight goes with the drop";
  // A folder dragged onto its own row is no target: the drop falls on the folder shown,
  // where a move has nothing to do.
  ASSERT_TRUE(view_->Select({"sub"}));
  g_clear_object(&drag_);
  const int ended = ends_;
  const auto subAt = RowPoint("sub");
  Drag(subAt, {subAt.first + 120, subAt.second},
       [&] { return drag_ != nullptr && gdk_drag_context_get_dest_window(drag_) != nullptr; });
  ASSERT_TRUE(Pump([&] { return ends_ > ended && !view_->OperationRunning(); }));
  Drain();
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "file"));
  EXPECT_THAT(status_, ::testing::IsEmpty());
}

TEST_F(FolderViewDragX, DropsFromAnotherProgramMoveWithinTheVolumeCopyAcrossCtrlCopiesShiftMoves) {
  const fs::path other = session->root() / "other" / "drops";
  fs::remove_all(other);
  fs::create_directories(other);
  testutil::WriteFile(other / "moved", "m");
  testutil::WriteFile(other / "copied", "c");
  fs::create_directory(dir_ / "into");
  Show(dir_);
  Focused();
  struct Case {
    std::string uri;
    std::string key;
    fs::path source;  // stays where it was after the drop when copied
    bool copies;
  };
  // Another volume, when the machine has one beside the tests' folder.
  const fs::path shm = "/dev/shm/zandoric-dnd-" + std::to_string(::getpid());
  // Removed however the test ends: it is outside the session's folder.
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } shmGone{shm};
  std::vector<Case> cases{{"file://" + (other / "moved").string(), "", other / "moved", false},
                          {"file://" + (other / "copied").string(), "ctrl", other / "copied", true}};
  GFile* a = g_file_new_for_path(session->root().c_str());
  GFile* b = g_file_new_for_path("/dev/shm");
  auto fsid = [](GFile* f) {
    GFileInfo* i = g_file_query_info(f, G_FILE_ATTRIBUTE_ID_FILESYSTEM, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    std::string id = i != nullptr && g_file_info_get_attribute_string(i, G_FILE_ATTRIBUTE_ID_FILESYSTEM) != nullptr
                         ? g_file_info_get_attribute_string(i, G_FILE_ATTRIBUTE_ID_FILESYSTEM)
                         : "";
    if (i != nullptr) g_object_unref(i);
    return id;
  };
  const bool otherVolume = fs::is_directory("/dev/shm") && fsid(a) != fsid(b) && !fsid(b).empty();
  g_object_unref(a);
  g_object_unref(b);
  if (otherVolume) {
    fs::create_directories(shm);
    testutil::WriteFile(shm / "across", "x");
    testutil::WriteFile(shm / "shifted", "s");
    cases.push_back({"file://" + (shm / "across").string(), "", shm / "across", true});
    cases.push_back({"file://" + (shm / "shifted").string(), "shift", shm / "shifted", false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri + " " + c.key);
    Peer peer = StartPeer({"source", c.uri});
    const std::string name = c.source.filename().string();
    Drag(
        peer.Middle(), RowPoint("into"), [&] { return DropRow() == "into"; }, c.key);
    ASSERT_TRUE(Pump([&] { return fs::exists(dir_ / "into" / name) && !view_->OperationRunning(); }));
    EXPECT_EQ(fs::exists(c.source), c.copies);
    if (c.copies) {
      EXPECT_EQ(testutil::ReadFile(dir_ / "into" / name), testutil::ReadFile(c.source));
    }
  }
  EXPECT_TRUE(otherVolume) << "no second volume here: the copy across volumes was not tried";
  EXPECT_THAT(status_, ::testing::IsEmpty());
  // What is no file of this machine is refused by name, in one line: a web page, a share,
  // and a file of another machine with the path of one here.
  testutil::WriteFile(other / "twin", "here");
  const std::string twin = "file://remote-pc" + (other / "twin").string();
  Peer web = StartPeer({"source", "https://example.invalid/page.html", "sftp://remote-pc/x", twin});
  Drag(web.Middle(), RowPoint("into"), [&] { return DropRow() == "into"; });
  ASSERT_TRUE(Pump([&] { return !status_.empty(); }));
  Drain();
  EXPECT_EQ(status_.size(), 1u);
  EXPECT_EQ(LastStatus(),
            "Only local files can be dropped here: https://example.invalid/page.html, sftp://remote-pc/x, " + twin);
  EXPECT_TRUE(status_.back().second);
  EXPECT_EQ(testutil::ReadFile(other / "twin"), "here");
  EXPECT_FALSE(fs::exists(dir_ / "into" / "twin"));
  EXPECT_FALSE(view_->OperationRunning());
  fs::remove_all(other);
}

// A folder dropped on a row that is a link to it is refused as one put into itself, moved
// from the view or copied from another program (ctrl) alike; nothing is written.
TEST_F(FolderViewDragX, AFolderDroppedOnARowThatLinksToItIsRefused) {
  testutil::WriteFile(dir_ / "A" / "f", "a");
  fs::create_directory_symlink("A", dir_ / "lnkA");
  Show(dir_);
  Focused();
  const std::string refusal = (dir_ / "A").string() + ": the folder to paste into is inside it";
  auto inA = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ / "A")) out.push_back(e.path().filename().string());
    return out;
  };
  ASSERT_TRUE(view_->Select({"A"}));
  Drag(RowPoint("A"), RowPoint("lnkA"), [&] { return drag_ != nullptr && DropRow() == "lnkA"; });
  ASSERT_TRUE(Pump([&] { return !status_.empty() && !view_->OperationRunning(); }));
  EXPECT_EQ(LastStatus(), refusal);
  EXPECT_THAT(inA(), ElementsAre("f"));

  status_.clear();
  Peer peer = StartPeer({"source", "file://" + (dir_ / "A").string()});
  Drag(
      peer.Middle(), RowPoint("lnkA"), [&] { return DropRow() == "lnkA"; }, "ctrl");
  ASSERT_TRUE(Pump([&] { return !status_.empty() && !view_->OperationRunning(); }));
  EXPECT_EQ(LastStatus(), refusal);
  EXPECT_THAT(inA(), ElementsAre("f"));
}

// ---- Progress and cancel ----

TEST_F(FolderViewX, ACopyPastLongerThanASecondShowsItsProgressAndEscapeCancelsItWhole) {
  const fs::path other = dir_ / "from";
  fs::create_directories(other);
  testutil::WriteFile(other / "big", std::string(3 << 20, 'z'));
  fs::create_directories(dir_ / "to");
  // The copy holds after its first piece until it is cancelled: as slow as the test needs.
  std::atomic<int> held{0};
  FileOps::ChunkHookForTest() = [&held](GCancellable* c) {
    ++held;
    FileOps::HoldUntilCancelledForTest(c);
  };
  Show(other);
  Focused();
  ASSERT_TRUE(view_->Select({"big"}));
  view_->CopySelection();
  Show(dir_ / "to");
  Focused();
  Key("ctrl+v");
  ASSERT_TRUE(Pump([&] { return !view_->OperationProgress().empty(); }));
  EXPECT_GE(held.load(), 1);
  const std::string line = view_->OperationProgress();
  EXPECT_THAT(line, ::testing::StartsWith("Copying “big” — "));
  // 3 MiB, in units of 1024 as every size the programs show.
  EXPECT_THAT(line, ::testing::EndsWith(" of 3.0\xC2\xA0MB · Esc to cancel"));
  EXPECT_EQ(LastStatus(), line);
  Key("Escape");
  ASSERT_TRUE(Pump([&] { return !view_->OperationRunning(); }));
  FileOps::ChunkHookForTest() = nullptr;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "to")) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ::testing::IsEmpty()) << "neither the name nor the hidden one it was written under";
  EXPECT_EQ(LastStatus(), "Cancelled: " + (other / "big").string());
  EXPECT_FALSE(status_.back().second);
  EXPECT_EQ(fs::file_size(other / "big"), size_t(3 << 20));
}

// A trash and a delete for good held past the delay show their progress and stop at
// Escape: the trash after its first entry, the delete inside the folder it works on. What
// went stays gone, the rest stays where it was, and the folder a delete stopped in is
// neither reported gone nor taken from the view.
TEST_F(FolderViewX, AHeldTrashOrDeleteShowsItsProgressAndEscapeStopsItWithWhatItLeft) {
  struct Case {
    bool trash;
    int holdAt;  // the call of the hook that holds
    std::string line;
    std::vector<std::string> rows;  // after the cancel
    int treeLeft;                   // files left in the folder "a-held", -1 when it is gone
  };
  const Case cases[] = {
      {true, 1, "Moving to the trash: “a-held” — 1 of 3 · Esc to cancel", {"b", "c"}, -1},
      // The hook comes before each entry inside "a-held": the third holds, so two went.
      {false, 3, "Deleting “a-held” — 0 of 3 · Esc to cancel", {"a-held", "b", "c"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trash ? "trash" : "delete");
    const fs::path d = dir_ / (c.trash ? "trash" : "delete");
    for (int i = 0; i < 10; ++i) testutil::WriteFile(d / "a-held" / fmt::format("f{}", i), "x");
    testutil::WriteFile(d / "b", "b");
    testutil::WriteFile(d / "c", "c");
    std::atomic<int> calls{0};
    FileOps::ChunkHookForTest() = [&calls, at = c.holdAt](GCancellable* cancel) {
      if (++calls == at) FileOps::HoldUntilCancelledForTest(cancel);
    };
    Show(d);
    Focused();
    ASSERT_TRUE(view_->Select({"a-held", "b", "c"}));
    if (c.trash) {
      Key("Delete");
    } else {
      Key("shift+Delete");
      WaitDialog();
      Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view_->Dialog()), GTK_RESPONSE_ACCEPT));
      ASSERT_TRUE(Pump([&] { return view_->Dialog() == nullptr; }));
      gtk_window_present(GTK_WINDOW(win_));
      Focused();
    }
    ASSERT_TRUE(Pump([&] { return !view_->OperationProgress().empty(); }));
    EXPECT_EQ(view_->OperationProgress(), c.line);
    EXPECT_EQ(LastStatus(), c.line);
    Key("Escape");
    ASSERT_TRUE(Pump([&] { return !view_->OperationRunning(); }));
    FileOps::ChunkHookForTest() = nullptr;
    EXPECT_EQ(calls.load(), c.holdAt) << "nothing more was done after the cancel";
    std::string left;
    for (const auto& n : std::vector<std::string>{"a-held", "b", "c"}) {
      if (std::find(c.rows.begin(), c.rows.end(), n) != c.rows.end()) left += (left.empty() ? "“" : ", “") + n + "”";
    }
    EXPECT_EQ(LastStatus(), "Cancelled: " + d.string() + " — not removed: " + left);
    EXPECT_FALSE(status_.back().second);
    ASSERT_TRUE(Pump([&] { return Names(view_->Model()) == c.rows; }))
        << ::testing::PrintToString(Names(view_->Model()));
    EXPECT_EQ(testutil::ReadFile(d / "b"), "b");
    EXPECT_EQ(testutil::ReadFile(d / "c"), "c");
    if (c.treeLeft < 0) {
      EXPECT_FALSE(fs::exists(d / "a-held"));
      EXPECT_EQ(testutil::ReadFile(session->home() / ".local/share/Trash/files/a-held/f9"), "x");
    } else {
      int files = 0;
      for (const auto& e : fs::directory_iterator(d / "a-held")) files += e.is_regular_file();
      EXPECT_EQ(files, c.treeLeft);
    }
  }
}

// ---- File operations that keep what they work on ----

class FolderViewOpsX : public FolderViewX {
 protected:
  void TearDown() override {
    FileOps::ChunkHookForTest() = nullptr;
    FolderViewX::TearDown();
  }

  // The paths on the clipboard as a file manager's copy (or cut) in another program.
  void Offer(const std::vector<fs::path>& paths, bool cut = false) {
    std::string list = cut ? "cut" : "copy";
    for (const auto& p : paths) {
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      list += std::string("\n") + uri;
      g_free(uri);
    }
    const fs::path offer = dir_.string() + ".offer";
    testutil::WriteFile(offer, list);
    ASSERT_EQ(RunBeside("xclip -selection clipboard -t x-special/gnome-copied-files -i < '" + offer.string() +
                        "' >/dev/null 2>&1"),
              0);
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    ASSERT_TRUE(Pump([&] {
      return gtk_clipboard_wait_is_target_available(cb, gdk_atom_intern_static_string("x-special/gnome-copied-files"));
    }));
    fs::remove(offer);
  }

  // ctrl+v of what Offer put there; a question it asks is answered with answer (the
  // question's response id) when one is given.
  void Paste(int answer = 0) {
    status_.clear();
    Key("ctrl+v");
    if (answer == 0) return;
    // The pointer away from where the last question's button was, so that the click on this
    // one comes with a move the dialog sees.
    ASSERT_EQ(session->Xdotool({"mousemove", "--sync", "0", "0"}), 0);
    WaitDialog();
    Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view_->Dialog()), answer));
    ASSERT_TRUE(Pump([&] { return view_->Dialog() == nullptr; }));
    gtk_window_present(GTK_WINDOW(win_));
    Focused();
  }

  // The status lines once the operation begun has ended with one.
  std::vector<std::string> Ended() {
    EXPECT_TRUE(Pump([&] { return !status_.empty() && !view_->OperationRunning(); }));
    std::vector<std::string> out;
    for (const auto& [text, error] : status_) out.push_back(text);
    return out;
  }

  static std::vector<std::string> Listing(const fs::path& d) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static fs::path Trash() { return session->home() / ".local/share/Trash"; }
};

// A folder pasted into the view of a link to it, or of a folder below that link, is refused
// as one pasted into itself; nothing is written.
TEST_F(FolderViewOpsX, AFolderIsNeverPastedIntoALinkToItself) {
  testutil::WriteFile(dir_ / "A" / "f", "a");
  fs::create_directory(dir_ / "A" / "sub");
  fs::create_directory_symlink("A", dir_ / "lnkA");
  for (const fs::path& into : {dir_ / "lnkA", dir_ / "lnkA" / "sub"}) {
    SCOPED_TRACE(into.string());
    Show(into);
    Focused();
    Offer({dir_ / "A"});
    Paste();
    EXPECT_THAT(Ended(), ElementsAre((dir_ / "A").string() + ": the folder to paste into is inside it"));
    EXPECT_THAT(Listing(dir_ / "A"), ElementsAre("f", "sub"));
    EXPECT_THAT(Listing(dir_ / "A" / "sub"), ::testing::IsEmpty());
  }
}

// Replace on a name that holds the source is refused before anything moves, for a copy and
// a cut alike; a replace whose copy fails leaves the old one in place; a cut that replaces
// within the volume puts the old one in the trash with the path it had.
TEST_F(FolderViewOpsX, AReplaceTrashesTheOldOnlyOnceTheNewIsWholeAndNeverTheSource) {
  testutil::WriteFile(dir_ / "src" / "src" / "x.txt", "x");
  Show(dir_);
  Focused();
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "copy");
    Offer({dir_ / "src" / "src"}, cut);
    Paste(1);
    EXPECT_THAT(Ended(), ElementsAre((dir_ / "src" / "src").string() + ": what it would replace holds what is pasted"));
    EXPECT_EQ(testutil::ReadFile(dir_ / "src" / "src" / "x.txt"), "x");
    EXPECT_THAT(Listing(dir_), ElementsAre("src"));
    EXPECT_FALSE(fs::exists(Trash() / "info" / "src.trashinfo"));
  }

  // The new one cannot be read whole: the old one stays, and nothing goes to the trash.
  const fs::path other = dir_.string() + ".other";
  fs::remove_all(other);
  testutil::WriteFile(other / "doc" / "a", "new a");
  testutil::WriteFile(other / "doc" / "unreadable", "u");
  fs::permissions(other / "doc" / "unreadable", fs::perms::none);
  testutil::WriteFile(dir_ / "doc" / "old", "old");
  Offer({other / "doc"});
  Paste(1);
  const std::vector<std::string> failed = Ended();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], HasSubstr((other / "doc" / "unreadable").string()));
  EXPECT_THAT(failed[0], HasSubstr("Permission denied"));
  EXPECT_THAT(Listing(dir_ / "doc"), ElementsAre("old"));
  EXPECT_FALSE(fs::exists(Trash() / "info" / "doc.trashinfo"));
  EXPECT_THAT(Listing(dir_), ElementsAre("doc", "src")) << "no temporary left";
  fs::permissions(other / "doc" / "unreadable", fs::perms::owner_all);

  // A cut within the volume: the new one takes the name, the old one goes to the trash.
  testutil::WriteFile(other / "moved" / "m", "new m");
  testutil::WriteFile(dir_ / "moved" / "m", "old m");
  Offer({other / "moved"}, true);
  Paste(1);
  ASSERT_TRUE(Pump([&] { return !fs::exists(other / "moved") && !view_->OperationRunning(); }));
  Drain();
  EXPECT_THAT(status_, ::testing::IsEmpty());
  EXPECT_EQ(testutil::ReadFile(dir_ / "moved" / "m"), "new m");
  EXPECT_EQ(testutil::ReadFile(Trash() / "files" / "moved" / "m"), "old m");
  EXPECT_THAT(testutil::ReadFile(Trash() / "info" / "moved.trashinfo"),
              HasSubstr("Path=" + dir_.string() + "/moved\n"));
  fs::remove_all(other);
}

// Special files are passed over and named; the rest of the folder is copied.
TEST_F(FolderViewOpsX, SpecialFilesArePassedOverByNameAndTheRestIsCopied) {
  const fs::path other = dir_.string() + ".other";
  fs::remove_all(other);
  testutil::WriteFile(other / "srcdir" / "a", "a");
  testutil::WriteFile(other / "srcdir" / "sub" / "b", "b");
  ASSERT_EQ(::mkfifo((other / "srcdir" / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((other / "srcdir" / "sub" / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((other / "alone").c_str(), 0600), 0);
  Show(dir_);
  Focused();
  Offer({other / "srcdir", other / "alone"});
  Paste();
  EXPECT_THAT(Ended(), ElementsAre((other / "srcdir").string() + ": special files not copied: “fifo”, “sub/pipe”; " +
                                   (other / "alone").string() + ": special files not copied: “alone”"));
  EXPECT_THAT(Listing(dir_), ElementsAre("srcdir"));
  EXPECT_THAT(Listing(dir_ / "srcdir"), ElementsAre("a", "sub"));
  EXPECT_THAT(Listing(dir_ / "srcdir" / "sub"), ElementsAre("b"));
  EXPECT_EQ(testutil::ReadFile(dir_ / "srcdir" / "sub" / "b"), "b");
  fs::remove_all(other);
}

// A paste of many sources that are gone ends with one line, not one per source: the first
// few, each with its reason, and how many more failed.
TEST_F(FolderViewOpsX, ManyFailuresEndInOneLineWithTheFirstFewAndTheCount) {
  const fs::path other = dir_.string() + ".gone";
  fs::create_directories(other);
  constexpr int kGone = 2000;
  std::vector<fs::path> gone;
  for (int i = 0; i < kGone; ++i) gone.push_back(other / ("gone" + std::to_string(i)));
  Show(dir_);
  Focused();
  Offer(gone);
  Paste();
  const std::vector<std::string> lines = Ended();
  ASSERT_EQ(lines.size(), 1u);
  std::string want;
  for (int i = 0; i < 3; ++i) {
    want += (i ? "; " : "") + gone[size_t(i)].string() + ": stat " + gone[size_t(i)].string() +
            ": No such file or directory";
  }
  EXPECT_EQ(lines[0], want + " and " + std::to_string(kGone - 3) + " more");
  EXPECT_TRUE(status_.back().second) << "said as an error";
  EXPECT_THAT(Listing(dir_), ::testing::IsEmpty());
  fs::remove_all(other);
}

// In a folder reached through a link (the link anywhere on the view's path), the trash,
// delete and replace work in the real folder.
TEST_F(FolderViewOpsX, TrashDeleteAndReplaceWorkInAFolderReachedThroughALink) {
  testutil::WriteFile(dir_ / "real" / "via-link-trashed", "t");
  testutil::WriteFile(dir_ / "real" / "via-link-deleted", "d");
  testutil::WriteFile(dir_ / "real" / "via-link-replaced", "old");
  fs::create_directory_symlink("real", dir_ / "lnk");
  fs::create_directory_symlink(".", dir_ / "home");
  Show(dir_ / "home" / "lnk");
  Focused();
  ASSERT_TRUE(view_->Select({"via-link-trashed"}));
  Key("Delete");
  ASSERT_TRUE(Pump([&] { return !fs::exists(dir_ / "real" / "via-link-trashed") && !view_->OperationRunning(); }));
  Drain();
  EXPECT_THAT(status_, ::testing::IsEmpty());
  EXPECT_EQ(testutil::ReadFile(Trash() / "files" / "via-link-trashed"), "t");
  EXPECT_THAT(testutil::ReadFile(Trash() / "info" / "via-link-trashed.trashinfo"),
              HasSubstr("Path=" + dir_.string() + "/real/via-link-trashed\n"));

  ASSERT_TRUE(view_->Select({"via-link-deleted"}));
  Key("shift+Delete");
  WaitDialog();
  Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(view_->Dialog()), GTK_RESPONSE_ACCEPT));
  ASSERT_TRUE(Pump([&] { return !fs::exists(dir_ / "real" / "via-link-deleted") && !view_->OperationRunning(); }));
  EXPECT_THAT(status_, ::testing::IsEmpty());
  gtk_window_present(GTK_WINDOW(win_));
  Focused();

  const fs::path other = dir_.string() + ".other";
  fs::remove_all(other);
  testutil::WriteFile(other / "via-link-replaced", "new");
  Offer({other / "via-link-replaced"});
  Paste(1);
  ASSERT_TRUE(Pump([&] { return testutil::ReadFile(dir_ / "real" / "via-link-replaced") == "new"; }));
  ASSERT_TRUE(Pump([&] { return !view_->OperationRunning(); }));
  EXPECT_THAT(status_, ::testing::IsEmpty());
  EXPECT_EQ(testutil::ReadFile(Trash() / "files" / "via-link-replaced"), "old");
  EXPECT_THAT(Names(view_->Model()), ElementsAre("via-link-replaced"));
  fs::remove_all(other);
}

// Names as long as the file system allows are copied like any other.
TEST_F(FolderViewOpsX, NamesOfTheLongestLengthAreCopied) {
  const fs::path other = dir_.string() + ".other";
  fs::remove_all(other);
  const std::string file(255, 'f'), folder(250, 'd');
  testutil::WriteFile(other / file, "long");
  testutil::WriteFile(other / folder / file, "inside");
  Show(dir_);
  Focused();
  Offer({other / file, other / folder});
  Paste();
  ASSERT_TRUE(Pump([&] { return fs::exists(dir_ / folder / file) && !view_->OperationRunning(); }));
  Drain();
  EXPECT_THAT(status_, ::testing::IsEmpty());
  EXPECT_EQ(testutil::ReadFile(dir_ / file), "long");
  EXPECT_EQ(testutil::ReadFile(dir_ / folder / file), "inside");
  EXPECT_THAT(Listing(dir_), ElementsAre(folder, file));
  fs::remove_all(other);
}

// What a killed copy left (a file or a folder under the copies' temporary name, unlocked) is
// swept when the view shows the folder and before the next copy into it; a temporary that a
// live copy holds locked, and anything that merely looks like one, stay.
TEST_F(FolderViewOpsX, WhatAKilledCopyLeftIsSweptAndALiveCopysTemporaryStays) {
  testutil::WriteFile(dir_ / ".zandoric-copy-dead1", std::string(1 << 20, 'x'));
  testutil::WriteFile(dir_ / ".zandoric-copy-dead2" / "inner" / "f", "half");
  testutil::WriteFile(dir_ / ".report.part", "a browser's");
  testutil::WriteFile(dir_ / "sub" / ".zandoric-copy-elsewhere", "another folder's");
  auto live = platform::CreateLocked(dir_ / ".zandoric-copy-live");
  ASSERT_TRUE(live.has_value()) << live.error().Text();
  Show(dir_);
  ASSERT_TRUE(
      Pump([&] { return !fs::exists(dir_ / ".zandoric-copy-dead1") && !fs::exists(dir_ / ".zandoric-copy-dead2"); }));
  EXPECT_TRUE(fs::exists(dir_ / ".zandoric-copy-live"));
  EXPECT_TRUE(fs::exists(dir_ / ".report.part"));
  EXPECT_TRUE(fs::exists(dir_ / "sub" / ".zandoric-copy-elsewhere"));

  // Left while the view was open: the next copy here sweeps it.
  testutil::WriteFile(dir_ / ".zandoric-copy-dead3", "killed later");
  const fs::path other = dir_.string() + ".other";
  fs::remove_all(other);
  testutil::WriteFile(other / "next", "n");
  Focused();
  Offer({other / "next"});
  Paste();
  ASSERT_TRUE(Pump([&] { return fs::exists(dir_ / "next") && !view_->OperationRunning(); }));
  EXPECT_FALSE(fs::exists(dir_ / ".zandoric-copy-dead3"));
  EXPECT_TRUE(fs::exists(dir_ / ".zandoric-copy-live"));
  live->Reset();

  // A copy of the view's own, held while it writes: its temporary outlives a sweep (one that
  // took a leftover beside it), and goes with the cancel.
  testutil::WriteFile(other / "big", std::string(3 << 20, 'z'));
  std::atomic<bool> holding{false};
  FileOps::ChunkHookForTest() = [&holding](GCancellable* c) {
    holding = true;
    FileOps::HoldUntilCancelledForTest(c);
  };
  Offer({other / "big"});
  Paste();
  ASSERT_TRUE(Pump([&] { return holding.load(); }));
  auto temps = [&] {
    std::vector<std::string> out;
    for (const auto& n : Listing(dir_)) {
      if (n.starts_with(".zandoric-copy-") && n != ".zandoric-copy-live") out.push_back(n);
    }
    return out;
  };
  const std::vector<std::string> writing = temps();
  ASSERT_EQ(writing.size(), 1u);
  testutil::WriteFile(dir_ / ".zandoric-copy-dead4", "killed beside a live one");
  FileOps::Sweep(dir_.string());
  ASSERT_TRUE(Pump([&] { return !fs::exists(dir_ / ".zandoric-copy-dead4"); }));
  EXPECT_EQ(temps(), writing);
  Key("Escape");
  ASSERT_TRUE(Pump([&] { return !view_->OperationRunning(); }));
  FileOps::ChunkHookForTest() = nullptr;
  EXPECT_THAT(temps(), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(dir_ / "big"));
  fs::remove_all(other);
}

// The trash's own refusals reach the status line in the window's language.
TEST_F(FolderViewOpsX, TheTrashsRefusalsAreSaidInTheWindowsLanguage) {
  // A trash whose "files" is no folder refuses every item.
  const fs::path data = dir_ / "data";
  testutil::WriteFile(data / "Trash" / "files", "no folder");
  fs::create_directories(data / "Trash" / "info");
  fs::permissions(data / "Trash", fs::perms::owner_all);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("XDG_DATA_HOME"); }
  } unset;
  const std::pair<const char*, std::string> cases[] = {
      {"en", "trash: not a folder: "},
      {"zh-CN", "回收站：不是文件夹："},
      {"ru", "trash: не папка: "},
  };
  Touch("refused");
  Show(dir_);
  Focused();
  for (const auto& [lang, refusal] : cases) {
    SCOPED_TRACE(lang);
    view_->SetStrings(shellwindow::NativeStringsFor(lang));
    status_.clear();
    ASSERT_TRUE(view_->Select({"refused"}));
    Key("Delete");
    EXPECT_THAT(Ended(), ElementsAre("trash " + (dir_ / "refused").string() + ": " + refusal +
                                     (data / "Trash" / "files").string()));
    EXPECT_TRUE(fs::exists(dir_ / "refused"));
  }
  view_->SetStrings(shellwindow::NativeStringsFor("en"));
}

// A sub-folder swapped for a link to a folder outside while the copy reads it: the copy
// goes on in the folder it opened, and nothing from outside comes in.
TEST_F(FolderViewOpsX, AFolderSwappedForALinkMidCopyIsNeverReadThroughIt) {
  const fs::path other = dir_.string() + ".other";
  fs::remove_all(other);
  const std::string big(2 << 20, 'r');
  testutil::WriteFile(other / "src" / "b" / "c" / "f1", big);
  testutil::WriteFile(other / "src" / "b" / "c" / "f2", big);
  testutil::WriteFile(other / "outside" / "c" / "f1", "outside");
  testutil::WriteFile(other / "outside" / "c" / "f2", "outside");
  // At the first piece copied, b becomes a link to the folder outside.
  std::atomic<bool> swapped{false};
  FileOps::ChunkHookForTest() = [&](GCancellable*) {
    if (swapped.exchange(true)) return;
    fs::rename(other / "src" / "b", other / "src" / "b.was");
    fs::create_directory_symlink(other / "outside", other / "src" / "b");
  };
  Show(dir_);
  Focused();
  Offer({other / "src"});
  Paste();
  ASSERT_TRUE(Pump([&] { return fs::exists(dir_ / "src") && !view_->OperationRunning(); }));
  Drain();
  FileOps::ChunkHookForTest() = nullptr;
  EXPECT_TRUE(swapped.load());
  EXPECT_THAT(status_, ::testing::IsEmpty());
  EXPECT_THAT(Listing(dir_ / "src" / "b" / "c"), ElementsAre("f1", "f2"));
  EXPECT_TRUE(testutil::ReadFile(dir_ / "src" / "b" / "c" / "f1") == big);
  EXPECT_TRUE(testutil::ReadFile(dir_ / "src" / "b" / "c" / "f2") == big);
  fs::remove_all(other);
}

}  // namespace
}  // namespace zandoric::window

// Root reads every folder; the unreadable folder's test needs the permission checks back. The
// capabilities leave the effective set before any thread exists, so every thread lacks them.
void DropReadOverride() {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  if (::syscall(SYS_capget, &h, caps) != 0) return;
  caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  (void)::syscall(SYS_capset, &h, caps);
}

// A default program for the types opened, which appends the path or URI it is given to uris
// in the session's folder.
void FakeDefaultProgram(const zandoric::uitest::XSession& x) {
  namespace fs = std::filesystem;
  const fs::path apps = x.home() / ".local/share/applications";
  fs::create_directories(apps);
  fs::create_directories(x.home() / ".config");
  const fs::path handler = x.root() / "handler.sh";
  zandoric::testutil::WriteFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + (x.root() / "uris").string() + "\n");
  fs::permissions(handler, fs::perms(0755));
  const char* types[] = {"text/plain", "application/x-shellscript", "application/x-desktop", "application/x-executable",
                         "inode/fifo", "application/json",          "application/pdf",       "inode/directory"};
  std::string mime, defaults = "[Default Applications]\n";
  for (const char* t : types) {
    mime += std::string(t) + ";";
    defaults += std::string(t) + "=zandoric-fake.desktop\n";
  }
  zandoric::testutil::WriteFile(apps / "zandoric-fake.desktop", "[Desktop Entry]\nType=Application\nName=Fake\nExec=" +
                                                                    handler.string() + " %u\nMimeType=" + mime + "\n");
  zandoric::testutil::WriteFile(x.home() / ".config/mimeapps.list", defaults);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  DropReadOverride();
  using zandoric::uitest::XSession;
  std::unique_ptr<XSession> x;
  if (XSession::Available()) {
    x = std::make_unique<XSession>();
    std::string why;
    if (!x->Start(&why) || !x->WaitForManager()) {
      fprintf(stderr, "X session: %s\n", why.c_str());
      return 1;
    }
    // This process is the program under test: it takes the session's environment itself.
    for (const std::string& kv :
         x->Env({"GSETTINGS_BACKEND=memory", "GIO_USE_VFS=local", "XDG_DATA_DIRS=/usr/local/share:/usr/share"})) {
      size_t eq = kv.find('=');
      if (eq != std::string::npos) setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    std::filesystem::create_directories(x->home() / ".local/share");
    std::filesystem::create_directories(x->runtime());
    FakeDefaultProgram(*x);
    if (!gtk_init_check(&argc, &argv)) {
      fprintf(stderr, "gtk_init_check failed on %s\n", x->display().c_str());
      return 1;
    }
    zandoric::window::session = x.get();
  }
  int rc = zandoric::testutil::RunAllTests();
  zandoric::window::session = nullptr;
  return rc;
}
