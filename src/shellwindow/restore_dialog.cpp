/*
 * Drives the restore dialog from opening to result. One background task loads the run list; after
 * the user has chosen a run and a folder, another performs the restore. Both come back to the
 * window's thread by posts carrying the dialog's generation, which is compared with the open
 * dialog before its state is touched. During a restore the records themselves travel through
 * RestoreChannels, and a post only tells the dialog to look there. Closing while a restore runs is
 * a request: the task is cancelled, and Finish closes the dialog once the outcome has arrived.
 */
#include "shellwindow/restore_dialog.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "shellwindow/window.h"

namespace zandoric::shellwindow {

// The run list's outcome as the loader hands it over.
struct RunsResult {
  // Stays empty when err is set.
  std::vector<ArchiveRunInfo> runs;
  std::optional<Error> err;
};

namespace {

constexpr std::chrono::seconds kRunsTimeout{5};

// Rounds toward zero, so 14 at scale 1.25 gives 17, not 17.5.
int32_t scaled(double k, double scale) { return static_cast<int32_t>(k * scale); }

std::string shown(std::string_view text) { return ToValidUTF8(text); }

// Compared as signed numbers, so an active index of -1 is refused instead of turning into a huge
// size_t.
bool validIndexOf(int64_t i, size_t n) { return i >= 0 && i < static_cast<int64_t>(n); }

// Replaces the first "%d" alone; a text without one comes back unchanged.
std::string withCount(const std::string& format, size_t n) {
  std::string out = format;
  if (size_t at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(n));
  return out;
}

}  // namespace

// ---- Geometry ----

RestoreLayout ComputeRestoreLayout(int32_t W, int32_t H, double scale) {
  const int32_t pad = scaled(14, scale);
  const int32_t gap = scaled(6, scale);
  const int32_t small = scaled(8, scale);
  const int32_t header = scaled(20, scale);
  const int32_t details = scaled(102, scale);
  const int32_t progress = scaled(16, scale);
  const int32_t status = scaled(34, scale);
  const int32_t bh = scaled(30, scale);
  const int32_t bw = scaled(142, scale);
  // Placed from the bottom edge upwards. At H = 500 and scale 1 the button row starts at 500 - 14
  // - 30 = 456 and the progress bar at 456 - 34 - 6 - 16 - 4 = 396.
  const int32_t rowTop = H - pad - bh;
  const int32_t progressTop = rowTop - status - gap - progress - scaled(4, scale);
  // The list gets the height the other controls leave: 396 - 102 - 8 - 14 - 20 - 6 - 8 = 238 at H
  // = 500. At H = 300 only 38 would remain, so the floor of 80 applies.
  const int32_t listH = std::max(progressTop - details - small - pad - header - gap - small, scaled(80, scale));
  const int32_t cw = W - 2 * pad;
  auto at = [](int32_t x, int32_t y, int32_t w, int32_t h) { return Rect{x, y, x + w, y + h}; };
  RestoreLayout l;
  l.header = at(pad, pad, cw, header);
  l.list = at(pad, pad + header + gap, cw, listH);
  l.details = at(pad, progressTop - details - small, cw, details);
  l.progress = at(pad, progressTop, cw, progress);
  l.status = at(pad, rowTop - status - gap, cw, status);
  l.close = at(W - pad - bw, rowTop, bw, bh);
  l.restore = at(W - pad - 2 * bw - gap, rowTop, bw, bh);
  return l;
}

// The result may reach beyond the screen when the parent is small or near an edge;
// RestoreDialogBounds does the clamping.
Rect RestoreDialogCentred(const Rect& parent, double scale) {
  const int32_t w = scaled(720, scale);
  const int32_t h = scaled(500, scale);
  const int32_t x = parent.left + (parent.Width() - w) / 2;
  const int32_t y = parent.top + (parent.Height() - h) / 2;
  return Rect{x, y, x + w, y + h};
}

Rect RestoreDialogBounds(const Rect& parent, double scale, const std::optional<Rect>& work) {
  Rect r = RestoreDialogCentred(parent, scale);
  if (!work || work->Width() <= 0 || work->Height() <= 0) return r;
  const int32_t margin = scaled(20, scale);
  // At scale 2 in a 1024 by 768 work area, the wanted 1440 by 1000 shrinks to 984 by 728, the area
  // less the margin of 40. The lower bound of 1 keeps the size positive when the area is narrower
  // than the margin.
  const int32_t w = std::max(1, std::min(r.Width(), work->Width() - margin));
  const int32_t h = std::max(1, std::min(r.Height(), work->Height() - margin));
  // With a work area known, the dialog is centred in it and no longer over the parent.
  const int32_t x = work->left + (work->Width() - w) / 2;
  const int32_t y = work->top + (work->Height() - h) / 2;
  return Rect{x, y, x + w, y + h};
}

// ---- The answer slot ----

void RestoreChannels::ExpectAnswer() {
  // Must happen before the question is posted: a reset after that could erase a quick answer and
  // leave WaitAnswer blocked until cancellation.
  std::lock_guard lock(mu_);
  partialCh_.reset();
}

void RestoreChannels::Answer(bool yes) {
  {
    std::lock_guard lock(mu_);
    if (partialCh_) return;
    partialCh_ = yes;
  }
  cv_.notify_all();
}

bool RestoreChannels::WaitAnswer(const Context& ctx) {
  // Notified under the lock, so a cancellation between the check and the wait is not lost.
  auto unregister = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return partialCh_.has_value() || ctx.Done(); });
  // Cancellation outranks the answer: a yes that arrives together with it still counts as no.
  const bool yes = partialCh_.value_or(false) && !ctx.Done();
  // The cancel callback takes mu_, so the lock is released first; an unregister that waited for a
  // running callback would otherwise deadlock. Unregistering before the return matters too,
  // because the callback captures this.
  lock.unlock();
  unregister();
  return yes;
}

