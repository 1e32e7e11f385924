#include "shellwindow/window.h"

#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/path.h"
#include "base/unicode.h"
#include "shellwindow/chrome.h"
#include "shellwindow/restore_dialog.h"
#include "shellwindow/view_path.h"
#include "windowtrack/windowtrack.h"

namespace zandoric::shellwindow {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStatusPeriod{1000};
constexpr milliseconds kAnimationsFirst{700};
constexpr milliseconds kAnimationsNext{600};
constexpr milliseconds kBlinkPeriod{450};
constexpr milliseconds kWindowStateDelay{600};
constexpr milliseconds kInitialCheck{900};
constexpr milliseconds kPreviewTimeout{120'000};
// The blink ticks after which an error text stays drawn: 13 flashes.
constexpr int kBlinkTicks = 14;
constexpr int kAnimationAttempts = 6;

std::string rectText(const Rect& r) { return fmt::format("{},{},{},{}", r.left, r.top, r.right, r.bottom); }

// "%v" of the internal-failure text.
std::string fillValue(const std::string& text, std::string_view value) {
  std::string out = text;
  if (size_t at = out.find("%v"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The stack of the task at the catch site; enough to tell which call failed.
std::string stackText() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  if (names == nullptr) return out;
  for (int i = 0; i < n; ++i) {
    out += names[i];
    out += '\n';
  }
  ::free(names);
  return out;
}

bool validIndex(int64_t i, size_t n) { return i >= 0 && i < static_cast<int64_t>(n); }

std::string trimTrailingSlashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::optional<Command> CommandForKey(Key key, bool ctrl, bool shift) {
  switch (key) {
    case Key::kTab:
      if (ctrl) return shift ? Command::kTabPrev : Command::kTabNext;
      return std::nullopt;
    case Key::kW:
      if (ctrl && !shift) return Command::kCloseTab;
      return std::nullopt;
    case Key::kA:
      if (ctrl && shift) return Command::kArchive;
      return std::nullopt;
    case Key::kR:
      if (ctrl && shift) return Command::kRestore;
      return std::nullopt;
    case Key::kO:
      if (ctrl && !shift) return Command::kOpenFolder;
      return std::nullopt;
    case Key::kF6:
      if (!ctrl && !shift) return Command::kFocusChrome;
      return std::nullopt;
    case Key::kBackspace:
    case Key::kF5:
    case Key::kOther: return std::nullopt;
  }
  return std::nullopt;
}

std::string TabLabel(std::string_view path) {
  std::string trimmed = trimTrailingSlashes(path);
  size_t slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "/") return std::string(path);
  return name;
}

std::string TabLabelAt(const std::vector<std::string>& tabs, int64_t index) {
  if (!validIndex(index, tabs.size())) return "";
  const std::string& tab = tabs[static_cast<size_t>(index)];
  std::string label = TabLabel(tab);
  if (label.empty()) return label;
  int same = 0;
  for (const std::string& t : tabs) {
    if (TabLabel(t) == label) ++same;
  }
  if (same < 2) return label;
  std::string trimmed = trimTrailingSlashes(tab);
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return label;
  std::string parent = trimmed.substr(0, slash);
  size_t pslash = parent.rfind('/');
  std::string parent_name = pslash == std::string::npos ? parent : parent.substr(pslash + 1);
  if (parent_name.empty() || parent_name == "." || EqualFold(parent_name, label)) return label;
  return label + " — " + parent_name;
}

Window::Window(const Context& ctx, Options o, WindowHost& host)
    : opts(std::move(o)),
      texts_(&NativeStringsFor(opts.Language)),
      language_(opts.Language),
      host_(host),
      root_(ctx),
      tasks_(ctx),
      poster_(&host) {
  lastWindowFile = windowtrack::statePath();
  tabs = opts.Tabs;
  browsers.resize(tabs.size());
  for (size_t i = 0; i < tabs.size(); ++i) tabIds.push_back(nextTabId++);
  views = opts.Views;
  pathViews = opts.PathViews;
  active = validIndex(opts.ActiveTab, tabs.size()) ? opts.ActiveTab : 0;
}

Window::~Window() { Finish(); }

void Window::SetLanguage(const std::string& language) {
  if (language == language_) return;
  language_ = language;
  texts_ = &NativeStringsFor(language);
  for (auto& b : browsers) {
    if (b) b->SetTexts(texts());
  }
  if (restoreDlg) restoreDlg->Retranslate();
  RefreshChips();  // the console's chip is named in the language
  host_.Invalidate();
}

void Window::logf(const std::string& line) const {
  if (opts.Log) opts.Log(line);
}

// ---- Start and end ----

void Window::Start() {
  std::string title = TrimSpace(opts.Title);
  host_.SetTitle(title.empty() ? std::string(kDefaultTitle) : opts.Title);
  const Rect& b = opts.Bounds;
  savedBoundsUsed = b.Width() >= 400 && b.Height() >= 300 && b.left >= -19999 && b.top >= -19999;
  Rect placed;
  if (savedBoundsUsed) {
    const Rect at = opts.NewWindow ? cascadeFromOthers(b) : b;
    placed = ClampWindowBounds(at.left, at.top, at.Width(), at.Height());
    host_.MoveWindow(placed);
  } else {
    host_.SetDefaultSize(kDefaultWidth, kDefaultHeight);
  }
  started = true;
  hasHandle_.store(true, std::memory_order_release);
  applyMinSizeHint(false);
  EnforceMinWindowSize();
  initialBounds = savedBoundsUsed ? placed : host_.WindowRect();
  lastNormal = initialBounds;
  logf(fmt::format("initial bounds={} saved={}", rectText(initialBounds), savedBoundsUsed));
  buildUI();
  host_.Show();
  if (savedBoundsUsed) host_.SetTimer(TimerID::kInitial, kInitialCheck);
  host_.SetSkipTaskbar();
  host_.SetTimer(TimerID::kStatus, kStatusPeriod);
  host_.SetTimer(TimerID::kAnimations, kAnimationsFirst);
  RefreshChips();
  FocusActiveView();
  // An interrupt cancels the root context: the window then closes the way a close request
  // does, so jobs are awaited and the state is saved before the program exits.
  stopInterruptWatch_ = root_.OnCancel([p = poster_, this] { p.Post([this] { RequestClose(); }); });
}

void Window::Finish() {
  if (finishedTasks_) return;
  finishedTasks_ = true;
  if (stopInterruptWatch_) stopInterruptWatch_();
  hasHandle_.store(false, std::memory_order_release);
  poster_.Close();
  if (archiveCancel) archiveCancel();
  if (restoreCancel) restoreCancel();
  tasks_.CancelAll();
  tasks_.JoinAll();
  ShutdownBrowsers();
  restoreDlg.reset();
}

void Window::PostClose() {
  poster_.Post([this] { RequestClose(); });
}

// ---- Keys and timers ----

bool Window::OnKey(Key key, bool ctrl, bool shift) {
  std::optional<Command> c = CommandForKey(key, ctrl, shift);
  if (!c) return TranslateShellAccelerator(key, ctrl, shift);
  return HandleCommand(static_cast<int>(*c));
}

bool Window::HandleCommand(int id) {
  switch (static_cast<Command>(id)) {
    case Command::kTabNext: ActivateRelativeTab(1); return true;
    case Command::kTabPrev: ActivateRelativeTab(-1); return true;
    case Command::kCloseTab: CloseTab(active); return true;
    case Command::kArchive: StartArchive(); return true;
    case Command::kRestore: ShowRestoreDialog(); return true;
    case Command::kOpenFolder: StartOpenFolder(); return true;
    // The chrome's keyboard mode comes with its own part of the window; its key is taken so
    // it never reaches a view.
    case Command::kFocusChrome: return true;
  }
  return false;
}

void Window::OnTimer(TimerID id) {
  switch (id) {
    case TimerID::kStatus:
      RefreshChips();
      host_.Invalidate();
      return;
    case TimerID::kAnimations: applyViewOptions(); return;
    case TimerID::kBlink:
      if (!statusError) {
        host_.KillTimer(TimerID::kBlink);
        return;
      }
      ++statusBlinkTicks;
      if (statusBlinkTicks < kBlinkTicks) {
        statusBlinkOn = !statusBlinkOn;
      } else {
        statusBlinkOn = true;
        host_.KillTimer(TimerID::kBlink);
      }
      host_.Invalidate();
      return;
    case TimerID::kHotkey:
      // The key table sees F6 before any child of the window; no global key is needed.
      host_.KillTimer(TimerID::kHotkey);
      return;
    case TimerID::kWindowState:
      host_.KillTimer(TimerID::kWindowState);
      EmitLiveState();
      return;
    case TimerID::kInitial: {
      host_.KillTimer(TimerID::kInitial);
      if (userMoved || host_.IsMinimized()) return;
      Rect current = host_.WindowRect();
      if (current == initialBounds) return;
      logf(fmt::format("restore initial bounds current={} expected={}", rectText(current), rectText(initialBounds)));
      host_.MoveWindow(initialBounds);
      EmitLiveState();
      return;
    }
  }
}

// Views that cannot switch animations off, or have none, end the attempts at once; without
// views the attempts still end after six, so the timer does not run for the whole life.
void Window::applyViewOptions() {
  if (animationsDone) return;
  ++animAttempts;
  bool applied = false;
  for (size_t i = 0; i < browsers.size(); ++i) {
    if (!browsers[i]) continue;
    if (Status st = browsers[i]->DisableAnimations(); st) {
      applied = true;
    } else if (animAttempts == 1) {
      logf(fmt::format("вкладка {}: IFolderViewOptions: {}", i, st.error().Text()));
    }
  }
  if (applied || animAttempts >= kAnimationAttempts) {
    animationsDone = true;
    host_.KillTimer(TimerID::kAnimations);
    return;
  }
  host_.SetTimer(TimerID::kAnimations, kAnimationsNext);
}

// ---- Placement and state events ----

void Window::OnConfigure(const Rect& r) {
  if (!host_.IsMinimized() && !host_.IsMaximized() && r.Width() > 0 && r.Height() > 0) {
    lastNormal = r;
    raiseMinSizeHint(r);
  }
  host_.SetTimer(TimerID::kWindowState, kWindowStateDelay);
}

void Window::OnSizeState(SizeKind kind) {
  if (kind == SizeKind::kMinimized) {
    wasMinimized = true;
    return;
  }
  host_.Invalidate();
  if (wasMinimized) {
    wasMinimized = false;
    logf(fmt::format("size restored type={} rect={}", kind == SizeKind::kMaximized ? 2 : 0,
                     rectText(host_.WindowRect())));
  }
}

void Window::OnShown() {
  host_.SetSkipTaskbar();
  if (wasMinimized) {
    logf(fmt::format("show restored rect={}", rectText(host_.WindowRect())));
    host_.Invalidate();
  }
}

void Window::OnActivate(bool is_active) {
  if (is_active) {
    rememberBackTarget();
  } else {
    EmitLiveState();
  }
  RefreshChips();
  host_.Invalidate();
}

// ---- The chips row ----

// The window the user comes from is the last one activated before this one; this window
// then becomes the last one for the next.
void Window::rememberBackTarget() {
  const std::string own = TrimSpace(opts.Title);
  if (own.empty()) return;
  std::string last = windowtrack::lastAt(lastWindowFile);
  if (!last.empty() && last != own) chipsRow.backTitle = std::move(last);
  windowtrack::rememberAt(lastWindowFile, own);
}

void Window::RefreshChips() {
  if (!started || finished) return;
  WindowLister* lister = host_.Windows();
  if (lister == nullptr) return;
  const uint64_t self = host_.OwnWindowID();
  std::vector<WindowChip> found = EnumerateChips(lister->TopLevels(), self, texts().Console);
  const uint64_t oldBack = chipsRow.backTarget;
  chipsRow.backTarget = ResolveBackTarget(found, chipsRow.backTitle, self);
  if (found == chipsRow.chips) {
    if (chipsRow.backTarget == oldBack) return;
    host_.ChipsChanged(false);
    host_.Invalidate();
    return;
  }
  chipsRow.chips = std::move(found);
  LayoutChips(chipsRow, chipsRow.row, chipsRow.chipH, chipsRow.scale, chipsRow.backLabelWidth, true, self);
  host_.ChipsChanged(true);
  host_.Invalidate();
}

void Window::ActivateChip(uint64_t hwnd) {
  if (hwnd == 0 || hwnd == host_.OwnWindowID()) return;
  WindowLister* lister = host_.Windows();
  if (lister == nullptr) return;
  lister->Activate(hwnd);
  // Also when the window has gone meanwhile: its chip goes with the refresh.
  RefreshChips();
}

void Window::ActivateBack() {
  if (chipsRow.backTarget != 0) ActivateChip(chipsRow.backTarget);
}

void Window::LayoutChipsRow(const Rect& row, int32_t chipH, double scale, int32_t backLabelWidth) {
  LayoutChips(chipsRow, row, chipH, scale, backLabelWidth, true, host_.OwnWindowID());
}

bool Window::ScrollChipsBy(int32_t delta) {
  if (!ScrollChips(chipsRow, delta, host_.OwnWindowID())) return false;
  host_.Invalidate();
  return true;
}

bool Window::HandleChipsWheel(int32_t delta, int32_t x, int32_t y) {
  if (chipsRow.chipsMaxScroll <= 0 || !Contains(chipsRow.row, x, y)) return false;
  std::optional<int32_t> step = ChipsWheelStep(delta, chipsRow.scale);
  if (!step) return false;
  return ScrollChipsBy(*step);
}

void Window::OnEnterSizeMove() {
  userMoved = true;
  logf("enter size move");
}

void Window::OnExitSizeMove() {
  host_.KillTimer(TimerID::kWindowState);
  logf(fmt::format("exit size move bounds={}", rectText(host_.WindowRect())));
  EmitLiveState();
}

void Window::OnDPIChanged() {
  logf(fmt::format("dpi changed dpi={}", host_.DPI()));
  applyMinSizeHint(false);
  EnforceMinWindowSize();
  host_.Invalidate();
}

void Window::OnArrangeMin(int32_t width, int32_t height) {
  // Any process of the user may send it: a minimum beyond the work area would push the
  // window off the screen.
  if (std::optional<Rect> work = workAreaOf(host_.WindowRect())) {
    width = std::min(width, std::max(work->Width(), 0));
    height = std::min(height, std::max(work->Height(), 0));
  }
  const std::pair<int32_t, int32_t> arranged{arrangeMinW, arrangeMinH};
  arrangeMinW = width;
  arrangeMinH = height;
  // An arrangement places the window as the user asked: the check of the start position
  // must not put it back.
  if (width > 0 && height > 0) userMoved = true;
  logf(fmt::format("arrange min={},{}", width, height));
  applyMinSizeHint(true, arranged);
}

// ---- Size rules ----

std::pair<int32_t, int32_t> Window::MinSize() {
  if (arrangeMinW > 0 && arrangeMinH > 0) return {arrangeMinW, arrangeMinH};
  double scale = static_cast<double>(host_.DPI()) / 96.0;
  return {static_cast<int32_t>(720.0 * scale), static_cast<int32_t>(480.0 * scale)};
}

// A GTK window grows to a minimum that rises above its size; when the desktop program's
// minimum is cleared, the hint drops to the default but never above the current size, nor
// above the size the arrangement gave. The window's own record of its size comes from the
// window manager's notices, which a busy window may not have read yet when the minimum is
// cleared: the size before the move would then grow it back over its neighbours.
void Window::applyMinSizeHint(bool reset, std::pair<int32_t, int32_t> arranged) {
  auto [w, h] = MinSize();
  if (reset && !(arrangeMinW > 0 && arrangeMinH > 0)) {
    Rect cur = host_.WindowRect();
    if (cur.Width() > 0) w = std::min(w, cur.Width());
    if (cur.Height() > 0) h = std::min(h, cur.Height());
    if (arranged.first > 0 && arranged.second > 0) {
      w = std::min(w, arranged.first);
      h = std::min(h, arranged.second);
    }
  }
  minHint = {w, h};
  host_.SetMinSize(w, h);
}

// A new window opens one cascade step (28 at 96 dpi) below and right of the project window on
// top of the others (the one opened or used last), as file managers place a new window; where
// that would leave the work area the cascade starts again at the default place. It moves on by
// the step while another project window has its corner there, so that both title bars show.
Rect Window::cascadeFromOthers(const Rect& r) {
  WindowLister* lister = host_.Windows();
  if (lister == nullptr) return r;
  std::vector<std::pair<int32_t, int32_t>> corners;
  for (const ListedWindow& w : lister->TopLevels()) {
    if (w.className != windowtrack::kProjectWindowClass || !w.visible || w.id == host_.OwnWindowID()) continue;
    if (auto at = lister->Where(w.id)) corners.emplace_back(at->left, at->top);
  }
  const int32_t step = std::max(1, static_cast<int32_t>(28.0 * host_.DPI() / 96.0));
  const auto moved = [&](int32_t left, int32_t top) { return Rect{left, top, left + r.Width(), top + r.Height()}; };
  Rect out = r;
  if (!corners.empty()) {
    out = moved(corners.front().first + step, corners.front().second + step);
    if (std::optional<Rect> work = host_.WorkAreaNear(corners.front().first, corners.front().second);
        work && (out.right > work->right || out.bottom > work->bottom)) {
      out = r;
    }
  }
  for (size_t i = 0; i <= corners.size(); ++i) {
    if (std::find(corners.begin(), corners.end(), std::pair{out.left, out.top}) == corners.end()) break;
    out = Rect{out.left + step, out.top + step, out.right + step, out.bottom + step};
  }
  return out;
}

// A window left below its usual minimum by an arrangement gets that minimum back as it grows:
// the hint rises with the size up to the usual minimum and never drops under it again.
void Window::raiseMinSizeHint(const Rect& r) {
  if (arrangeMinW > 0 && arrangeMinH > 0) return;
  auto [w, h] = MinSize();
  const int32_t hw = std::max(minHint.first, std::min(w, r.Width()));
  const int32_t hh = std::max(minHint.second, std::min(h, r.Height()));
  if (hw == minHint.first && hh == minHint.second) return;
  minHint = {hw, hh};
  host_.SetMinSize(hw, hh);
}

void Window::EnforceMinWindowSize() {
  Rect r = host_.WindowRect();
  auto [mw, mh] = MinSize();
  if (r.Width() >= mw && r.Height() >= mh) return;
  host_.MoveWindow(ClampWindowBounds(r.left, r.top, std::max(r.Width(), mw), std::max(r.Height(), mh)));
}

Rect Window::ClampWindowBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  std::optional<Rect> work = host_.WorkAreaNear(x, y);
  if (!work) return Rect{x, y, x + width, y + height};
  width = std::min(width, work->Width());
  x = std::max(x, work->left);
  height = std::min(height, work->Height());
  y = std::max(y, work->top);
  if (x + width > work->right) x = work->right - width;
  if (y + height > work->bottom) y = work->bottom - height;
  return Rect{x, y, x + width, y + height};
}

// ---- The status line ----

void Window::SetStatusUpdate(std::string text, int percent) {
  if (!hasHandle_.load(std::memory_order_acquire)) return;
  if (!statusCh.TrySend(StatusUpdate{std::move(text), percent})) return;
  poster_.Post([this] { drainStatus(); });
}

void Window::drainStatus() {
  bool any = false;
  while (std::optional<StatusUpdate> u = statusCh.TryReceive()) {
    applyStatus(u->text, false);
    if (u->percent >= 0) archivePercent = std::min(u->percent, 100);
    any = true;
  }
  if (any) host_.Invalidate();
}

void Window::applyStatus(const std::string& text, bool is_error) {
  lastAction = text;
  operationCancel = nullptr;
  operationTab = nullptr;
  operationLabel.clear();
  statusError = is_error;
  statusBlinkOn = true;
  statusBlinkTicks = 0;
  if (!started) return;
  if (is_error) {
    host_.SetTimer(TimerID::kBlink, kBlinkPeriod);
  } else {
    host_.KillTimer(TimerID::kBlink);
  }
}

// ---- Tabs ----

void Window::ActivateRelativeTab(int64_t delta) {
  const int64_t n = static_cast<int64_t>(tabs.size());
  if (n == 0) return;
  int64_t i = (active + delta) % n;
  if (i < 0) i += n;
  SetActiveTab(i);
}

void Window::SetActiveTab(int64_t i) {
  if (!validIndex(i, tabs.size()) || i == active) return;
  if (TabView* old = activeView()) old->SetShown(false);
  active = i;
  if (TabView* v = activeView()) v->SetShown(true);
  FocusActiveView();
  postFocusActive();
  EmitLiveState();
  host_.Invalidate();
}

void Window::MoveTab(int64_t from, int64_t to) {
  const size_t n = tabs.size();
  if (!validIndex(from, n) || !validIndex(to, n) || from == to) return;
  std::string tab = std::move(tabs[static_cast<size_t>(from)]);
  tabs.erase(tabs.begin() + from);
  tabs.insert(tabs.begin() + to, std::move(tab));
  std::unique_ptr<TabView> view = std::move(browsers[static_cast<size_t>(from)]);
  browsers.erase(browsers.begin() + from);
  browsers.insert(browsers.begin() + to, std::move(view));
  if (tabIds.size() == n) {
    const uint64_t id = tabIds[static_cast<size_t>(from)];
    tabIds.erase(tabIds.begin() + from);
    tabIds.insert(tabIds.begin() + to, id);
  }
  // Without a view to read back, the remembered view is the tab's only record: it moves
  // with its tab.
  if (static_cast<size_t>(from) < views.size()) {
    views.resize(std::max(views.size(), static_cast<size_t>(to) + 1));
    ViewSetting v = std::move(views[static_cast<size_t>(from)]);
    views.erase(views.begin() + from);
    views.insert(views.begin() + to, std::move(v));
  }
  if (active == from) {
    active = to;
  } else if (from < active && active <= to) {
    --active;
  } else if (to <= active && active < from) {
    ++active;
  }
  showActive();
  EmitLiveState();
  host_.Invalidate();
}

void Window::CloseTab(int64_t i) {
  if (!validIndex(i, tabs.size())) return;
  if (tabs.size() == 1) {
    PostClose();
    return;
  }
  const auto at = static_cast<size_t>(i);
  if (std::unique_ptr<TabView>& v = browsers[at]) {
    // The closed view's operations end with it: its progress line and cancel go too.
    if (operationCancel && operationTab == v.get()) applyStatus("", false);
    if (Status st = v->SaveViewState(); !st) {
      logf(fmt::format("сохранить вид вкладки {}: {}", i, st.error().Text()));
    }
    v->Destroy();
  }
  browsers.erase(browsers.begin() + i);
  tabs.erase(tabs.begin() + i);
  if (at < tabIds.size()) tabIds.erase(tabIds.begin() + i);
  if (at < views.size()) views.erase(views.begin() + i);
  if (i < active) --active;
  active = std::max<int64_t>(0, std::min<int64_t>(active, static_cast<int64_t>(tabs.size()) - 1));
  showActive();
  FocusActiveView();
  postFocusActive();
  host_.Invalidate();
  EmitLiveState();
}

Status Window::AddTab(const std::string& path) {
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (!SameFolder(tabs[i], path)) continue;
    SetActiveTab(static_cast<int64_t>(i));
    SetAction(texts().FolderOpened + path);
    return Ok();
  }
  Result<std::unique_ptr<TabView>> made = host_.CreateTabView(viewEvents());
  if (!made) return std::unexpected(made.error());
  std::unique_ptr<TabView> view = std::move(*made);
  if (view) {
    if (Status st = view->Browse(path); !st) {
      view->Destroy();
      return st;
    }
  }
  tabs.push_back(path);
  tabIds.push_back(nextTabId++);
  TabView* shown = view.get();
  browsers.push_back(std::move(view));
  if (views.size() < tabs.size()) views.resize(tabs.size());
  active = static_cast<int64_t>(tabs.size()) - 1;
  // The view arrived while browsing, before it was the tab's: the folder's remembered view
  // goes on now, and once more after the view has set itself up.
  if (shown != nullptr) {
    ApplyPathView(*shown, path);
    postApplyPathView();
  }
  showActive();
  host_.Invalidate();
  FocusActiveView();
  EmitLiveState();
  return Ok();
}

void Window::NavigateParentFolder() {
  TabView* view = activeView();
  if (view == nullptr) return;
  const std::string current = CleanPath(tabs[static_cast<size_t>(active)]);
  const std::string parent = ParentFolder(current);
  if (parent == current) return;
  const std::string root = TrimSpace(opts.Root);
  if (root.empty() || !RelativeInside(root, parent)) return;
  CapturePathView(*view);
  if (Status st = view->Browse(parent); !st) {
    SetActionError(texts().OpenFolderError + st.error().Text());
    return;
  }
  // A view that reports its arrival while browsing has moved the tab already.
  if (SameFolder(tabs[static_cast<size_t>(active)], parent)) return;
  tabs[static_cast<size_t>(active)] = parent;
  ApplyPathView(*view, parent);
  host_.ActiveFolderChanged();
  host_.Invalidate();
  postApplyPathView();
  postFocusActive();
  EmitLiveState();
}

void Window::ReturnToProjectRoot() {
  TabView* view = activeView();
  if (view == nullptr) return;
  std::string target = TrimSpace(opts.Root);
  if (target.empty()) target = tabs[static_cast<size_t>(active)];
  if (Status st = view->Browse(target); !st) {
    SetActionError(texts().OpenFolderError + st.error().Text());
    return;
  }
  SetAction(texts().FolderOpened + target);
}

void Window::StartOpenFolder() {
  const std::string root = TrimSpace(opts.Root);
  if (root.empty()) {
    SetActionError(texts().RootNotSet);
    return;
  }
  host_.PickFolder(texts().OpenFolderTitle, root, [this, root](std::optional<std::string> chosen) {
    if (!chosen || finished) return;
    // The picker cannot be rooted: a folder outside the project is refused here.
    if (!RelativeInside(root, *chosen)) {
      SetActionError(texts().FolderOutside + *chosen);
      return;
    }
    if (Status st = AddTab(*chosen); !st) {
      SetActionError(texts().OpenFolderError + st.error().Text());
      return;
    }
    SetAction(texts().FolderOpened + FolderName(*chosen));
  });
}

void Window::ShowTabMenu(int64_t index, int32_t x, int32_t y) {
  if (!validIndex(index, tabs.size())) return;
  std::vector<MenuItem> items{MenuItem{texts().MenuCopyPath, kMenuTabCopy}};
  // The menu closes later; the tab is found again by its path, as it may have moved.
  host_.PopupMenu(items, x, y, [this, path = tabs[static_cast<size_t>(index)]](int id) {
    if (id != kMenuTabCopy || finished) return;
    if (Status st = host_.SetClipboardText(path); !st) {
      SetActionError(texts().CopyPathError + st.error().Text());
      return;
    }
    SetAction(texts().PathCopied + path);
  });
}

void Window::FocusActiveView() {
  if (TabView* v = activeView()) v->Focus();
}

// The press itself moves the focus to what it hits (a rename box keeps it).
void Window::OnViewPress() {
  if (TabView* v = activeView()) CapturePathView(*v);
}

bool Window::TranslateShellAccelerator(Key key, bool ctrl, bool shift) {
  TabView* view = activeView();
  if (view == nullptr || finished) return false;
  // A text field with the focus (the rename box, the type-ahead search) gets every key.
  if (!view->ListHasFocus()) return false;
  if (key == Key::kBackspace && !ctrl && !shift) {
    NavigateParentFolder();
    return true;
  }
  CapturePathView(*view);
  if (key == Key::kF5 && !ctrl && !shift) {
    if (Status st = view->Refresh(); !st) logf(fmt::format("обновить вид: {}", st.error().Text()));
    return true;
  }
  // The view's own keys (F2, Delete, Ctrl+C, Ctrl+A) reach its list, which has the focus.
  return false;
}

// ---- The folder views ----

TabView* Window::activeView() {
  if (!validIndex(active, browsers.size())) return nullptr;
  return browsers[static_cast<size_t>(active)].get();
}

std::optional<size_t> Window::tabOf(const TabView& view) const {
  for (size_t i = 0; i < browsers.size(); ++i) {
    if (browsers[i].get() == &view) return i;
  }
  return std::nullopt;
}

TabViewEvents Window::viewEvents() {
  TabViewEvents e;
  e.pending = [this](TabView& v) { CapturePathView(v); };
  e.complete = [this](TabView& v, const std::string& path) { UpdateBrowserPath(v, path); };
  e.failed = [this](TabView& v, const std::string& error) {
    if (tabOf(v)) SetActionError(texts().OpenFolderError + error);
  };
  return e;
}

void Window::postApplyPathView() {
  poster_.Post([this] {
    if (finished) return;
    if (TabView* v = activeView()) ApplyPathView(*v, tabs[static_cast<size_t>(active)]);
  });
}

void Window::postFocusActive() {
  poster_.Post([this] {
    if (!finished) FocusActiveView();
  });
}

void Window::buildUI() {
  for (size_t i = 0; i < tabs.size(); ++i) {
    Result<std::unique_ptr<TabView>> made = host_.CreateTabView(viewEvents());
    if (!made) {
      logf(fmt::format("вкладка {} ({}): {}", i, tabs[i], made.error().Text()));
      continue;
    }
    if (!*made) continue;
    TabView& v = **made;
    browsers[i] = std::move(*made);
    if (Status st = v.Browse(tabs[i]); !st) logf(fmt::format("переход {}: {}", tabs[i], st.error().Text()));
    if (i < views.size() && views[i].Mode > view_mode::kNone) {
      if (Status st = v.ApplyView(views[i]); !st) {
        logf(fmt::format("вид вкладки {}: {}", i, st.error().Text()));
      }
    }
    ApplyPathView(v, tabs[i]);
  }
  showActive();
}

void Window::showActive() {
  for (size_t i = 0; i < browsers.size(); ++i) {
    if (browsers[i]) browsers[i]->SetShown(static_cast<int64_t>(i) == active);
  }
}

void Window::LayoutViews(int32_t width, int32_t height) {
  for (size_t i = 0; i < browsers.size(); ++i) {
    if (!browsers[i]) continue;
    if (Status st = browsers[i]->SetRect(Rect{0, 0, width, height}); !st) {
      logf(fmt::format("SetRect вкладки {}: {}", i, st.error().Text()));
    }
  }
}

void Window::UpdateBrowserPath(TabView& view, const std::string& path) {
  std::optional<size_t> i = tabOf(view);
  if (!i) return;
  const bool is_active = static_cast<int64_t>(*i) == active;
  if (!SameFolder(tabs[*i], path)) {
    tabs[*i] = path;
    EmitLiveState();
    host_.Invalidate();
    ApplyPathView(view, path);
    if (is_active) {
      host_.ActiveFolderChanged();
      postApplyPathView();
      postFocusActive();
    }
  } else if (is_active) {
    ApplyPathView(view, path);
    postApplyPathView();
  }
}

void Window::CapturePathView(TabView& view) {
  std::optional<size_t> i = tabOf(view);
  if (!i) return;
  Result<ViewSetting> r = view.ReadView();
  if (!r) return;
  pathViews[ViewPathKey(opts.Root, tabs[*i])] = std::move(*r);
}

void Window::ApplyPathView(TabView& view, const std::string& path) {
  auto it = pathViews.find(ViewPathKey(opts.Root, path));
  if (it == pathViews.end()) return;
  if (Status st = view.ApplyView(it->second); !st) {
    logf(fmt::format("применить вид папки {}: {}", path, st.error().Text()));
  }
}

void Window::ShutdownBrowsers() {
  for (std::unique_ptr<TabView>& v : browsers) {
    if (!v) continue;
    if (Status st = v->SaveViewState(); !st) logf(fmt::format("сохранить вид: {}", st.error().Text()));
    v->Destroy();
    v.reset();
  }
}

// ---- Archive and preview ----

// The checks of the status-bar commands, in their order: the callback, a running job, a
// valid active tab.
bool Window::commandMayStart(bool connected, const std::string& unavailable) {
  if (!connected) {
    SetActionError(unavailable);
    return false;
  }
  if (archiving || restoring) {
    SetAction(texts().Busy);
    return false;
  }
  return validIndex(active, tabs.size());
}

void Window::StartArchive() {
  if (!commandMayStart(static_cast<bool>(opts.OnArchive), texts().ArchiveUnavailable)) return;
  archiving = true;
  archivePercent = 0;
  SetAction(texts().Archiving);
  std::string tab = tabs[static_cast<size_t>(active)];
  ArchiveSettings settings = archiveSettings;
  // The task keeps the table it started with: a change of language replaces the window's
  // meanwhile.
  archiveCancel = tasks_.Start(
      [this, tab = std::move(tab), settings, t = &texts()](const Context& c) { runArchive(c, tab, settings, *t); });
}

// On the task: reads only what never changes after start (the callbacks) and its own texts,
// and talks to the window through the queues and posts.
void Window::runArchive(const Context& ctx, const std::string& tab, const ArchiveSettings& settings,
                        const NativeStrings& t) {
  try {
    ArchiveProgressFunc progress = [this](const ArchiveProgress& p) { SetStatusUpdate(p.Text, p.Percent); };
    Result<std::string> r = opts.OnArchive(ctx, tab, settings, progress);
    if (!r) {
      (void)archiveErrCh.TrySend(t.ArchiveError + r.error().Text());
    } else {
      (void)archiveResultCh.TrySend(*r);
    }
  } catch (const std::exception& e) {
    logf(fmt::format("archive panic: {}\n{}", e.what(), stackText()));
    (void)archiveErrCh.TrySend(fillValue(t.ArchiveInternal, e.what()));
  } catch (...) {
    logf(fmt::format("archive panic: {}\n{}", "unknown exception", stackText()));
    (void)archiveErrCh.TrySend(fillValue(t.ArchiveInternal, "unknown exception"));
  }
  poster_.Post([this] { onArchiveDone(); });
}

void Window::onArchiveDone() {
  archiving = false;
  // Progress texts still queued are older than the outcome: they go first, so the summary
  // or the failure is what stays on the line.
  drainStatus();
  if (!closing) {
    if (std::optional<std::string> err = archiveErrCh.TryReceive()) {
      SetActionError(*err);
      host_.ShowMessage(*err);
    } else if (std::optional<std::string> done = archiveResultCh.TryReceive()) {
      SetAction(*done);
    }
  }
  if (closing) {
    FinishClose();
  } else {
    host_.Invalidate();
  }
}

void Window::StartExcluded() {
  if (!commandMayStart(static_cast<bool>(opts.OnExcluded), texts().ExcludedUnavailable)) return;
  std::string tab = tabs[static_cast<size_t>(active)];
  ArchiveSettings settings = archiveSettings;
  SetAction(texts().ExcludedScanning);
  (void)tasks_.Start([this, tab = std::move(tab), settings](const Context& c) {
    auto [tc, cancel] = WithTimeout(c, kPreviewTimeout);
    Result<std::string> r = opts.OnExcluded(tc, tab, settings);
    cancel();
    // The box and its texts belong to the window's thread; a window that is closing shows
    // none.
    poster_.Post([this, r = std::move(r)] {
      if (closing || finished) return;
      std::string message = r ? *r : texts().ExcludedError + r.error().Text();
      if (message.empty()) message = texts().ExcludedEmpty;
      ShowInfo(texts().ExcludedTitle, message + "\n\n" + texts().ExcludedCopyHint);
    });
  });
}

void Window::ShowInfo(const std::string& title, const std::string& message) {
  if (title.find('\0') != std::string::npos || message.find('\0') != std::string::npos) return;
  host_.ShowInfo(ToValidUTF8(title), ToValidUTF8(message));
}

// ---- The close protocol ----

void Window::RequestClose() {
  if (finished) return;
  if (!archiving && !restoring) {
    FinishClose();
    return;
  }
  if (closing) return;
  closing = true;
  if (archiveCancel) archiveCancel();
  if (restoreCancel) restoreCancel();
  SetStatusUpdate(std::string(kCancellingText), -1);
  host_.Hide();
}

void Window::FinishClose() {
  if (finished) return;
  // Every task stops now; they are awaited once the loop has ended.
  tasks_.CancelAll();
  if (restoreDlg) destroyRestoreDialog();
  EmitState();
  finished = true;
  ShutdownBrowsers();
  host_.Destroy();
}

// ---- State capture ----

std::optional<Rect> Window::workAreaOf(const Rect& r) { return host_.WorkAreaNear(r.left, r.top); }

Rect Window::BoundsForSave() {
  auto positive = [](const Rect& r) { return r.Width() > 0 && r.Height() > 0; };
  if (host_.IsMinimized() && positive(lastNormal)) return lastNormal;
  if (host_.IsMaximized()) {
    if (std::optional<Rect> normal = host_.NormalRect(); normal && positive(*normal)) {
      lastNormal = *normal;
      return *normal;
    }
    if (positive(lastNormal)) return lastNormal;
  }
  Rect r = host_.WindowRect();
  if (positive(r)) lastNormal = r;
  return r;
}

std::vector<ViewSetting> Window::CaptureViews() {
  std::vector<ViewSetting> out(tabs.size());
  for (size_t i = 0; i < tabs.size() && i < views.size(); ++i) out[i] = views[i];
  for (size_t i = 0; i < tabs.size() && i < browsers.size(); ++i) {
    if (!browsers[i]) continue;
    // A view that cannot be read keeps what was known of it.
    if (Result<ViewSetting> r = browsers[i]->ReadView(); r) out[i] = std::move(*r);
  }
  views = out;
  return out;
}

void Window::SaveViewStates() {
  for (size_t i = 0; i < browsers.size(); ++i) {
    if (!browsers[i]) continue;
    if (Status st = browsers[i]->SaveViewState(); !st) {
      logf(fmt::format("сохранить вид вкладки {}: {}", i, st.error().Text()));
    }
  }
}

State Window::buildState() {
  State s;
  s.Tabs = tabs;
  s.ActiveTab = active;
  s.Views = CaptureViews();
  s.PathViews = pathViews;
  return s;
}

// The state with the bounds to save, after the log line both emitters write.
State Window::captureState(std::string_view what, bool capture_active) {
  Rect bounds = BoundsForSave();
  Rect actual = host_.WindowRect();
  logf(fmt::format("{} actual={} saved={} work={} dpi={}", what, rectText(actual), rectText(bounds),
                   rectText(workAreaOf(actual).value_or(Rect{})), host_.DPI()));
  // The final state holds the active folder's view as it is now.
  if (TabView* v = activeView(); v != nullptr && capture_active) CapturePathView(*v);
  State s = buildState();
  s.Bounds = bounds;
  return s;
}

void Window::EmitLiveState() {
  if (!opts.OnStateChange || !started || finished) return;
  SaveViewStates();
  opts.OnStateChange(captureState("live state", false));
}

void Window::EmitState() {
  if (!opts.OnClose || !started || finished) return;
  opts.OnClose(captureState("close state", true));
}

// ---- Run ----

Status Run(const Context& ctx, Options opts, WindowHost& host, const std::function<void(Window&)>& attach) {
  if (opts.Tabs.empty()) return std::unexpected(Error("shellwindow: нет вкладок"));
  Window w(ctx, std::move(opts), host);
  if (attach) attach(w);
  w.Start();
  host.RunLoop();
  w.Finish();
  return Ok();
}

}  // namespace zandoric::shellwindow
