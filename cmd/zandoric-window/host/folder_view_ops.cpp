#include "cmd/zandoric-window/host/folder_view_ops.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/context.h"
#include "base/path.h"
#include "base/time.h"
#include "platform/dirfd.h"
#include "platform/stat.h"
#include "platform/sys.h"
#include "platform/trash.h"
#include "shellwindow/size_text.h"

namespace zandoric::window {
namespace {

// What to do with a source whose name is taken in the folder; the values are the
// question's response ids.
enum class Conflict { kReplace = 1, kSkip = 2, kKeepBoth = 3 };

// The text with its first "%s" replaced.
std::string fill(std::string text, const std::string& with) {
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, with);
  return text;
}

std::string fill(std::string text, const std::string& a, const std::string& b) {
  return fill(fill(std::move(text), a), b);
}

// A name for path in its UTF-8 form, for messages.
std::string shown(const std::string& path) {
  gchar* d = g_filename_display_name(path.c_str());
  std::string out = d;
  g_free(d);
  return out;
}

bool taken(const std::string& path) {
  struct stat st {};
  return platform::sys::Lstat(path, &st) == 0;
}

// The first free name of the form "name", "base (2).ext", "base (3).ext", ... in folder.
std::string freeName(const std::string& folder, const std::string& name) {
  std::string base = name, ext;
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = n == 1 ? name : fmt::format("{} ({}){}", base, n, ext);
    struct stat st {};
    if (platform::sys::Lstat(folder + "/" + candidate, &st) != 0 && errno == ENOENT) return candidate;
  }
  return {};
}

// The hidden name a copy is written under beside name until it is whole.
std::string partName(const std::string& folder, const std::string& name) {
  for (int n = 0; n < 10000; ++n) {
    std::string candidate = n == 0 ? fmt::format(".{}.part", name) : fmt::format(".{}.{}.part", name, n);
    if (!taken(folder + "/" + candidate)) return candidate;
  }
  return fmt::format(".{}.part", name);
}

// The file at path moved to the trash of its volume (a replaced one is never lost).
Status toTrash(const std::string& path) {
  auto t = platform::TrashFor(path, true);
  if (!t) return std::unexpected(t.error());
  auto parent = platform::OpenParentNoFollow(path);
  if (!parent) return std::unexpected(parent.error());
  return platform::MoveToTrash(Context::Background(), parent->get(), path, *t, Time::Now());
}

std::optional<std::string> filesystemID(GFile* f, GCancellable* cancel) {
  GFileInfo* info =
      g_file_query_info(f, G_FILE_ATTRIBUTE_ID_FILESYSTEM, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancel, nullptr);
  if (info == nullptr) return std::nullopt;
  const char* id = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_ID_FILESYSTEM);
  std::optional<std::string> out;
  if (id != nullptr) out = id;
  g_object_unref(info);
  return out;
}

// The bytes a copy of path writes (links and special files count nothing), never following
// a link.
uint64_t treeBytes(const std::string& path, GCancellable* cancel) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(path, ec);
  if (ec) return 0;
  if (std::filesystem::is_regular_file(st)) return std::filesystem::file_size(path, ec);
  if (!std::filesystem::is_directory(st)) return 0;
  uint64_t total = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (g_cancellable_is_cancelled(cancel)) break;
    std::error_code e2;
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) total += it->file_size(e2);
  }
  return total;
}

}  // namespace

struct FileOps::Job {
  enum Kind { kTransfer, kTrash, kDelete };
  Kind kind = kTransfer;
  std::string folder;
  std::vector<std::string> uris;   // a transfer's sources
  std::vector<std::string> names;  // the entries of folder a trash or delete takes
  TransferMode mode = TransferMode::kCopy;
  std::vector<Conflict> answers;  // one per source; keep both when missing
  std::string insideItself;       // the refusal of a folder pasted into itself, translated
  GCancellable* cancel = nullptr;
  gint64 started = 0;