std::string RestoreRowText(const ArchiveRunInfo& run) {
  if (!run.Archive.empty() && !run.Label.empty()) return shown(run.Archive + " · " + run.Label);
  if (!run.Archive.empty()) return shown(run.Archive);
  return shown(run.Label);
}

// ---- The window's side ----

void Window::ShowRestoreDialog() {
  // Nothing but the atomic flag is read here; the window's other state is left to the posted call.
  if (!hasHandle_.load(std::memory_order_acquire)) return;
  poster_.Post([this] { showRestoreDialogNow(); });
}

void Window::showRestoreDialogNow() {
  if (finished) return;
  // Tested before the busy flags: a second request while this dialog's own list is loading must
  // raise it, not report another operation.
  if (restoreDlg) {
    restoreDlg->Raise();
    return;
  }
  if (!opts.OnArchiveRuns || !opts.OnRestore) {
    SetActionError(texts().RestoreUnavailable);
    return;
  }
  if (archiving || restoring || loadingRuns) {
    SetAction(texts().Busy);
    return;
  }
  if (!validIndexOf(active, tabs.size())) return;
  // The counter advances even if Create then fails, so no two dialogs of a window share a
  // generation. The scale is relative to 96 DPI: 144 gives 1.5.
  auto dlg = std::make_unique<RestoreDialog>(*this, ++restoreGen_, host_.DPI() / 96.0);
  if (!dlg->Create()) {
    SetActionError(std::string(kRestoreDialogFailed));
    return;
  }
  // From here on destroyRestoreDialog has to undo the state: it enables input again and clears
  // loadingRuns. The failure paths above return before either has changed.
  restoreDlg = std::move(dlg);
  host_.SetInputEnabled(false);
  loadingRuns = true;
  SetAction(texts().DialogLoading);
  // The generation and the tab are copied on the window's thread, so the task reads neither
  // restoreDlg nor tabs, and a later change of the active tab does not alter which list is loaded.
  const uint64_t generation = restoreDlg->Generation();
  (void)tasks_.Start([this, generation, tab = tabs[static_cast<size_t>(active)]](const Context& c) {
    loadRestoreRuns(c, generation, tab);
  });
}

// On the task. The result travels with its post, named by the dialog it was loaded for,
// so a list that arrives after its dialog closed (or after a newer dialog opened) is told
// apart from the newer dialog's own.
void Window::loadRestoreRuns(const Context& ctx, uint64_t generation, const std::string& tab) {
  // The limit acts through tc alone: nothing here interrupts a callback that does not watch its
  // context.
  auto [tc, cancel] = WithTimeout(ctx, kRunsTimeout);
  RunsResult r;
  // Exceptions become an error in the result, so the post below still goes out and the dialog does
  // not stay in its loading state.
  try {
    Result<std::vector<ArchiveRunInfo>> got = opts.OnArchiveRuns(tc, tab);
    if (got) {
      r.runs = std::move(*got);
    } else {
      r.err = got.error();
    }
  } catch (const std::exception& e) {
    r.err = Error(e.what());
  } catch (...) {
    r.err = Error("unknown exception");
  }
  cancel();
  poster_.Post([this, generation, r = std::move(r)]() mutable { finishRestoreRuns(generation, std::move(r)); });
}

