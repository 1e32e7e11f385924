// zandoric-bench-shellwindow columns DIR: the folder view's first paint and its sorts against
// `ls -l` and GTK's own file chooser on the same folder of 10,000 files.
//
// Needs an X display. In DIR it makes, when missing, columns10000/: 10,000 files of mixed
// names, types, sizes and modification times and 100 folders; it removes nothing. Alternating
// over ZANDORIC_BENCH_ROUNDS rounds (default 5):
//  - `ls -l` of the folder, its output thrown away (a child process, start to exit);
//  - a GtkFileChooserWidget in a shown window, from set_current_folder until its list has
//    drawn all the folder's rows (the first draw of its tree view whose model holds them);
//  - a details-mode FolderView in a shown window, from Browse until its list has drawn all the
//    rows (the first draw after the listing ended), and the time to its first drawn rows.
// Then, on the view, a header click on each column, both ways: the time from the click until
// the list has drawn the new order; and the same on the file chooser's columns; and a refresh
// (F5) of the view until it has listed the folder again. It prints the medians, ratio= (view
// over chooser, full paint) and the slowest sort.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "bench/shellwindow/timing.h"
#include "cmd/zandoric-window/host/folder_view.h"

namespace zandoric::window {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10000;
constexpr int kFolders = 100;

double Since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool MakeCorpus(const fs::path& dir) {
  if (fs::exists(dir / ".complete")) return true;
  fs::create_directories(dir);
  const char* ext[] = {".txt", ".pdf", "", ".dwg", ".jpg", ".docx", ".png", ".zip", ".csv", ".xml"};
  const std::string block(4096, 'x');
  for (int i = 0; i < kFiles; ++i) {
    const int k = (i * 7919) % kFiles;  // names, sizes and times in different orders
    const fs::path p = dir / fmt::format("Документ {:05d}{}", k, ext[i % 10]);
    std::ofstream out(p, std::ios::binary);
    out.write(block.data(), std::streamsize((i * 37) % 4096));
    out.close();
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes((i * 104729) % 500000));
  }
  for (int i = 0; i < kFolders; ++i) fs::create_directory(dir / fmt::format("Папка {:03d}", i));
  std::ofstream(dir / ".complete");
  return true;
}

void Drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the main loop until done holds, for a minute at the most.
bool Until(const std::function<bool()>& done) {
  const auto guard = Clock::now() + std::chrono::minutes(1);
  // A wake-up now and then, so a loop with nothing to do still sees the guard.
  guint wake = g_timeout_add(
      50, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  while (!done() && Clock::now() < guard) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return done();
}

double Ls(const fs::path& dir) {
  const auto t0 = Clock::now();
  const std::string cmd = "ls -l '" + dir.string() + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  return Since(t0);
}

// The first draw of tree after it was armed at which ready holds, and its time.
struct DrawWatch {
  std::function<bool()> ready;
  bool armed = false;
  bool seen = false;
  Clock::time_point at;
  gulong id = 0;
  GtkWidget* tree = nullptr;
  void Attach(GtkWidget* t) {
    tree = t;
    id = g_signal_connect_after(t, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) {
                                  auto* w = static_cast<DrawWatch*>(p);
                                  if (w->armed && !w->seen && (!w->ready || w->ready())) {
                                    w->seen = true;
                                    w->at = Clock::now();
                                  }
                                  return gboolean(FALSE);
                                }),
                                this);
  }
  void Arm(std::function<bool()> r) {
    ready = std::move(r);
    seen = false;
    armed = true;
  }
  void Detach() {
    if (tree != nullptr && id != 0) g_signal_handler_disconnect(tree, id);
    id = 0;
  }
};

GtkWidget* FindTree(GtkWidget* w) {
  if (GTK_IS_TREE_VIEW(w) && gtk_widget_get_mapped(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkWidget* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = kids; l != nullptr && found == nullptr; l = l->next) found = FindTree(GTK_WIDGET(l->data));
  g_list_free(kids);
  return found;
}

int Rows(GtkWidget* tree) {
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(tree));
  return m != nullptr ? gtk_tree_model_iter_n_children(m, nullptr) : 0;
}

// Clicks each clickable column of tree twice and times each click to the next draw; by the
// column's title and direction.
std::vector<std::pair<std::string, double>> Sorts(GtkWidget* tree) {
  std::vector<std::pair<std::string, double>> out;
  DrawWatch w;
  w.Attach(tree);
  GList* cols = gtk_tree_view_get_columns(GTK_TREE_VIEW(tree));
  for (GList* c = cols; c != nullptr; c = c->next) {
    auto* col = GTK_TREE_VIEW_COLUMN(c->data);
    if (!gtk_tree_view_column_get_visible(col) || !gtk_tree_view_column_get_clickable(col)) continue;
    const char* title = gtk_tree_view_column_get_title(col);
    for (const char* way : {"first", "second"}) {
      Drain();
      w.Arm(nullptr);
      const auto t0 = Clock::now();
      gtk_tree_view_column_clicked(col);
      gtk_widget_queue_draw(tree);
      if (!Until([&] { return w.seen; })) return out;
      out.emplace_back(fmt::format("{}:{}", title != nullptr && *title != '\0' ? title : "?", way),
                       std::chrono::duration<double, std::milli>(w.at - t0).count());
    }
  }
  g_list_free(cols);
  w.Detach();
  return out;
}

}  // namespace

