#pragma once

// The folder view's file operations off the window's thread: copies and moves (paste and
// drag and drop), moves to the trash and deletes for good. Each runs on a GTask thread with
// its own GCancellable; what it has done so far is counted where the window's thread reads
// it, so an operation that takes longer than a second shows its progress in the status line
// and Escape in the view cancels it. What is copied is written under a short hidden name
// beside its final one, locked while it is written, and takes the final name only once it is
// whole; what a killed copy left so is swept from the folder later. Each operation opens the
// folder it works in once and does everything relative to it, and reads its sources relative
// to open folders without following a link.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shellwindow/native_strings.h"

namespace zandoric::window {

// What a transfer does with each source.
enum class TransferMode {
  kCopy,
  kMove,
  // A drop without a modifier: moved within its volume, copied to another one (as the
  // file managers do), decided per source by the file system id.
  kByVolume,
};

// What the operations need of the view that runs them; every call comes on the window's
// thread.
struct FileOpsHost {
  // The window the questions belong to.
  std::function<GtkWindow*()> toplevel;
  // Shows a question (the view keeps it as its dialog while it lives).
  std::function<void(GtkWidget*)> showDialog;
  // A text for the status line; error blinks. An empty text clears a progress line.
  std::function<void(const std::string& text, bool error)> status;
  // The progress line of an operation that runs past the delay, until the next status;
  // CancelAll cancels it. Without it the line goes to status.
  std::function<void(const std::string& text)> progress;
  // The entry named so in folder has gone (moved to the trash or deleted).
  std::function<void(const std::string& folder, const std::string& name)> removed;
};

class FileOps {
 public:
  explicit FileOps(FileOpsHost host);
  // Cancels what still runs; the threads end on their own and touch nothing of this.
  ~FileOps();
  FileOps(const FileOps&) = delete;
  FileOps& operator=(const FileOps&) = delete;

  void SetStrings(const shellwindow::NativeStrings* s) { strings_ = s; }

  // Copies or moves the files (URIs) into folder. A name taken there asks first (replace,
  // skip, keep both, for all); a replaced one goes to the trash once what replaces it is
  // whole, and a replace of what holds the source is refused; a folder is never put into
  // itself, whatever links lead there (compared by identity); links are copied as links,
  // special files passed over and named. Every failure names its file and the reason.
  void Transfer(std::vector<std::string> uris, std::string folder, TransferMode mode);
  // The entries named so in folder to the trash of their volume, or removed for good.
  void Trash(std::string folder, std::vector<std::string> names);
  void Delete(std::string folder, std::vector<std::string> names);
  // Removes, off the window's thread, what copies killed before their end left in folder
  // (those no live copy holds locked).
  static void Sweep(std::string folder);

  // An operation is running (asked questions not counted).
  bool Running() const { return !jobs_.empty(); }
  // Cancels every running operation; each reports what it left undone.
  void CancelAll();
  // The progress line shown now, empty when none.
  const std::string& ProgressText() const { return shown_; }

  // Tests only: called on an operation's thread after every piece of a file it copies,
  // after every entry a trash or delete has taken and before every entry a delete removes
  // inside a folder, with the operation's cancellable; set it before the operation starts
  // and clear it after.
  static std::function<void(GCancellable*)>& ChunkHookForTest();
  // A hook that holds until the operation is cancelled (at most a minute).
  static void HoldUntilCancelledForTest(GCancellable* cancel);

  // How long an operation runs before its progress shows.
  static constexpr int kProgressDelayMs = 1000;

  struct Job;

 private:
  void askConflict(Job* job, size_t from, int forAll);
  void run(Job* job);
  void ended(Job* job);
  void tick();
  std::string progressText(const Job& job) const;

  FileOpsHost host_;
  const shellwindow::NativeStrings* strings_;
  std::vector<Job*> jobs_;  // running, owned by their tasks
  guint ticker_ = 0;
  std::string shown_;
  // Cleared when this goes, so a task ending later touches nothing.
  std::shared_ptr<FileOps*> alive_;
};

}  // namespace zandoric::window