  // Written by the thread.
  std::vector<std::string> errors;
  std::vector<std::string> gone;  // names of folder removed
  std::atomic<uint64_t> bytesDone{0};
  std::atomic<uint64_t> bytesTotal{0};
  std::atomic<size_t> itemsDone{0};
  uint64_t fileBase = 0;  // bytes done before the file being copied
  mutable std::mutex mu;
  std::string current;  // the source being worked on, for the progress line

  ~Job() {
    if (cancel != nullptr) g_object_unref(cancel);
  }

  void working(const std::string& path) {
    std::lock_guard lock(mu);
    current = path;
  }

  bool cancelled() const { return g_cancellable_is_cancelled(cancel); }

  static void onBytes(goffset now, goffset, gpointer data) {
    auto* j = static_cast<Job*>(data);
    j->bytesDone.store(j->fileBase + uint64_t(now), std::memory_order_relaxed);
    if (const auto& hook = FileOps::ChunkHookForTest()) hook(j->cancel);
  }

  // One file, link or special file copied to dst: written under a hidden name beside it,
  // renamed once whole; a failed or cancelled copy removes what it wrote.
  bool copyOne(GFile* src, GFile* dst, GError** err) {
    fileBase = bytesDone.load(std::memory_order_relaxed);
    return g_file_copy(src, dst, GFileCopyFlags(G_FILE_COPY_NOFOLLOW_SYMLINKS | G_FILE_COPY_ALL_METADATA), cancel,
                       onBytes, this, err);
  }

  // src (a folder with everything in it, or one file) copied to dst; dst's own folder is
  // already hidden when inner is set.
  bool copyTree(GFile* src, GFile* dst, GError** err) {
    GFileInfo* info =
        g_file_query_info(src, "standard::type,standard::size", G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancel, err);
    if (info == nullptr) return false;
    const bool dir = g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY;
    const bool regular = g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR;
    const uint64_t size = regular ? uint64_t(g_file_info_get_size(info)) : 0;
    g_object_unref(info);
    if (!dir) {
      const uint64_t before = bytesDone.load(std::memory_order_relaxed);
      bool ok = copyOne(src, dst, err);
      bytesDone.store(before + size, std::memory_order_relaxed);
      return ok;
    }
    if (!g_file_make_directory(dst, cancel, err)) return false;
    GFileEnumerator* en =
        g_file_enumerate_children(src, "standard::name", G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancel, err);
    if (en == nullptr) return false;
    bool ok = true;
    while (ok) {
      GFileInfo* child = g_file_enumerator_next_file(en, cancel, err);
      if (child == nullptr) {
        ok = err == nullptr || *err == nullptr;
        break;
      }
      GFile* from = g_file_get_child(src, g_file_info_get_name(child));
      GFile* to = g_file_get_child(dst, g_file_info_get_name(child));
      ok = copyTree(from, to, err);
      g_object_unref(from);
      g_object_unref(to);
      g_object_unref(child);
    }
    g_object_unref(en);
    return ok;
  }