void Window::finishRestoreRuns(uint64_t generation, RunsResult r) {
  // If dialog 1 closed and dialog 2 is open, the result for 1 fails this test and loadingRuns
  // stays true until the result for 2 arrives.
  if (restoreDlg && restoreDlg->Generation() == generation) {
    loadingRuns = false;
    restoreDlg->SetRuns(std::move(r.runs), std::move(r.err));
    return;
  }
  // The dialog it was meant for has closed; a newer one waits for its own list.
  if (!restoreDlg) SetAction(texts().DialogClosed);
}

void Window::destroyRestoreDialog() {
  // restoreDlg is emptied before the destructor runs, so code that looks for the dialog meanwhile
  // finds none.
  std::unique_ptr<RestoreDialog> dlg = std::move(restoreDlg);
  dlg.reset();
  loadingRuns = false;
  // Only the loading text is replaced; a restore's result in the action line outlives the dialog.
  if (lastAction == texts().DialogLoading) SetAction(texts().DialogClosed);
  restoring = false;
  restoreCancel = nullptr;
  if (!finished) host_.SetInputEnabled(true);
}

// ---- The dialog ----

RestoreDialog::RestoreDialog(Window& parent, uint64_t generation, double s)
    : scale(s > 0 ? s : 1), parent_(parent), generation_(generation) {}

RestoreDialog::~RestoreDialog() {
  // Asks a restore still under way to stop. The view was given this object as its event receiver,
  // so it is released next, while the other members still exist.
  if (cancel) cancel();
  view_.reset();
}

bool RestoreDialog::Create() {
  const NativeStrings& t = parent_.texts();
  RestoreDialogSpec spec;
  const Rect parentRect = parent_.host_.WindowRect();
  // The unclamped position serves to choose the work area; the layout is then computed from the
  // clamped size, which may be below 720 by 500.
  const Rect centred = RestoreDialogCentred(parentRect, scale);
  spec.bounds = RestoreDialogBounds(parentRect, scale, parent_.host_.WorkAreaNear(centred.left, centred.top));
  spec.layout = ComputeRestoreLayout(spec.bounds.Width(), spec.bounds.Height(), scale);
  spec.title = t.DialogTitle;
  spec.prompt = t.DialogPrompt;
  spec.closeText = t.DialogClose;
  spec.restoreText = t.DialogRestore;
  spec.status = t.DialogLoading;
  // The same text as spec.status, kept as a function so that Retranslate can make it again before
  // the list has arrived.
  status_ = [](const NativeStrings& l) { return l.DialogLoading; };
  view_ = parent_.host_.CreateRestoreDialog(spec, *this);
  if (!view_) return false;
  view_->EnableRestore(false);
  view_->SetProgress(0);
  view_->Raise();
  return true;
}

void RestoreDialog::Raise() {
  if (view_) view_->Raise();
}

void RestoreDialog::Retranslate() {
  if (!view_) return;
  const NativeStrings& t = parent_.texts();
  view_->SetFixedTexts(t.DialogTitle, t.DialogPrompt, t.DialogRestore);
  view_->SetCloseText(busy ? t.DialogCancel : t.DialogClose);
  if (status_) view_->SetStatus(status_(t));
  // During a restore updateDetails must not be used: it would enable the Restore button again.
  if (!busy) {
    updateDetails(selected);
  } else if (selected >= 0 && selected < static_cast<int>(runs.size())) {
    view_->SetDetails(busyDetails(t));
  }
}

void RestoreDialog::showStatus(std::function<std::string(const NativeStrings&)> make) {
  status_ = std::move(make);
  view_->SetStatus(status_(parent_.texts()));
}

// Needs a valid selected; begin and Retranslate check it before they call.
std::string RestoreDialog::busyDetails(const NativeStrings& t) const {
  const ArchiveRunInfo& r = runs[static_cast<size_t>(selected)];
  return shown(t.DialogArchive + " " + (r.Archive.empty() ? r.Label : r.Archive) + "\n" + t.DialogTarget + ": " +
               target_);
}

