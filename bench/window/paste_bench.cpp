// zandoric-bench-window-paste [DIR] [--mb N]: the window's main loop while a paste copies a
// large file off it.
//
// Needs an X display. In DIR (default: a new folder under $TMPDIR) it writes a file of N MiB
// (default 1024) into src/, shows dst/ in a FolderView in a mapped window, puts the file on
// the clipboard as the view's own copy does and pastes it. A 10 ms GLib timeout on the main
// loop notes every gap between its ticks from the paste until the copy has ended; it prints
// the copy's time and rate, the ticks, the longest gap (max_gap_ms; target: at most 50), when
// it came, how much of it the main thread itself ran (max_gap_cpu_ms) and how long it waited
// for a CPU on a loaded machine (max_gap_cpu_wait_ms), the most CPU the
// main thread spent between two ticks and over the whole copy; checks that the copy is whole,
// and removes both files (and DIR when it made it).

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "cmd/zandoric-window/host/folder_view.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zandoric::window::FolderView;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread: what the main loop itself did, whatever else the machine
// runs (a gap with little of it was the scheduler's, not the loop's).
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs the loop until pred holds or guard passes.
bool Until(const std::function<bool()>& pred, std::chrono::seconds guard) {
  const auto end = Clock::now() + guard;
  while (!pred()) {
    if (Clock::now() > end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: zandoric-bench-window-paste [DIR] [--mb N]\n");
  return 2;
}

// How long the calling thread has waited, runnable, for a CPU (the kernel's schedstat).
double RunDelayMs() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long run = 0, wait = 0;
  in >> run >> wait;
  return double(wait) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  long mb = 1024;
  fs::path dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--mb" && i + 1 < args.size()) {
      mb = std::atol(args[++i].c_str());
    } else if (dir.empty() && !args[i].starts_with("-")) {
      dir = args[i];
    } else {
      return Usage();
    }
  }
  if (mb <= 0) return Usage();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const bool made = dir.empty();
  if (made) {
    std::string tmpl = (fs::temp_directory_path() / "zandoric-paste-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    dir = tmpl;
  }
  const fs::path src = dir / "src", dst = dir / "dst";
  fs::create_directories(src);
  fs::create_directories(dst);
  const fs::path big = src / "big.bin", copy = dst / "big.bin";
  fs::remove(copy);
  {
    // Not zeros, so that no file system can leave holes for it.
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 24);
    std::ofstream out(big, std::ios::binary | std::ios::trunc);
    for (long i = 0; i < mb && out; ++i) {
      block[0] = char(i);
      out.write(block.data(), std::streamsize(block.size()));
    }
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", big.c_str());
      return 1;
    }
  }
  ::sync();

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 800, 500);
  auto made_view = FolderView::Create(win, {0, 0, 800, 500});
  if (!made_view) {
    std::fprintf(stderr, "%s\n", made_view.error().Text().c_str());
    return 1;
  }
  auto view = std::move(*made_view);
  std::vector<std::string> errors;
  zandoric::window::FolderViewEvents ev;
  ev.status = [&](const std::string& t, bool error) {
    if (error) errors.push_back(t);
  };
  view->Advise(std::move(ev));
  gtk_widget_show_all(win);
  int rc = 0;
  if (!view->Browse(src) || !Until([&] { return !view->Loading(); }, std::chrono::seconds(30)) ||
      !view->Select({"big.bin"})) {
    std::fprintf(stderr, "the view did not show %s\n", big.c_str());
    rc = 1;
  }
  if (rc == 0) {
    view->CopySelection();
    (void)view->Browse(dst);
    Until([&] { return !view->Loading(); }, std::chrono::seconds(30));

    struct Ticks {
      Clock::time_point last;
      double worst = 0;
      Clock::time_point worstAt;
      double worstCpu = 0;   // the main thread's CPU time within the longest gap
      double worstWait = 0;  // and its time waiting for a CPU
      double lastWait = 0;
      double lastCpu = 0;
      double maxCpu = 0;  // the most CPU time the main thread spent between two ticks
      long n = 0;
    } ticks;
    ticks.last = Clock::now();
    ticks.lastCpu = ThreadCpuMs();
    ticks.lastWait = RunDelayMs();
    const double cpu0 = ticks.lastCpu;
    const guint id = g_timeout_add(
        10,
        [](gpointer p) {
          auto* t = static_cast<Ticks*>(p);
          const auto now = Clock::now();
          const double cpu = ThreadCpuMs();
          const double wait = RunDelayMs();
          if (Ms(now - t->last) > t->worst) {
            t->worst = Ms(now - t->last);
            t->worstAt = now;
            t->worstCpu = cpu - t->lastCpu;
            t->worstWait = wait - t->lastWait;
          }
          t->lastWait = wait;
          t->maxCpu = std::max(t->maxCpu, cpu - t->lastCpu);
          t->lastCpu = cpu;
          t->last = now;
          ++t->n;
          return gboolean(G_SOURCE_CONTINUE);
        },
        &ticks);
    const auto t0 = Clock::now();
    view->PasteClipboard();
    const bool started = Until([&] { return view->OperationRunning(); }, std::chrono::seconds(30));
    const bool ended = started && Until([&] { return !view->OperationRunning(); }, std::chrono::seconds(600));
    const double total = Ms(Clock::now() - t0);
    const double mainCpu = ThreadCpuMs() - cpu0;
    g_source_remove(id);
    std::error_code ec;
    const auto got = fs::file_size(copy, ec);
    const bool whole = !ec && got == uintmax_t(mb) << 20;
    std::printf(
        "paste_mb=%ld copy_ms=%.0f mb_per_s=%.0f ticks=%ld max_gap_ms=%.1f max_gap_at_ms=%.0f max_gap_cpu_ms=%.1f "
        "max_gap_cpu_wait_ms=%.1f "
        "max_tick_cpu_ms=%.1f main_cpu_ms=%.1f target_max_gap_ms=50 whole=%d\n",
        mb, total, double(mb) / (total / 1000), ticks.n, ticks.worst, Ms(ticks.worstAt - t0), ticks.worstCpu,
        ticks.worstWait, ticks.maxCpu, mainCpu, whole ? 1 : 0);
    for (const auto& e : errors) std::fprintf(stderr, "error: %s\n", e.c_str());
    if (!started || !ended || !whole) rc = 1;
  }
  view->Destroy();
  view->Release();
  gtk_widget_destroy(win);
  fs::remove(big);
  fs::remove(copy);
  if (made) fs::remove_all(dir);
  return rc;
}