  // src copied into folder as name: whole under a hidden name first, then renamed. Nothing
  // is left under either name when it fails or is cancelled.
  bool copyInto(GFile* src, const std::string& name, GError** err) {
    const std::string part = folder + "/" + partName(folder, name);
    GFile* tmp = g_file_new_for_path(part.c_str());
    GFile* dst = g_file_new_for_path((folder + "/" + name).c_str());
    bool ok = copyTree(src, tmp, err);
    if (ok && cancelled()) {
      // Whole, but the user said stop before it took its name.
      ok = false;
      g_set_error_literal(err, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
    }
    if (ok) {
      ok = g_file_move(tmp, dst, GFileCopyFlags(G_FILE_COPY_NOFOLLOW_SYMLINKS | G_FILE_COPY_NO_FALLBACK_FOR_MOVE),
                       nullptr, nullptr, nullptr, err);
    }
    if (!ok) (void)platform::RemoveAllNoFollow(part);
    g_object_unref(tmp);
    g_object_unref(dst);
    return ok;
  }

  // Whether source src goes by moving: the transfer's mode, and for a drop without a
  // modifier whether it stays on its volume.
  bool moves(GFile* src, const std::optional<std::string>& folderFs) const {
    switch (mode) {
      case TransferMode::kCopy: return false;
      case TransferMode::kMove: return true;
      case TransferMode::kByVolume: break;
    }
    auto id = filesystemID(src, cancel);
    return id && folderFs && *id == *folderFs;
  }

  void transfer() {
    GFile* into = g_file_new_for_path(folder.c_str());
    const std::optional<std::string> folderFs = filesystemID(into, cancel);
    g_object_unref(into);
    // What the copies will write, so the progress line can tell how far they are.
    std::vector<bool> moving(uris.size(), false);
    uint64_t total = 0;
    for (size_t i = 0; i < uris.size() && !cancelled(); ++i) {
      GFile* src = g_file_new_for_uri(uris[i].c_str());
      moving[i] = moves(src, folderFs);
      gchar* p = g_file_get_path(src);
      if (p != nullptr && !moving[i]) total += treeBytes(p, cancel);
      g_free(p);
      g_object_unref(src);
    }
    bytesTotal.store(total, std::memory_order_relaxed);

    for (size_t i = 0; i < uris.size() && !cancelled(); ++i) {
      const std::string& uri = uris[i];
      const Conflict answer = i < answers.size() ? answers[i] : Conflict::kKeepBoth;
      const bool move = moving[i];
      GFile* src = g_file_new_for_uri(uri.c_str());
      gchar* srcPath = g_file_get_path(src);
      gchar* base = g_file_get_basename(src);
      std::string named = srcPath != nullptr ? shown(srcPath) : uri;
      working(srcPath != nullptr ? srcPath : uri);
      GError* err = nullptr;
      bool ok = false;
      if (srcPath == nullptr || base == nullptr) {
        err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "not a local file");
      } else {
        std::string from = CleanPath(srcPath);
        std::string parent = CleanPath(std::filesystem::path(from).parent_path().string());
        if (folder == from || folder.starts_with(from == "/" ? from : from + "/")) {
          // Into itself the copy would never end.
          err = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "%s", insideItself.c_str());
        } else if (move && parent == folder) {
          ok = true;  // moved where it is: nothing to do
        } else if (answer == Conflict::kSkip && taken(folder + "/" + base)) {
          ok = true;
        } else {
          std::string name = base;
          if (answer == Conflict::kReplace) {
            if (taken(folder + "/" + name)) {
              if (auto st = toTrash(folder + "/" + name); !st) {
                err = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", st.error().Text().c_str());
              }
            }
          } else {
            name = freeName(folder, base);
          }
          GFile* dst = g_file_new_for_path((folder + "/" + name).c_str());
          if (err != nullptr) {
            // the replaced one could not go: nothing is written over it
          } else if (move) {
            ok = g_file_move(src, dst,
                             GFileCopyFlags(G_FILE_COPY_NOFOLLOW_SYMLINKS | G_FILE_COPY_NO_FALLBACK_FOR_MOVE |
                                            G_FILE_COPY_ALL_METADATA),
                             cancel, nullptr, nullptr, &err);
            if (!ok && (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
                        g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_RECURSE))) {
              // Another volume: copied, then the source removed.
              g_clear_error(&err);
              bytesTotal.fetch_add(treeBytes(srcPath, cancel), std::memory_order_relaxed);
              ok = copyInto(src, name, &err);
              if (ok) {
                if (auto st = platform::RemoveAllNoFollow(srcPath); !st) {
                  ok = false;
                  err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, st.error().Text().c_str());
                }
              }
            }
          } else {
            ok = copyInto(src, name, &err);
          }
          g_object_unref(dst);
        }
      }
      if (!ok && !cancelled()) errors.push_back(fmt::format("{}: {}", named, err != nullptr ? err->message : "?"));
      if (err != nullptr) g_error_free(err);
      g_free(srcPath);
      g_free(base);
      g_object_unref(src);
      itemsDone.fetch_add(1, std::memory_order_relaxed);
    }
  }

  void held() const {
    if (const auto& hook = FileOps::ChunkHookForTest()) hook(cancel);
  }

  // Trash or delete: one entry at a time, stopping at the first that fails. A delete
  // stops within a folder's tree too once cancelled; the folder it was in stays, with what
  // is left in it, and is not reported gone.
  void remove() {
    const auto between = [this]() -> Status {
      held();
      if (cancelled()) return std::unexpected(Error("cancelled"));
      return Ok();
    };
    for (const auto& name : names) {
      if (cancelled()) break;
      const std::string abs = CleanPath(folder + "/" + name);
      working(abs);
      Status st = kind == kTrash ? toTrash(abs) : platform::RemoveAllNoFollow(abs, between);
      if (!st && cancelled()) break;
      if (!st) {
        errors.push_back(fmt::format("{} {}: {}", kind == kTrash ? "trash" : "delete", abs, st.error().Text()));
        break;
      }
      gone.push_back(name);
      itemsDone.fetch_add(1, std::memory_order_relaxed);
      held();
    }
  }

  // The names of a trash or delete that are still there, for the cancelled line.
  std::string leftText() const {
    constexpr size_t kNamed = 10;
    std::string out;
    size_t n = 0;
    for (const auto& name : names) {
      if (std::find(gone.begin(), gone.end(), name) != gone.end()) continue;
      if (n++ == kNamed) {
        out += ", …";
        break;
      }
      if (!out.empty()) out += ", ";
      out += "“" + shown(name) + "”";
    }
    return out;
  }

  static void thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<Job*>(data);
    if (job->kind == kTransfer) {
      job->transfer();
    } else {
      job->remove();
    }
    g_task_return_boolean(task, TRUE);
  }

  size_t itemsTotal() const { return kind == kTransfer ? uris.size() : names.size(); }
};