void RestoreDialog::SetRuns(std::vector<ArchiveRunInfo> list, std::optional<Error> err) {
  parent_.loadingRuns = false;
  view_->SetRows({});
  runs = std::move(list);
  selected = -1;
  parent_.logf(fmt::format("restore runs loaded count={} error={}", err ? 0 : runs.size(), err ? err->Text() : ""));
  if (err) {
    runs.clear();
    // The error is captured by value because the function is kept in status_ and called again when
    // the language changes, long after err has gone.
    showStatus([e = *err](const NativeStrings& l) { return shown(l.RestoreLoadError + e.Text()); });
    view_->EnableRestore(false);
    return;
  }
  if (runs.empty()) {
    showStatus([](const NativeStrings& l) { return l.DialogNoArchives; });
    view_->EnableRestore(false);
    return;
  }
  std::vector<std::string> rows;
  rows.reserve(runs.size());
  for (const ArchiveRunInfo& r : runs) rows.push_back(RestoreRowText(r));
  view_->SetRows(rows);
  view_->SelectRow(0);
  // Called directly, so the details and the Restore button do not depend on the view reporting its
  // own selection.
  updateDetails(0);
  showStatus([n = runs.size()](const NativeStrings& l) { return withCount(l.DialogAvailable, n); });
}

void RestoreDialog::OnSelectionChanged(int row) {
  // selected is frozen during a restore, since Retranslate uses it to name the run being restored.
  if (busy) return;
  updateDetails(row);
}

void RestoreDialog::updateDetails(int row) {
  const NativeStrings& t = parent_.texts();
  // Row -1 means no selection; it empties the details and disables Restore.
  if (row < 0 || row >= static_cast<int>(runs.size())) {
    selected = -1;
    view_->SetDetails("");
    view_->EnableRestore(false);
    return;
  }
  selected = row;
  const ArchiveRunInfo& r = runs[static_cast<size_t>(row)];
  std::string text = t.DialogArchive + " " + (r.Archive.empty() ? r.Label : r.Archive);
  if (!r.Label.empty()) text += "\n" + r.Label;
  if (!r.Note.empty()) text += "\n" + t.DialogNote + " " + r.Note;
  text += "\n" + t.DialogRun + " " + r.RunID;
  view_->SetDetails(shown(text));
  view_->EnableRestore(true);
}

void RestoreDialog::OnRestorePressed() {
  // picking_ keeps a second press from opening another picker while the first is unanswered.
  if (busy || picking_ || selected < 0 || selected >= static_cast<int>(runs.size()) || parent_.tabs.empty()) {
    return;
  }
  picking_ = true;
  // The picker may answer after the dialog has closed, so its callback captures the window and the
  // generation and looks the dialog up again.
  Window* w = &parent_;
  const uint64_t generation = generation_;
  parent_.host_.PickFolder(parent_.texts().DialogChooseTarget, "", [w, generation](std::optional<std::string> folder) {
    RestoreDialog* d = w->restoreDlg.get();
    if (d == nullptr || d->generation_ != generation) return;
    d->picking_ = false;
    // Cancelling the picker leaves the dialog as it was.
    if (folder && !folder->empty()) d->begin(*folder);
  });
}

void RestoreDialog::begin(const std::string& target) {
  // Checked anew, because the window may have started closing or the selection may have changed
  // while the picker was open.
  if (busy || selected < 0 || selected >= static_cast<int>(runs.size()) || parent_.finished || parent_.closing) {
    return;
  }
  if (!validIndexOf(parent_.active, parent_.tabs.size())) return;
  const NativeStrings& t = parent_.texts();
  const ArchiveRunInfo& r = runs[static_cast<size_t>(selected)];
  busy = true;
  closeAfter = false;
  target_ = target;
  view_->EnableList(false);
  view_->EnableRestore(false);
  view_->SetCloseText(t.DialogCancel);
  showStatus([](const NativeStrings& l) { return l.DialogRestoring; });
  view_->SetDetails(busyDetails(t));
  view_->SetProgress(0);
  parent_.restoring = true;
  parent_.logf(fmt::format("restore start run={} target={}", r.RunID, target));
  // New channels for each restore, so records left from an earlier one cannot appear as progress
  // or outcome of this one.
  ch_ = std::make_shared<RestoreChannels>();
  std::string tab = parent_.tabs[static_cast<size_t>(parent_.active)];
  cancel = parent_.tasks_.Start(
      [this, ch = ch_, tab = std::move(tab), target, id = r.RunID](const Context& c) { run(c, ch, tab, target, id); });
  parent_.restoreCancel = cancel;
}

