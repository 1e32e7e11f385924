/*
 * Joins the registry of child processes, which knows the live pids, with the X client layer, which
 * knows their windows. Calls from the page take the pids from the registry, look up their windows
 * on the layer and move, iconify or close them there. The host and the core come from the seam and
 * may be absent, in which case calls that need them answer kNotReady. Start opens the layer and
 * starts the spawner; a child's start or end comes back through windowsChanged.
 */
#include "cmd/zandoric-ui/shell/project_windows.h"

#include <algorithm>
#include <map>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "cmd/zandoric-ui/shell/placement.h"
#include "platform/x11/window_control.h"
#include "platform/x11/x11.h"
#include "singleinstance/singleinstance.h"

namespace zandoric::ui {

namespace fs = std::filesystem;

namespace {

Logger log() { return DefaultLogger(); }

}  // namespace

// The first call fixes the options, so the window program and the socket folder must be set before
// it. If no lock folder can be found, the registry is still made, with an empty one, and the
// failure is logged.
WindowProcesses& ProjectWindows::processes() const {
  std::call_once(processes_once_, [this] {
    fs::path lock_dir = window_lock_dir_;
    if (lock_dir.empty()) {
      if (auto d = singleinstance::LockDir()) {
        lock_dir = *d;
      } else {
        log().Warn("project window sockets", {Attr("error", d.error())});
      }
    }
    // The registry is made from a const method but its callback is not const. The callback holds a
    // bare pointer to this object, which is why the destructor drops the registry before the other
    // members.
    auto self = const_cast<ProjectWindows*>(this);
    processes_ = std::make_unique<WindowProcesses>(WindowProcesses::Options{window_exe_, paths_.db, identity_.machine(),
                                                                            paths_.settingsPath(), lock_dir,
                                                                            [self] { self->windowsChanged(); }});
  });
  return *processes_;
}

ClientLayer* ProjectWindows::clientLayer() const {
  if (test_layer_) return test_layer_;
  return layer_.load();
}

// Without a host the event is skipped, but the hook is still called.
void ProjectWindows::windowsChanged() {
  if (Host* h = seam_.host()) h->Emit("windows-changed", Json());
  std::function<void()> f;
  {
    // The hook is copied under the lock and called outside it, so a hook that sets another hook
    // does not deadlock.
    std::lock_guard l(snapshot_mu_);
    f = snapshot_hook_;
  }
  if (f) f();
}

// A windowsChanged that has already copied the former hook may still call it after this returns.
void ProjectWindows::setSessionSnapshotHook(std::function<void()> f) {
  std::lock_guard l(snapshot_mu_);
  snapshot_hook_ = std::move(f);
}

// The display is stored even if the layer cannot be opened, since arrangeArea asks it directly. A
// layer failure is only logged: children can still be started, and clientLayer stays null.
void ProjectWindows::Start(platform::x11::WindowSystem* ws) {
  ws_.store(ws);
  if (!test_layer_ && !layer_.load() && ws) {
    if (auto x = platform::x11::OpenClientLayer(*ws)) {
      // Ownership is settled before the pointer is published, so another thread that loads layer_
      // finds a complete object.
      own_layer_ = std::move(*x);
      layer_.store(own_layer_.get());
    } else {
      log().Warn("project window layer", {Attr("error", x.error())});
    }
  }
  processes().Start();
}

// Tests the pointer rather than calling processes(), which would make a registry just to stop it.
void ProjectWindows::Shutdown() {
  if (processes_) processes_->Shutdown();
}

// The catalogue timeout bounds OpenProject only, as launchProjectWindow does not read its context.
Status ProjectWindows::OpenWindow(std::string_view ref) {
  auto core = seam_.core();
  if (!core) return std::unexpected(Error(kNotReady));
  auto [ctx, cancel] = seam_.opContext(kCatalogueTimeout);
  auto r = core->App().Projects().OpenProject(ctx, ref);
  if (!r) {
    cancel();
    return std::unexpected(r.error());
  }
  auto st = launchProjectWindow(ctx, *r);
  cancel();
  return st;
}

Status ProjectWindows::launchProjectWindow(const Context&, const app::OpenResult& r) {
  return processes().Launch(r, clientLayer());
}

Result<WindowProcesses::PendingStart> ProjectWindows::beginProjectWindow(const app::OpenResult& r) {
  return processes().BeginLaunch(r, clientLayer());
}

Status ProjectWindows::awaitProjectWindow(const WindowProcesses::PendingStart& p) { return processes().AwaitLaunch(p); }

// A missing core does not stop the question: the registry is then given a null store.
std::vector<std::string> ProjectWindows::busyProjectWindows() {
  auto core = seam_.core();
  auto [ctx, cancel] = seam_.opContext(kBusyTitlesTimeout);
  auto out = processes().Busy(ctx, core ? &core->Store() : nullptr, clientLayer());
  cancel();
  return out;
}

void ProjectWindows::closeProjectWindows(std::chrono::milliseconds limit) { processes().Close(clientLayer(), limit); }

// Told together: a window whose loop is stalled holds up no other.
void ProjectWindows::SetLanguage(std::string_view lang) {
  // The threads below borrow this path by reference, which holds because they are all joined
  // before the return.
  const fs::path& dir = processes().lockDir();
  std::vector<std::thread> told;
  for (pid_t pid : liveProjectPIDs()) {
    told.emplace_back([&dir, pid, lang = std::string(lang)] {
      if (auto st = platform::x11::SendLanguage(dir, pid, lang); !st) {
        log().Warn("project window language", {Attr("pid", int64_t{pid}), Attr("error", st.error())});
      }
    });
  }
  // Destroying a thread that is still joinable would end the program. The call therefore lasts as
  // long as the slowest window takes to answer or fail.
  for (std::thread& t : told) t.join();
}

std::vector<liveWindow> ProjectWindows::liveWindows() const { return processes().Live(); }

std::vector<pid_t> ProjectWindows::liveProjectPIDs() const { return processes().LivePIDs(); }

// The live windows are checked before the core, so with none open this succeeds even before the
// core is ready.
Result<std::optional<std::vector<OpenWindowView>>> ProjectWindows::OpenWindows() {
  auto live = liveWindows();
  if (live.empty()) return std::optional<std::vector<OpenWindowView>>();
  auto core = seam_.core();
  if (!core) return std::unexpected(Error(kNotReady));
  auto [ctx, cancel] = seam_.opContext(kCatalogueTimeout);
  auto v = openWindowViews(ctx, core->Store(), identity_.machine(), live);
  cancel();
  if (!v) return std::unexpected(v.error());
  return std::optional(std::move(*v));
}

// The layer's own answer for these windows comes first; failing that, the monitor of the main
// window is used. Without a host the scale is taken as 1.
Result<ArrangeArea> ProjectWindows::arrangeArea(ClientLayer& x, const std::vector<WindowID>& ws) {
  Host* host = seam_.host();
  double screen = host ? host->ScreenScale() : 1;
  if (auto a = projectWindowsWorkArea(x, ws, screen)) return *a;
  platform::x11::WindowSystem* display = ws_.load();
  if (!display) return std::unexpected(Error("x11: no connection to the display"));
  auto wa = windowWorkArea(*display, main_title_, screen);
  if (!wa) return std::unexpected(wa.error());
  return ArrangeArea{static_cast<int32_t>(wa->left), static_cast<int32_t>(wa->top), static_cast<int32_t>(wa->right),
                     static_cast<int32_t>(wa->bottom), wa->scale};
}

// The checks run from shell to mode to windows, so an unknown mode is reported even when no window
// is open.
Result<ArrangeResult> ProjectWindows::ArrangeWindows(std::string_view mode_text) {
  Z_RETURN_IF_ERROR(seam_.needShell());
  auto mode = ParseArrangeMode(mode_text);
  if (!mode) return std::unexpected(Error(kUnknownArrangeMode));
  if (*mode == ArrangeMode::kPages) return arrangeWindowsByPages();
  auto pids = liveProjectPIDs();
  if (pids.empty()) return std::unexpected(Error(kNoProjectWindows));
  ClientLayer* x = clientLayer();
  // A missing layer gives an empty list and so the same error as no windows, and x is not
  // dereferenced below.
  std::vector<WindowID> ws = x ? projectWindowsInZOrder(*x, pids) : std::vector<WindowID>{};
  if (ws.empty()) return std::unexpected(Error(kProjectWindowsNotFound));
  Z_ASSIGN_OR_RETURN(ArrangeArea a, arrangeArea(*x, ws));
  auto lay =
      windowLayoutSafe(a.left, a.top, a.right, a.bottom, *mode, static_cast<int32_t>(ws.size()), CascadeStep(a.scale));
  // Bottom-most first: each move raises its window, so the stacking order comes out as it was.
  applyWindowRects(*x, processes().lockDir(), ws, lay.rects);
  // Counts the windows found on the layer, which can be fewer than the live children.
  return ArrangeResult{static_cast<int64_t>(ws.size()), lay.fallback};
}

// Builds one flat list of windows, page after page, with the number of windows for each page
// beside it. Two windows on one page and one on the next give counts 2 and 1 and a list of three,
// and the layout's rectangles are matched to that list by index.
Result<ArrangeResult> ProjectWindows::arrangeWindowsByPages() {
  Z_ASSIGN_OR_RETURN(auto open, OpenWindows());
  if (!open || open->empty()) return std::unexpected(Error(kNoProjectWindows));
  ClientLayer* x = clientLayer();
  if (!x) return std::unexpected(Error(kProjectWindowsNotFound));
  std::vector<pid_t> pids;
  for (const auto& w : *open) pids.push_back(static_cast<pid_t>(w.pid));
  auto z = projectWindowsInZOrder(*x, pids);
  // Maps a pid to its place in the stack, 0 being the bottom-most.
  std::map<pid_t, size_t> zpos;
  for (size_t i = 0; i < z.size(); ++i)
    if (auto p = x->PID(z[i])) zpos[*p] = i;
  const bool has_top = !z.empty();
  const WindowID top = has_top ? z.back() : 0;
  std::vector<std::string> order;
  std::map<std::string, std::vector<const OpenWindowView*>> groups;
  for (const auto& w : *open) {
    // Records pages in the order they first appear, which the map, sorted by page id, would lose.
    if (!groups.contains(w.page_id)) order.push_back(w.page_id);
    groups[w.page_id].push_back(&w);
  }
  // A child whose window is not in the stack counts as bottom-most.
  auto posOf = [&](const OpenWindowView* v) {
    auto it = zpos.find(static_cast<pid_t>(v->pid));
    return it == zpos.end() ? size_t{0} : it->second;
  };
  std::vector<WindowID> list;
  std::vector<int32_t> counts;
  std::optional<size_t> top_at;
  for (const auto& page : order) {
    auto& g = groups[page];
    // Front windows go last within their page, because each move raises its window. Ties keep the
    // order of the open list.
    std::stable_sort(g.begin(), g.end(), [&](auto* a, auto* b) { return posOf(a) < posOf(b); });
    int32_t n = 0;
    for (const auto* v : g) {
      auto w = findProjectWindow(*x, static_cast<pid_t>(v->pid));
      if (!w) continue;
      // Taken before the push, so the size is the index this window is about to get.
      if (has_top && *w == top) top_at = list.size();
      list.push_back(*w);
      ++n;
    }
    // A page with no window found adds no count, so the counts add up to the length of the list.
    if (n > 0) counts.push_back(n);
  }
  if (list.empty()) return std::unexpected(Error(kProjectWindowsNotFound));
  Z_ASSIGN_OR_RETURN(ArrangeArea a, arrangeArea(*x, list));
  auto lay = pageCascadeLayout(a.left, a.top, a.right, a.bottom, counts, CascadeStep(a.scale));
  applyWindowRects(*x, processes().lockDir(), list, lay.rects);
  // The window that was on top stays there.
  if (top_at && *top_at < lay.rects.size())
    applyWindowRect(*x, processes().lockDir(), list[*top_at], lay.rects[*top_at]);
  return ArrangeResult{static_cast<int64_t>(list.size()), lay.fallback};
}

// Calls the action once for each live child that has a window. No children, no layer and no
// windows all end in the same error.
Result<ArrangeResult> ProjectWindows::forEachProjectWindow(const std::function<void(ClientLayer&, WindowID)>& action) {
  Z_RETURN_IF_ERROR(seam_.needShell());
  ClientLayer* x = clientLayer();
  int64_t n = 0;
  for (pid_t pid : liveProjectPIDs()) {
    if (!x) break;
    if (auto w = findProjectWindow(*x, pid)) {
      action(*x, *w);
      ++n;
    }
  }
  if (n == 0) return std::unexpected(Error(kProjectWindowsNotFound));
  return ArrangeResult{n, false};
}

// Iconify's result is dropped, so the count is of windows asked, not of windows minimised.
Result<ArrangeResult> ProjectWindows::MinimizeAllWindows() {
  return forEachProjectWindow([](ClientLayer& x, WindowID w) { (void)x.Iconify(w); });
}

// This only asks each window to close; a child may still be live when it returns.
Result<ArrangeResult> ProjectWindows::CloseAllWindows() {
  return forEachProjectWindow([](ClientLayer& x, WindowID w) { (void)x.RequestClose(w); });
}

}  // namespace zandoric::ui