std::function<void(GCancellable*)>& FileOps::ChunkHookForTest() {
  static std::function<void(GCancellable*)> hook;
  return hook;
}

void FileOps::HoldUntilCancelledForTest(GCancellable* cancel) {
  GPollFD fd;
  if (!g_cancellable_make_pollfd(cancel, &fd)) return;
  pollfd p{fd.fd, POLLIN, 0};
  (void)::poll(&p, 1, 60000);
  g_cancellable_release_fd(cancel);
}

FileOps::FileOps(FileOpsHost host)
    : host_(std::move(host)),
      strings_(&shellwindow::NativeStringsFor("ru")),
      alive_(std::make_shared<FileOps*>(this)) {}

FileOps::~FileOps() {
  *alive_ = nullptr;
  for (Job* j : jobs_) g_cancellable_cancel(j->cancel);
  jobs_.clear();
  if (ticker_ != 0) g_source_remove(ticker_);
}

void FileOps::CancelAll() {
  for (Job* j : jobs_) g_cancellable_cancel(j->cancel);
}

void FileOps::Transfer(std::vector<std::string> uris, std::string folder, TransferMode mode) {
  if (uris.empty() || folder.empty()) return;
  auto* job = new Job;
  job->kind = Job::kTransfer;
  job->uris = std::move(uris);
  job->folder = CleanPath(folder);
  job->mode = mode;
  job->answers.assign(job->uris.size(), Conflict::kKeepBoth);
  job->insideItself = strings_->PasteIntoItself;
  askConflict(job, 0, 0);
}

namespace {

FileOps::Job* removal(int kind, std::string folder, std::vector<std::string> names);

}  // namespace