// On the task: it reads only what never changes (the callbacks) and its own channels; it
// reaches the dialog only by posts carrying the generation.
void RestoreDialog::run(const Context& ctx, const std::shared_ptr<RestoreChannels>& ch, const std::string& tab,
                        const std::string& target, const std::string& run_id) {
  Window* w = &parent_;
  const uint64_t generation = generation_;
  // Carries the window and the generation instead of a dialog pointer; the lookup happens when the
  // post runs.
  auto onDialog = [w, generation](void (RestoreDialog::*f)()) {
    w->poster_.Post([w, generation, f] {
      RestoreDialog* d = w->restoreDlg.get();
      if (d != nullptr && d->generation_ == generation) (d->*f)();
    });
  };
  RestoreProgressFunc progress = [ch, onDialog](const RestoreProgress& p) {
    // With eight records waiting the next is dropped without a post; the posts already sent will
    // drain the queue.
    if (ch->progressCh.TrySend(p)) onDialog(&RestoreDialog::DrainProgress);
  };
  RestoreDialogResult out;
  // Errors and exceptions both become a result, so each restore reaches the doneCh send and the
  // Finish post.
  auto call = [&](bool allow_partial) {
    try {
      Result<std::string> r = w->opts.OnRestore(ctx, tab, target, progress, allow_partial, run_id);
      if (r) return RestoreDialogResult{*r, std::nullopt};
      return RestoreDialogResult{"", r.error()};
    } catch (const std::exception& e) {
      return RestoreDialogResult{"", Error(e.what())};
    } catch (...) {
      return RestoreDialogResult{"", Error("unknown exception")};
    }
  };
  out = call(false);
  if (out.err && IsError(*out.err, kErrPartialRestore) && !ctx.Done()) {
    ch->ExpectAnswer();
    onDialog(&RestoreDialog::AnswerPartial);
    // After a no or a cancellation, out keeps the missing-parts error of the first call, and
    // Finish shows that.
    if (ch->WaitAnswer(ctx)) out = call(true);
  }
  (void)ch->doneCh.TrySend(std::move(out));
  // Posted after the result was queued, so Finish finds it there.
  onDialog(&RestoreDialog::Finish);
}

void RestoreDialog::DrainProgress() {
  if (!ch_) return;
  // One post may take several records; the posts sent for the others then find the queue empty.
  while (std::optional<RestoreProgress> p = ch_->progressCh.TryReceive()) {
    showStatus([text = shown(p->Text)](const NativeStrings&) { return text; });
    view_->SetProgress(std::clamp(p->Percent, 0, 100));
  }
}

void RestoreDialog::AnswerPartial() {
  if (!ch_) return;
  parent_.logf("restore asks for missing parts");
  // The callback holds the channels and not the dialog, so a late answer merely fills a slot that
  // no task waits on. The window must still exist, for the log.
  view_->AskPartial(parent_.texts().PartialPrompt, [w = &parent_, ch = ch_](bool yes) {
    w->logf(fmt::format("restore missing parts answer={}", yes ? "yes" : "no"));
    ch->Answer(yes);
  });
}

void RestoreDialog::Finish() {
  const NativeStrings& t = parent_.texts();
  RestoreDialogResult r;
  if (ch_) {
    // Progress still queued is older than the outcome.
    DrainProgress();
    r = ch_->doneCh.TryReceive().value_or(RestoreDialogResult{});
  }
  busy = false;
  parent_.restoring = false;
  parent_.restoreCancel = nullptr;
  // A closing window was waiting for this task. The view is left untouched, and the close is
  // posted again now that restoring is false.
  if (parent_.closing) {
    parent_.PostClose();
    return;
  }
  view_->EnableList(true);
  view_->EnableRestore(selected >= 0);
  view_->SetCloseText(t.DialogClose);
  // This copy is for the window's action line and the log; the status line gets a function
  // instead, so its error prefix can follow the language.
  const std::string text = shown(r.err ? t.DialogError + r.err->Text() : r.text);
  showStatus(
      [err = r.err, done = r.text](const NativeStrings& l) { return shown(err ? l.DialogError + err->Text() : done); });
  view_->SetProgress(r.err ? 0 : 100);
  parent_.SetAction(text);
  parent_.logf(fmt::format("restore done error={} status={}", r.err.has_value(), text));
  // Must stay last: close() destroys this object.
  if (closeAfter) close();
}

void RestoreDialog::OnCancelOrClose() {
  if (!busy) {
    close();
    return;
  }
  // The dialog stays open with the cancelling text until the task's Finish post arrives and reads
  // this flag.
  closeAfter = true;
  showStatus([](const NativeStrings& l) { return l.RestoreCancelling; });
  if (cancel) cancel();
}

// Destroys this record: nothing of it may be touched after the call.
void RestoreDialog::close() {
  if (cancel) cancel();
  parent_.destroyRestoreDialog();
}

}  // namespace zandoric::shellwindow
