// Times a screen reader's walk of the project window's chrome beside the same walk over GTK's
// own widgets; not a product feature.
//
//   zandoric-bench-shellwindow a11y
//
// In a private X session with the AT-SPI buses: 29 stand-in project windows (chips beside
// the window's own) and one zandoric-window on a project of 40 folders (40 tabs); then a
// plain GTK window of as many GtkButtons as the chrome has children (78 with 30 chips). Each
// round walks every child of both (name, role, states, extents), alternating, and prints
// the medians and ratio=. ZANDORIC_BENCH_ROUNDS sets the rounds (default 15). The programs
// come from ZANDORIC_WINDOW, ZANDORIC_CLI, ZANDORIC_FAKE_PROJECT_WINDOW and
// ZANDORIC_ATSPI_BUTTONS, else from the build tree beside this program.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/window/atspi_client.h"

namespace zandoric::window {

namespace {

namespace fs = std::filesystem;
using uitest::Accessible;

fs::path buildDir() { return testutil::SelfExe().parent_path().parent_path().parent_path(); }

std::string program(const char* env, const fs::path& fallback) {
  if (const char* p = std::getenv(env); p && *p) return p;
  return fallback.string();
}

// One walk: every child's name, role, states and extents; the number of children read.
size_t walk(const Accessible& parent) {
  size_t n = 0;
  for (const Accessible& c : parent.Children()) {
    const std::string name = c.Name();
    const AtspiRole role = c.Role();
    const auto states = c.States();
    const auto r = c.Extents();
    n += !name.empty() || role != ATSPI_ROLE_INVALID || !states.empty() || r.has_value() ? 1 : 0;
  }
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int A11yBench(int rounds) {
  if (!uitest::XSession::Available() || !uitest::AtspiBus::Available()) {
    std::fprintf(stderr, "a11y: needs Xvfb, openbox and at-spi2-core\n");
    return 1;
  }
  uitest::XSession x;
  uitest::AtspiBus bus;
  std::string why;
  if (!x.Start(&why) || !bus.Start(x, &why) || !x.WaitForManager()) {
    std::fprintf(stderr, "a11y: %s\n", why.c_str());
    return 1;
  }
  const fs::path db = x.data() / "Zandoric" / "zandoric.db";
  fs::create_directories(db.parent_path());
  const fs::path ws = x.root() / "work" / "Bench";
  for (int i = 0; i < 40; ++i) fs::create_directories(ws / ("f" + std::to_string(100 + i)));
  const std::string cli = program("ZANDORIC_CLI", buildDir() / "bin" / "zandoric-cli");
  auto added = testutil::RunProcess({cli, "-db", db.string(), "-machine", "HERE", "add", ws.string()}, std::nullopt,
                                    x.Env(bus.Env()));
  if (added.exit_code != 0) {
    std::fprintf(stderr, "a11y: zandoric-cli add: %s\n", added.stderr.c_str());
    return 1;
  }

  std::vector<uitest::Child> others;
  const std::string fake =
      program("ZANDORIC_FAKE_PROJECT_WINDOW", buildDir() / "tests" / "ui" / "zandoric_fake_project_window");
  for (int i = 0; i < 29; ++i) {
    others.push_back(
        x.Spawn({fake, "-project", "p" + std::to_string(i), "-title", "Проект " + std::to_string(i) + " — Zandoric"},
                {}, x.root() / "fake.log"));
  }
  uitest::Child win = x.Spawn({program("ZANDORIC_WINDOW", buildDir() / "bin" / "zandoric-window"), "-db", db.string(),
                               "-machine", "HERE", "-alias", "dev", "-lang", "ru", "-project", "Bench"},
                              bus.Env(), x.root() / "window.stderr.log");
  Accessible app = bus.WaitApp(win.pid());
  Accessible panel;
  const bool ready = uitest::WaitAccessible([&] {
    panel = uitest::FindAccessible(app, [](const Accessible& a) { return a.Id() == "zandoric-window"; });
    return panel && panel.ChildCount() >= 8 + 40;
  });
  if (!ready) {
    std::fprintf(stderr, "a11y: the window's panel did not come: %s\n",
                 testutil::ReadFile(x.root() / "window.stderr.log").c_str());
    return 1;
  }
  // Let the chips settle: the stand-ins map while the window starts.
  (void)uitest::WaitAccessible([&] { return panel.ChildCount() >= 8 + 30 + 40; }, std::chrono::seconds(5));
  const int children = panel.ChildCount();

  uitest::Child buttons =
      x.Spawn({program("ZANDORIC_ATSPI_BUTTONS", buildDir() / "tests" / "window" / "zandoric_atspi_buttons"),
               std::to_string(children)},
              bus.Env(), x.root() / "buttons.log");
  Accessible bapp = bus.WaitApp(buttons.pid());
  Accessible grid;
  const std::string last = "Кнопка " + std::to_string(children);
  const bool gridReady = uitest::WaitAccessible([&] {
    Accessible b = uitest::FindAccessible(bapp, [&](const Accessible& a) { return a.Name() == last; });
    if (b) grid = b.Parent();
    return grid && grid.ChildCount() == children;
  });
  if (!gridReady) {
    std::fprintf(stderr, "a11y: the buttons window did not come\n");
    return 1;
  }

  std::vector<double> chrome, plain;
  size_t seenChrome = 0, seenPlain = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    seenChrome = walk(panel);
    auto t1 = std::chrono::steady_clock::now();
    seenPlain = walk(grid);
    auto t2 = std::chrono::steady_clock::now();
    chrome.push_back(std::chrono::duration<double>(t1 - t0).count());
    plain.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  const double c = median(chrome), p = median(plain);
  std::printf("children=%d chips=%d tabs=40 chrome_walk_ms=%.3f buttons_walk_ms=%.3f read=%zu/%zu ratio=%.3f\n",
              children, children - 8 - 40, c * 1e3, p * 1e3, seenChrome, seenPlain, p > 0 ? c / p : 0.0);
  for (auto& o : others) o.Signal(SIGTERM);
  buttons.Signal(SIGTERM);
  win.Signal(SIGTERM);
  return 0;
}

}  // namespace zandoric::window