void FileOps::Trash(std::string folder, std::vector<std::string> names) {
  if (Job* job = removal(Job::kTrash, std::move(folder), std::move(names))) run(job);
}

void FileOps::Delete(std::string folder, std::vector<std::string> names) {
  if (Job* job = removal(Job::kDelete, std::move(folder), std::move(names))) run(job);
}

namespace {

// A job that takes the entries named so out of folder, or none when there are none.
FileOps::Job* removal(int kind, std::string folder, std::vector<std::string> names) {
  if (names.empty() || folder.empty()) return nullptr;
  auto* job = new FileOps::Job;
  job->kind = FileOps::Job::Kind(kind);
  job->folder = std::move(folder);
  job->names = std::move(names);
  return job;
}

// The name source i would take in the folder, when it is taken there by something else.
std::optional<std::string> takenName(const std::string& folder, const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (path == nullptr) return std::nullopt;
  std::string from = CleanPath(path);
  g_free(path);
  std::string base = std::filesystem::path(from).filename().string();
  if (base.empty() || CleanPath(std::filesystem::path(from).parent_path().string()) == folder ||
      !taken(folder + "/" + base)) {
    return std::nullopt;
  }
  return base;
}

}  // namespace

// A transfer whose sources' names are taken in the folder asks first, one name at a time
// (replace, skip, keep both; "for all" answers the rest), then runs. forAll is an answer's
// id, 0 for none.
void FileOps::askConflict(Job* job, size_t from, int forAll) {
  for (size_t i = from; i < job->uris.size(); ++i) {
    auto name = takenName(job->folder, job->uris[i]);
    if (!name) continue;
    if (forAll != 0) {
      job->answers[i] = Conflict(forAll);
      continue;
    }
    const std::string text = fill(strings_->ConflictPrompt, shown(*name));
    GtkWidget* d = gtk_message_dialog_new(host_.toplevel ? host_.toplevel() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Zandoric");
    gtk_dialog_add_button(GTK_DIALOG(d), strings_->ConflictReplace.c_str(), int(Conflict::kReplace));
    gtk_dialog_add_button(GTK_DIALOG(d), strings_->ConflictSkip.c_str(), int(Conflict::kSkip));
    gtk_dialog_add_button(GTK_DIALOG(d), strings_->ConflictKeepBoth.c_str(), int(Conflict::kKeepBoth));
    gtk_dialog_set_default_response(GTK_DIALOG(d), int(Conflict::kKeepBoth));
    GtkWidget* all = gtk_check_button_new_with_label(strings_->ConflictForAll.c_str());
    gtk_widget_set_name(all, "zandoric-for-all");
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), all, FALSE, FALSE, 0);
    // The job belongs to the question until it is answered; closed unanswered, the
    // transfer does not happen.
    struct Ask {
      std::shared_ptr<FileOps*> ops;
      Job* job;
      size_t index;
      GtkWidget* all;
    };
    auto* ask = new Ask{alive_, job, i, all};
    g_object_set_data_full(G_OBJECT(d), "zandoric-ask", ask, [](gpointer p) {
      auto* a = static_cast<Ask*>(p);
      delete a->job;
      delete a;
    });
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dd, gint response, gpointer) {
                       auto* a = static_cast<Ask*>(g_object_get_data(G_OBJECT(dd), "zandoric-ask"));
                       FileOps* ops = *a->ops;
                       if (response < 1 || response > 3 || ops == nullptr) {
                         gtk_widget_destroy(GTK_WIDGET(dd));
                         return;
                       }
                       const bool toAll = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->all));
                       Job* held = std::exchange(a->job, nullptr);
                       const size_t index = a->index;
                       gtk_widget_destroy(GTK_WIDGET(dd));
                       held->answers[index] = Conflict(response);
                       ops->askConflict(held, index + 1, toAll ? response : 0);
                     }),
                     nullptr);
    if (host_.showDialog) host_.showDialog(d);
    return;
  }
  run(job);
}

