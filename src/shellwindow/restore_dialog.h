#pragma once

// The restore dialog's logic: one of the project's successful runs chosen and restored into
// a folder the user picks, with progress, the missing-parts question, cancellation and the
// result. It runs on the window's thread; the restore task reaches it only through the
// queues of its RestoreChannels and posts that name the dialog's generation, so a post for
// a dialog that has gone (or for an earlier one) finds nothing to do.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "shellwindow/contract.h"
#include "shellwindow/native_strings.h"
#include "shellwindow/queue.h"
#include "shellwindow/restore_view.h"

namespace zandoric::shellwindow {

class Window;

// Shown when the dialog's window cannot be made, in every interface language.
inline constexpr std::string_view kRestoreDialogFailed = "Не удалось открыть окно распаковки";

// The outcome of one restore: the summary, or the error.
struct RestoreDialogResult {
  std::string text;
  std::optional<Error> err;
};

// What one restore task shares with its dialog. Held by both, so either may end first.
class RestoreChannels {
 public:
  BoundedQueue<RestoreProgress> progressCh{8};
  BoundedQueue<RestoreDialogResult> doneCh{1};

  // The task, before it posts the question: a fresh answer slot.
  void ExpectAnswer();
  // The window's thread: the user's answer; only the first one counts.
  void Answer(bool yes);
  // The task: the answer, or false once ctx ends first.
  bool WaitAnswer(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<bool> partialCh_;
};

// The row of a run: archive name and label joined by " · ", or whichever exists; as text.
std::string RestoreRowText(const ArchiveRunInfo& run);

class RestoreDialog final : public RestoreDialogEvents {
 public:
  RestoreDialog(Window& parent, uint64_t generation, double scale);
  ~RestoreDialog() override;
  RestoreDialog(const RestoreDialog&) = delete;
  RestoreDialog& operator=(const RestoreDialog&) = delete;

  // Makes the window through the host; false when it could not be made.
  bool Create();
  void Raise();
  // The window's texts changed language: the dialog shows its own texts in it again; a
  // restore under way keeps its progress lines until the next.
  void Retranslate();

  // The run list (setRuns): the runs, or none and the error.
  void SetRuns(std::vector<ArchiveRunInfo> list, std::optional<Error> err);

  // ---- From the view ----
  void OnSelectionChanged(int row) override;  // updateDetails
  void OnRestorePressed() override;           // start
  void OnCancelOrClose() override;            // cancelOrClose

  // ---- From the restore task's posts ----
  void DrainProgress();
  void AnswerPartial();
  void Finish();

  uint64_t Generation() const { return generation_; }
  RestoreDialogView* View() { return view_.get(); }

  // ---- The record ----
  std::vector<ArchiveRunInfo> runs;
  int selected = -1;
  bool busy = false;
  bool closeAfter = false;
  double scale = 1;
  CancelFunc cancel;

 private:
  // Shows the status line made from the window's texts, and keeps how it was made, so that
  // a change of language makes it again.
  void showStatus(std::function<std::string(const NativeStrings&)> make);
  // The details of the restore under way: the run and the target.
  std::string busyDetails(const NativeStrings& t) const;
  void updateDetails(int row);
  void begin(const std::string& target);
  void run(const Context& ctx, const std::shared_ptr<RestoreChannels>& ch, const std::string& tab,
           const std::string& target, const std::string& run_id);
  void close();

  Window& parent_;
  const uint64_t generation_;
  std::unique_ptr<RestoreDialogView> view_;
  std::shared_ptr<RestoreChannels> ch_;
  bool picking_ = false;
  std::function<std::string(const NativeStrings&)> status_;
  std::string target_;  // of the restore under way
};

}  // namespace zandoric::shellwindow