int ColumnsBench(const std::string& dirArg) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "columns: no X display\n");
    return 1;
  }
  const fs::path dir = fs::absolute(dirArg) / "columns10000";
  if (!MakeCorpus(dir)) return 1;
  int rounds = 5;
  if (const char* r = std::getenv("ZANDORIC_BENCH_ROUNDS"); r != nullptr && std::atoi(r) > 0) rounds = std::atoi(r);
  const int total = kFiles + kFolders;

  std::vector<double> ls, chooser, viewFirst, viewFull, refresh;
  std::map<std::string, std::vector<double>> viewSorts, chooserSorts;
  for (int i = 0; i < rounds; ++i) {
    ls.push_back(Ls(dir));

    {
      GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
      GtkWidget* fc = gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_OPEN);
      gtk_container_add(GTK_CONTAINER(win), fc);
      gtk_widget_show_all(win);
      Until([&] { return FindTree(fc) != nullptr && gtk_widget_get_mapped(win); });
      Drain();
      GtkWidget* tree = FindTree(fc);
      DrawWatch w;
      w.Attach(tree);
      w.Arm([&] { return Rows(tree) == total; });
      const auto t0 = Clock::now();
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(fc), dir.c_str());
      if (!Until([&] { return w.seen; })) {
        std::fprintf(stderr, "columns: the file chooser never drew %d rows (has %d)\n", total, Rows(tree));
        return 1;
      }
      chooser.push_back(std::chrono::duration<double, std::milli>(w.at - t0).count());
      w.Detach();
      for (const auto& [col, ms] : Sorts(tree)) chooserSorts[col].push_back(ms);
      gtk_widget_destroy(win);
      Drain();
    }

    {
      GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
      GtkWidget* fixed = gtk_fixed_new();
      gtk_container_add(GTK_CONTAINER(win), fixed);
      auto v = FolderView::Create(fixed, {0, 0, 1000, 700});
      if (!v) {
        std::fprintf(stderr, "columns: %s\n", v.error().Text().c_str());
        return 1;
      }
      gtk_widget_show_all(win);
      Until([&] { return gtk_widget_get_mapped(win) != FALSE; });
      Drain();
      GtkWidget* page = gtk_stack_get_child_by_name(GTK_STACK((*v)->Widget()), "details");
      GtkWidget* tree = gtk_bin_get_child(GTK_BIN(page));
      DrawWatch first, full;
      first.Attach(tree);
      full.Attach(tree);
      first.Arm([&] { return Rows(tree) > 0; });
      full.Arm([&] { return !(*v)->Loading() && Rows(tree) == total; });
      const auto t0 = Clock::now();
      if (!(*v)->Browse(dir)) return 1;
      // Rows that go in below the visible part draw nothing: once the listing has ended,
      // the list is drawn once more if it has not been since.
      bool asked = false;
      if (!Until([&] {
            if (!full.seen && !asked && !(*v)->Loading()) {
              gtk_widget_queue_draw(tree);
              asked = true;
            }
            return full.seen;
          })) {
        std::fprintf(stderr, "columns: the view never drew %d rows (has %d)\n", total, Rows(tree));
        return 1;
      }
      viewFirst.push_back(std::chrono::duration<double, std::milli>(first.at - t0).count());
      viewFull.push_back(std::chrono::duration<double, std::milli>(full.at - t0).count());
      first.Detach();
      full.Detach();
      for (const auto& [col, ms] : Sorts(tree)) viewSorts[col].push_back(ms);
      // F5: the rows listed again over themselves.
      const auto r0 = Clock::now();
      if (!(*v)->Refresh()) return 1;
      Until([&] { return !(*v)->Loading(); });
      refresh.push_back(Since(r0));
      (*v)->Destroy();
      (*v)->Release();
      gtk_widget_destroy(win);
      Drain();
    }
  }
  std::printf(
      "entries=%d ls_l_ms=%.1f chooser_full_paint_ms=%.1f view_first_rows_ms=%.1f view_full_paint_ms=%.1f ratio=%.2f\n",
      total, Median(ls), Median(chooser), Median(viewFirst), Median(viewFull), Median(viewFull) / Median(chooser));
  double worst = 0;
  for (const auto& [col, ms] : viewSorts) {
    std::printf("view_sort %s ms=%.1f\n", col.c_str(), Median(ms));
    worst = std::max(worst, Median(ms));
  }
  for (const auto& [col, ms] : chooserSorts) std::printf("chooser_sort %s ms=%.1f\n", col.c_str(), Median(ms));
  std::printf("view_sort_max_ms=%.1f view_refresh_ms=%.1f\n", worst, Median(refresh));
  return 0;
}

}  // namespace zandoric::window