void FileOps::run(Job* job) {
  job->cancel = g_cancellable_new();
  job->started = g_get_monotonic_time();
  jobs_.push_back(job);
  struct Back {
    std::shared_ptr<FileOps*> ops;
    Job* job;
  };
  auto* back = new Back{alive_, job};
  GTask* task = g_task_new(
      nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer data) {
        auto* b = static_cast<Back*>(data);
        if (FileOps* ops = *b->ops) ops->ended(b->job);
        delete b;
      },
      back);
  g_task_set_task_data(task, job, [](gpointer d) { delete static_cast<Job*>(d); });
  g_task_run_in_thread(task, Job::thread);
  g_object_unref(task);
  if (ticker_ == 0) {
    ticker_ = g_timeout_add(
        200,
        +[](gpointer data) {
          static_cast<FileOps*>(data)->tick();
          return gboolean(G_SOURCE_CONTINUE);
        },
        this);
  }
}

// On the window's thread once the job's thread has returned (the job is freed after this).
void FileOps::ended(Job* job) {
  jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
  for (const auto& name : job->gone) {
    if (host_.removed) host_.removed(job->folder, name);
  }
  const bool wasShown = !shown_.empty();
  if (jobs_.empty()) {
    if (ticker_ != 0) g_source_remove(ticker_);
    ticker_ = 0;
    shown_.clear();
  }
  const std::string left = job->kind == Job::kTransfer ? std::string() : job->leftText();
  if (job->cancelled() && !left.empty()) {
    if (host_.status) host_.status(fill(strings_->OpCancelledLeft, shown(job->folder), left), false);
  } else if (job->cancelled()) {
    std::string what;
    {
      std::lock_guard lock(job->mu);
      what = shown(job->current.empty() ? job->folder : job->current);
    }
    if (host_.status) host_.status(fill(strings_->OpCancelled, what), false);
  } else if (!job->errors.empty()) {
    for (const auto& e : job->errors) {
      if (host_.status) host_.status(e, true);
    }
  } else if (wasShown && jobs_.empty() && host_.status) {
    host_.status("", false);
  }
  if (!jobs_.empty()) tick();
}

std::string FileOps::progressText(const Job& job) const {
  std::string current;
  {
    std::lock_guard lock(job.mu);
    current = job.current;
  }
  const std::string what = "“" + shown(std::filesystem::path(current).filename().string()) + "”";
  std::string verb;
  switch (job.kind) {
    case Job::kTransfer:
      verb = fill(job.mode == TransferMode::kCopy ? strings_->OpCopying : strings_->OpMoving, what);
      break;
    case Job::kTrash: verb = fill(strings_->OpTrashing, what); break;
    case Job::kDelete: verb = fill(strings_->OpDeleting, what); break;
  }
  const uint64_t total = job.bytesTotal.load(std::memory_order_relaxed);
  std::string amount;
  if (total > 0) {
    amount = fill(strings_->OpProgressOf,
                  shellwindow::FileSizeText(job.bytesDone.load(std::memory_order_relaxed), *strings_),
                  shellwindow::FileSizeText(total, *strings_));
  } else {
    amount = fill(strings_->OpProgressOf, std::to_string(job.itemsDone.load(std::memory_order_relaxed)),
                  std::to_string(job.itemsTotal()));
  }
  return verb + " — " + amount + " · " + strings_->OpCancelHint;
}

// The progress line of the oldest operation that has run past the delay.
void FileOps::tick() {
  const gint64 now = g_get_monotonic_time();
  for (Job* j : jobs_) {
    if (now - j->started < gint64(kProgressDelayMs) * 1000) continue;
    std::string text = progressText(*j);
    if (text != shown_) {
      shown_ = std::move(text);
      if (host_.progress) {
        host_.progress(shown_);
      } else if (host_.status) {
        host_.status(shown_, false);
      }
    }
    return;
  }
}

}  // namespace zandoric::window
