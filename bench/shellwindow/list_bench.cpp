// zandoric-bench-shellwindow list DIR: the folder view's listing against a bare GIO loop.
//
// Needs an X display. In DIR (on the disk to measure) it makes, when missing, the folders
// n10000 and n100000 of empty files with mixed names, and churn/ for the change test; it
// removes nothing. For each size, alternating over ZANDORIC_BENCH_ROUNDS rounds (default 3):
// the bare g_file_enumerate_children loop with the view's attributes, and a details-mode
// FolderView in a shown window from Browse until its listing ended. It prints the medians
// and ratio=, the time to the first 200 rows, the worst lateness of a 10 ms timeout on the
// main loop, and the RSS after the view listed 100,000 entries. Then it creates 1,000 files
// a second for 5 s in churn/ while the view shows it, and prints the model updates per second
// (the most in any second) and the lateness during it; ZANDORIC_BENCH_LIST_NO_CHURN=1 leaves
// that out.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "cmd/zandoric-window/host/folder_view.h"

namespace zandoric::window {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kAttributes = kListAttributes;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread: the main loop's own work, whatever else the machine runs.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool MakeCorpus(const fs::path& dir, int n) {
  if (fs::exists(dir / ".complete")) return true;
  fs::create_directories(dir);
  const char* ext[] = {".txt", ".pdf", "", ".dwg", ".jpg", ".docx", "", ".zip"};
  for (int i = 0; i < n; ++i) {
    std::ofstream(dir / fmt::format("Документ {:06d}{}", i, ext[i % 8]));
  }
  for (int i = 0; i < n / 100; ++i) fs::create_directory(dir / fmt::format("folder {:04d}", i));
  std::ofstream(dir / ".complete");
  return true;
}

// The bare loop: every entry's info, nothing kept.
double Bare(const fs::path& dir, int* count) {
  auto t0 = Clock::now();
  GFile* f = g_file_new_for_path(dir.c_str());
  GFileEnumerator* en = g_file_enumerate_children(f, kAttributes, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  int n = 0;
  while (GFileInfo* info = g_file_enumerator_next_file(en, nullptr, nullptr)) {
    ++n;
    g_object_unref(info);
  }
  g_object_unref(en);
  g_object_unref(f);
  *count = n;
  return Ms(Clock::now() - t0);
}

// A 10 ms timeout on the main loop, noting how late it ever fires.
struct Probe {
  Clock::time_point last;
  double worst = 0;
  guint id = 0;
  void Start() {
    last = Clock::now();
    worst = 0;
    id = g_timeout_add(
        10,
        [](gpointer p) {
          auto* self = static_cast<Probe*>(p);
          auto now = Clock::now();
          self->worst = std::max(self->worst, Ms(now - self->last) - 10);
          self->last = now;
          return gboolean(G_SOURCE_CONTINUE);
        },
        this);
  }
  void Stop() {
    if (id != 0) g_source_remove(id);
    id = 0;
  }
};

struct ViewRun {
  double total = 0;
  double first200 = 0;
  double late = 0;
  double cpu = 0;
  int rows = 0;
};

ViewRun Listed(GtkWidget* win, FolderView& v, const fs::path& dir) {
  ViewRun r;
  Probe probe;
  probe.Start();
  auto t0 = Clock::now();
  const double cpu0 = ThreadCpuMs();
  if (!v.Browse(dir)) return r;
  GtkTreeModel* m = v.Model();
  struct Count {
    int n = 0;
    Clock::time_point at200;
  } c;
  gulong h = g_signal_connect(m, "row-inserted", G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer p) {
                                auto* count = static_cast<Count*>(p);
                                if (++count->n == 200) count->at200 = Clock::now();
                              }),
                              &c);
  while (v.Loading()) g_main_context_iteration(nullptr, TRUE);
  // The rows on screen are drawn before the time is taken.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  r.total = Ms(Clock::now() - t0);
  r.cpu = ThreadCpuMs() - cpu0;
  r.first200 = c.n >= 200 ? Ms(c.at200 - t0) : r.total;
  r.rows = gtk_tree_model_iter_n_children(m, nullptr);
  g_signal_handler_disconnect(m, h);
  probe.Stop();
  r.late = probe.worst;
  (void)win;
  return r;
}

long RssMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  }
  return -1;
}

}  // namespace

int ListBench(const std::string& dirArg) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "list: no X display\n");
    return 1;
  }
  const fs::path dir = fs::absolute(dirArg);
  int rounds = 3;
  if (const char* r = std::getenv("ZANDORIC_BENCH_ROUNDS"); r != nullptr && std::atoi(r) > 0) rounds = std::atoi(r);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
  gtk_widget_show(win);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  const long rssStart = RssMB();
  std::printf("rss_start_mb=%ld\n", rssStart);
  for (int n : {10000, 100000}) {
    const fs::path corpus = dir / fmt::format("n{}", n);
    MakeCorpus(corpus, n);
    std::vector<double> bare, view, first, late, cpu;
    int bareCount = 0, rows = 0;
    long rss = 0;
    for (int i = 0; i < rounds; ++i) {
      bare.push_back(Bare(corpus, &bareCount));
      auto v = FolderView::Create(win, {0, 0, 1000, 700});
      if (!v) {
        std::fprintf(stderr, "list: %s\n", v.error().Text().c_str());
        return 1;
      }
      gtk_widget_show_all(win);
      ViewRun r = Listed(win, **v, corpus);
      view.push_back(r.total);
      cpu.push_back(r.cpu);
      first.push_back(r.first200);
      late.push_back(r.late);
      rows = r.rows;
      rss = std::max(rss, RssMB());
      (*v)->Destroy();
      (*v)->Release();
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    std::printf(
        "entries=%d rows=%d bare_ms=%.1f view_ms=%.1f ratio=%.2f view_main_cpu_ms=%.1f first200_ms=%.1f "
        "late_max_ms=%.1f rss_mb=%ld rss_over_start_mb=%ld\n",
        bareCount, rows, Median(bare), Median(view), Median(view) / Median(bare), Median(cpu), Median(first),
        *std::max_element(late.begin(), late.end()), rss, rss - rssStart);
    std::fflush(stdout);
  }

  if (std::getenv("ZANDORIC_BENCH_LIST_NO_CHURN") != nullptr) return 0;
  // Churn: 1,000 creates a second for 5 s.
  const fs::path churn = dir / "churn";
  fs::remove_all(churn);
  fs::create_directories(churn);
  auto v = FolderView::Create(win, {0, 0, 1000, 700});
  if (!v || !(*v)->Browse(churn)) return 1;
  gtk_widget_show_all(win);
  while ((*v)->Loading()) g_main_context_iteration(nullptr, TRUE);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto start = Clock::now();
    for (int i = 0; i < 5000; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
      std::ofstream(churn / fmt::format("new {:05d}", i));
    }
    done = true;
  });
  Probe probe;
  probe.Start();
  auto t0 = Clock::now();
  std::vector<int64_t> perSecond(12, 0);
  int64_t seen = (*v)->MonitorUpdates();
  auto guard = t0 + std::chrono::seconds(30);
  while (Clock::now() < guard) {
    g_main_context_iteration(nullptr, TRUE);
    int64_t now = (*v)->MonitorUpdates();
    if (now != seen) {
      size_t sec = size_t(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count());
      if (sec < perSecond.size()) perSecond[sec] += now - seen;
      seen = now;
    }
    if (done && gtk_tree_model_iter_n_children((*v)->Model(), nullptr) == 5000) break;
  }
  writer.join();
  probe.Stop();
  std::printf("churn_files=5000 rows=%d updates=%ld updates_per_s_max=%ld late_max_ms=%.1f\n",
              gtk_tree_model_iter_n_children((*v)->Model(), nullptr), long(seen),
              long(*std::max_element(perSecond.begin(), perSecond.end())), probe.worst);
  (*v)->Destroy();
  (*v)->Release();
  gtk_widget_destroy(win);
  return 0;
}

}  // namespace zandoric::window
