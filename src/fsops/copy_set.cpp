#include "fsops/copy_set.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/build.h"
#include "fsops/internal/copy_set.h"
#include "fsops/internal/file_hash.h"
#include "fsops/internal/manifest_write.h"
#include "fsops/internal/name_safety.h"
#include "fsops/internal/names.h"
#include "fsops/internal/set_member.h"
#include "fsops/internal/sha256.h"
#include "fsops/internal/sweep.h"
#include "platform/dirfd.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/regular_file.h"
#include "platform/stat.h"

namespace zandoric::fsops {

namespace fs = std::filesystem;

Json ArchiveSetFileToJson(const ArchiveSetFile& f) {
  Json j = Json::object();
  j["name"] = f.name;
  j["size_bytes"] = f.size_bytes;
  return j;
}

Status readArchiveJSON(const fs::path& path, Manifest& out) {
  Z_ASSIGN_OR_RETURN(std::string text, readSetDocument(path));
  auto m = ParseManifest(text);
  if (!m) return std::unexpected(Wrap("invalid JSON: ", m.error()));
  out = std::move(*m);
  return Ok();
}

Status readArchiveJSON(const fs::path& path, PartSet& out) {
  Z_ASSIGN_OR_RETURN(std::string text, readSetDocument(path));
  auto s = ParsePartSet(text);
  if (!s) return std::unexpected(Wrap("invalid JSON: ", s.error()));
  out = std::move(*s);
  return Ok();
}

namespace {

// Only a regular file is a member of a set: a link would copy whatever it points to, a FIFO
// hangs the copy, a device never ends.
Status statReadable(const fs::path& p) {
  Z_ASSIGN_OR_RETURN(struct stat st, statSetMember(p));
  (void)st;
  return Ok();
}

// The note of a set, when it is named, usable and there. It is copied as a stream, whatever
// its size.
Status addNote(const fs::path& folder, const std::string& noteFile, copyItems& out) {
  if (noteFile.empty()) return Ok();
  auto name = safeArchiveName(noteFile);
  if (!name) return Ok();
  fs::path p = folder / *name;
  auto st = statSetMember(p);
  if (!st) {
    if (IsError(st.error(), platform::kErrNotExist)) {
      out.warnings.push_back("примечание не найдено: " + *name);
      return Ok();
    }
    return std::unexpected(st.error());
  }
  out.items.push_back({p, *name, "", 0});
  return Ok();
}

Result<copyItems> singleCopyItems(const fs::path& manifest) {
  Manifest m;
  Z_RETURN_IF_ERROR(readArchiveJSON(manifest, m));
  if (m.schema != kManifestSchema) return std::unexpected(Errorf("copy: неизвестная схема {}", Quote(m.schema)));
  Z_ASSIGN_OR_RETURN(std::string name, safeArchiveName(m.archive));
  fs::path folder = manifest.parent_path();
  Z_RETURN_IF_ERROR(statReadable(folder / name));
  copyItems out;
  out.items.push_back({folder / name, name, m.sha256, m.size_bytes});
  out.items.push_back({manifest, manifest.filename().string(), "", 0});
  Z_RETURN_IF_ERROR(addNote(folder, m.note_file, out));
  return out;
}

Result<copyItems> partsCopyItems(const fs::path& list) {
  PartSet s;
  Z_RETURN_IF_ERROR(readArchiveJSON(list, s));
  if (s.schema != kPartSetSchema) return std::unexpected(Errorf("copy: неизвестная схема {}", Quote(s.schema)));
  if (s.parts.empty()) return std::unexpected(Error("copy: список частей пуст"));
  fs::path folder = list.parent_path();
  copyItems out;
  for (const auto& p : s.parts) {
    Z_ASSIGN_OR_RETURN(std::string name, safeArchiveName(p.name));
    Z_RETURN_IF_ERROR(statReadable(folder / name));
    out.items.push_back({folder / name, name, p.sha256, p.size_bytes});
  }
  out.items.push_back({list, list.filename().string(), "", 0});
  Z_RETURN_IF_ERROR(addNote(folder, s.note_file, out));
  return out;
}

// The bytes the set will copy. A manifest written elsewhere may declare any sizes: a sum
// that would overflow refuses the set before anything is written.
Result<int64_t> copyTotalBytes(const std::vector<copyItem>& items) {
  int64_t total = 0;
  for (const auto& it : items) {
    int64_t add = 0;
    if (it.expectedSize >= 1) {
      add = it.expectedSize;
    } else if (auto st = platform::Stat(it.src)) {
      add = static_cast<int64_t>(st->size);
    }
    if (add < 0 || __builtin_add_overflow(total, add, &total)) {
      return std::unexpected(Error("copy: размер набора слишком велик"));
    }
  }
  return total;
}

Status verifyCopied(int64_t copied, std::string_view digest, int64_t expectedSize, std::string_view expectedSHA) {
  if (expectedSize > 0 && copied != expectedSize) {
    return std::unexpected(Errorf("размер {}, ожидался {}", copied, expectedSize));
  }
  if (!expectedSHA.empty() && !sameDigest(digest, expectedSHA)) {
    return std::unexpected(Error("SHA-256 не совпадает"));
  }
  return Ok();
}

struct Copied {
  int64_t bytes = 0;
  std::string sha256;
};

// Hashes the chunks of one file on a thread of its own, in order, while the caller goes on
// reading and writing: SHA-256 is the slowest step of a copy and cannot be split.
class ChunkHasher {
 public:
  static constexpr size_t kBuffers = 4;
  static constexpr size_t kChunk = 1 << 20;

  ChunkHasher() {
    auto sha = Sha256::New();
    if (!sha) return;
    sha_.emplace(std::move(*sha));
    for (auto& b : bufs_) b.resize(kChunk);
    th_ = std::jthread([this] { run(); });
  }
  ~ChunkHasher() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    if (th_.joinable()) th_.join();
  }
  bool ok() const { return sha_.has_value(); }

  // A buffer nobody is hashing any more.
  std::vector<unsigned char>& acquire() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return queued_ - hashed_ < kBuffers; });
    return bufs_[queued_ % kBuffers];
  }
  // Hands the buffer last acquired over with n bytes in it.
  void submit(size_t n) {
    {
      std::lock_guard lk(mu_);
      sizes_[queued_ % kBuffers] = n;
      ++queued_;
    }
    cv_.notify_all();
  }
  std::string finish() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    th_.join();
    return sha_->HexDigest();
  }

 private:
  void run() {
    for (;;) {
      size_t i, n;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return hashed_ < queued_ || closed_; });
        if (hashed_ == queued_) return;
        i = hashed_ % kBuffers;
        n = sizes_[i];
      }
      sha_->Update(bufs_[i].data(), n);
      {
        std::lock_guard lk(mu_);
        ++hashed_;
      }
      cv_.notify_all();
    }
  }

  std::optional<Sha256> sha_;
  std::array<std::vector<unsigned char>, kBuffers> bufs_;
  std::array<size_t, kBuffers> sizes_{};
  size_t queued_ = 0, hashed_ = 0;
  bool closed_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::jthread th_;
};

// Copies in to out, hashing the bytes as they pass from the one to the other. Writeback of
// each chunk is started at once, so the flush before the commit finds little left to do.
// At most limit bytes are taken (one more is read to see whether the source holds more).
Result<Copied> copyAndHash(const Context& ctx, int in, const fs::path& inPath, int out, const fs::path& outPath,
                           const std::function<void(int64_t)>& onChunk, int64_t limit) {
  ChunkHasher h;
  if (!h.ok()) return std::unexpected(Error("sha256: init failed"));
  Copied c;
  for (;;) {
    if (auto e = ctx.Err()) return std::unexpected(*e);
    auto& buf = h.acquire();
    size_t want = buf.size();
    if (limit - c.bytes < static_cast<int64_t>(want)) want = static_cast<size_t>(limit - c.bytes) + 1;
    // Positional reads of a regular file: the same bytes a stream read would give.
    Z_ASSIGN_OR_RETURN(size_t got, platform::PreadFull(in, buf.data(), want, static_cast<uint64_t>(c.bytes), inPath));
    const int64_t n = static_cast<int64_t>(got);
    if (n == 0) break;
    if (n > limit - c.bytes) {
      // More than the set records, or than the file held when it was opened: a file that
      // grows while it is copied (a device, a log) is not a member to trust.
      return std::unexpected(Errorf("файл изменился во время копирования: больше {} байт", limit));
    }
    Z_RETURN_IF_ERROR(platform::WriteAll(out, buf.data(), static_cast<size_t>(n), outPath));
    platform::StartWriteback(out, static_cast<uint64_t>(c.bytes), static_cast<uint64_t>(n));
    h.submit(static_cast<size_t>(n));
    c.bytes += n;
    if (onChunk) onChunk(n);
  }
  c.sha256 = h.finish();
  return c;
}

// Copies one file into its temporary and proves the copy.
Result<int64_t> copyFileVerified(const Context& ctx, const copyItem& it, platform::TempFile& tmp,
                                 const std::function<void(int64_t)>& onChunk) {
  Z_ASSIGN_OR_RETURN(platform::RegularFile src, platform::OpenRegular(it.src));
  platform::Fd& in = src.fd;
  platform::AdviseSequential(in.get());
  // A regular file's size at the open bounds the copy, recorded or not.
  int64_t limit = static_cast<int64_t>(src.st.st_size);
  if (it.expectedSize > 0 && limit != it.expectedSize) {
    return std::unexpected(Errorf("размер {}, ожидался {}", limit, it.expectedSize));
  }
  auto c = copyAndHash(ctx, in.get(), it.src, tmp.fd(), tmp.path(), onChunk, limit);
  Status st =
      c ? verifyCopied(c->bytes, c->sha256, it.expectedSize, it.expectedSHA) : Status(std::unexpected(c.error()));
  if (st && it.expectedSHA.empty()) {
    // Nothing recorded to prove the copy against: read it back and compare it with the
    // source as it was read.
    auto back = hashFile(ctx, tmp.path());
    if (!back) {
      st = std::unexpected(back.error());
    } else if (back->size != c->bytes || back->sha256 != c->sha256) {
      st = std::unexpected(Error("копия не совпадает с источником"));
    }
  }
  if (st) st = tmp.Sync();
  auto closed = in.Close(it.src);
  if (auto e = Join({ErrorOf(st), ErrorOf(closed)})) return std::unexpected(*e);
  return c->bytes;
}

// What must hold for a file at the destination to count as this set's file.
Result<bool> matchesItem(const Context& ctx, const copyItem& it, const fs::path& dest) {
  Z_ASSIGN_OR_RETURN(platform::WalkEntry st, platform::Stat(dest));
  if (st.type != platform::EntryType::kFile) return false;
  if (it.expectedSize > 0 && static_cast<int64_t>(st.size) != it.expectedSize) return false;
  std::string want = it.expectedSHA;
  if (want.empty()) {
    Z_ASSIGN_OR_RETURN(FileDigest src, hashFile(ctx, it.src));
    if (src.size != static_cast<int64_t>(st.size)) return false;
    want = src.sha256;
  }
  Z_ASSIGN_OR_RETURN(FileDigest d, hashFile(ctx, dest));
  return sameDigest(d.sha256, want);
}

Status validateCopyDest(const fs::path& destDir) {
  auto st = platform::StatFollowStat(destDir);
  if (!st || !S_ISDIR(st->st_mode)) {
    return std::unexpected(Errorf("copy: папка назначения недоступна: {}", destDir.string()));
  }
  return Ok();
}

Result<CopyResult> verifyItems(const Context& ctx, const fs::path& source, const fs::path& destDir,
                               const copyItems& set) {
  CopyResult r;
  for (const auto& it : set.items) {
    if (auto e = ctx.Err()) return std::unexpected(*e);
    Z_RETURN_IF_ERROR(statReadable(destDir / it.name));
    Z_ASSIGN_OR_RETURN(FileDigest d, hashFile(ctx, destDir / it.name));
    Status st = verifyCopied(d.size, d.sha256, it.expectedSize, it.expectedSHA);
    if (st && it.expectedSHA.empty()) {
      Z_RETURN_IF_ERROR(statReadable(it.src));
      Z_ASSIGN_OR_RETURN(FileDigest src, hashFile(ctx, it.src));
      if (src.sha256 != d.sha256) st = std::unexpected(Error("SHA-256 не совпадает"));
    }
    if (!st) return std::unexpected(WrapText(fmt::format("copy: {}: {}", it.name, st.error().Text()), st.error()));
    r.files++;
    r.size_bytes += d.size;
    r.names.push_back(it.name);
  }
  r.source = source.string();
  r.dest_dir = destDir.string();
  r.warnings = set.warnings;
  return r;
}

}  // namespace

namespace {

Result<copyItems> setItems(const fs::path& source) {
  std::string lower = ToLower(source.string());
  if (lower.ends_with(".manifest.json")) return singleCopyItems(source);
  if (lower.ends_with(".parts.json")) return partsCopyItems(source);
  if (lower.ends_with(".zip")) {
    fs::path list = partSetPathFor(source.string());
    // Something there that is not a folder: a link or special file is refused when read.
    auto there = [](const fs::path& p) {
      auto st = platform::Lstat(p);
      return st && !S_ISDIR(st->st_mode);
    };
    if (there(list)) return partsCopyItems(list);
    fs::path manifest = manifestPathFor(source.string());
    if (there(manifest)) return singleCopyItems(manifest);
    return std::unexpected(Errorf("copy: sidecar-манифест не найден: {}", source.string()));
  }
  return std::unexpected(Errorf("copy: неизвестный тип: {}", source.string()));
}

}  // namespace

Result<copyItems> archiveCopyItems(const fs::path& source) {
  Z_ASSIGN_OR_RETURN(copyItems set, setItems(source));
  // A set that names one file twice (two parts of one name, a part named like the list)
  // would have its own copy collide with itself.
  std::set<std::string> names;
  for (const auto& it : set.items) {
    if (!names.insert(it.name).second) {
      return std::unexpected(Errorf("copy: файл встречается дважды: {}", it.name));
    }
  }
  return set;
}

namespace detail {

Result<CopyResult> copyArchiveSet(const Context& ctx, const fs::path& source, const fs::path& destDir,
                                  const CopyProgressFunc& onProgress, const RenameFunc& rename) {
  Z_RETURN_IF_ERROR(validateCopyDest(destDir));
  Z_ASSIGN_OR_RETURN(copyItems set, archiveCopyItems(source));
  const auto& items = set.items;
  Z_ASSIGN_OR_RETURN(const int64_t total, copyTotalBytes(items));
  cleanupStaleTemps(destDir);

  // Never overwrite; a file already there that is this set's own (a commit cut short)
  // counts as done.
  std::vector<bool> done(items.size(), false);
  for (size_t i = 0; i < items.size(); ++i) {
    fs::path dest = destDir / items[i].name;
    if (auto st = platform::Stat(dest); !st) {
      if (IsError(st.error(), platform::kErrNotExist)) continue;
      return std::unexpected(st.error());
    }
    Z_ASSIGN_OR_RETURN(bool same, matchesItem(ctx, items[i], dest));
    // A file of the set's name without its bytes is a damaged copy: it may be the last of the
    // archive somewhere, so it stays, and the text says how to send the set again.
    if (!same) {
      return std::unexpected(
          Error(fmt::format("файл копии повреждён и не будет перезаписан: {}; удалите его, чтобы отправить заново",
                            dest.string()),
                {kErrSetExists}));
    }
    done[i] = true;
  }

  struct Staged {
    size_t item;
    platform::TempFile tmp;
    int64_t size;
  };
  std::vector<Staged> staged;  // a temporary left here is removed on the way out
  int64_t bytesDone = 0, reported = 0;
  auto report = [&](const std::string& file, int64_t filesDone) {
    if (onProgress) onProgress({file, filesDone, static_cast<int64_t>(items.size()), bytesDone, total});
  };
  std::vector<int64_t> sizes(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    const copyItem& it = items[i];
    if (auto e = ctx.Err()) return std::unexpected(*e);
    if (done[i]) {
      if (auto st = platform::Stat(destDir / it.name)) sizes[i] = static_cast<int64_t>(st->size);
      bytesDone += sizes[i];
      report(it.name, static_cast<int64_t>(i) + 1);
      continue;
    }
    Z_ASSIGN_OR_RETURN(platform::TempFile tmp, platform::TempFile::Create(destDir, "." + it.name + ".copy-"));
    auto n = copyFileVerified(ctx, it, tmp, [&](int64_t k) {
      bytesDone += k;
      if (onProgress && bytesDone - reported >= kCopyProgressStep) {
        reported = bytesDone;
        report(it.name, static_cast<int64_t>(i));
      }
    });
    if (!n) {
      if (IsError(n.error(), kErrCanceled) || IsError(n.error(), kErrDeadlineExceeded)) {
        return std::unexpected(n.error());
      }
      return std::unexpected(WrapText(fmt::format("copy: {}: {}", it.name, n.error().Text()), n.error()));
    }
    sizes[i] = *n;
    report(it.name, static_cast<int64_t>(i) + 1);
    staged.push_back({i, std::move(tmp), *n});
  }

  // The names this call committed, with the file each one got: a clean-up removes a name
  // only while it still holds that file, never what another process put there.
  struct Committed {
    fs::path path;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Committed> renamed;  // by this call, in commit order
  auto takeBack = [&] {
    for (const auto& c : renamed) {
      auto st = platform::Stat(c.path);
      if (st && st->dev == c.dev && st->ino == c.ino) {
        platform::RemoveQuiet(c.path);
      }
    }
    renamed.clear();
  };
  for (auto& s : staged) {
    fs::path final = destDir / items[s.item].name;
    auto ownStat = platform::StatFd(s.tmp.fd(), s.tmp.path());
    if (!ownStat) {
      takeBack();
      return std::unexpected(ownStat.error());
    }
    const struct stat& own = *ownStat;
    auto mv = rename(s.tmp.path(), final);
    if (!mv) {
      if (IsError(mv.error(), platform::kErrExist)) {
        // Another copy committed this name meanwhile. When it is the same set (the same
        // bytes), the set is whole: drop our temporaries and let the verification decide.
        // When it is not, the names this call committed go again; the other's stay.
        staged.clear();
        auto v = verifyItems(ctx, source, destDir, set);
        if (v) {
          v->committed = static_cast<int64_t>(renamed.size());
          return v;
        }
        takeBack();
        return std::unexpected(existsError("файл копии", final));
      }
      takeBack();
      return std::unexpected(mv.error());
    }
    s.tmp.Release();
    renamed.push_back({final, own.st_dev, own.st_ino});
  }
  staged.clear();
  auto synced = platform::SyncDir(destDir);
  // Files counted as done at the start belong to whoever committed them; they must still
  // be there.
  for (size_t i = 0; i < items.size(); ++i) {
    if (!done[i]) continue;
    auto st = platform::Stat(destDir / items[i].name);
    if (!st || static_cast<int64_t>(st->size) != sizes[i]) {
      return std::unexpected(Errorf("copy: {}: файл исчез из папки назначения", items[i].name));
    }
  }
  if (!synced) return std::unexpected(synced.error());

  CopyResult r;
  r.source = source.string();
  r.dest_dir = destDir.string();
  for (size_t i = 0; i < items.size(); ++i) {
    r.files++;
    r.size_bytes += sizes[i];
    r.names.push_back(items[i].name);
  }
  r.committed = static_cast<int64_t>(renamed.size());
  r.warnings = std::move(set.warnings);
  return r;
}

}  // namespace detail

Result<CopyResult> CopyArchiveSetWithProgress(const Context& ctx, const fs::path& source, const fs::path& destDir,
                                              const CopyProgressFunc& onProgress) {
  return detail::copyArchiveSet(ctx, source, destDir, onProgress, platform::RenameNoReplace);
}

namespace {

// The copy with one side given as an open folder: the engine works below the folder's
// descriptor path, and what it reports names the folder as the caller knows it.
Result<CopyResult> shownAs(Result<CopyResult> r, int fd, const fs::path& shown) {
  if (!r) return std::unexpected(platform::ShownPath(r.error(), fd, shown));
  r->source = platform::ShownPathText(std::move(r->source), fd, shown);
  r->dest_dir = platform::ShownPathText(std::move(r->dest_dir), fd, shown);
  for (auto& w : r->warnings) w = platform::ShownPathText(std::move(w), fd, shown);
  return r;
}

}  // namespace

Result<CopyResult> CopyArchiveSetInto(const Context& ctx, const fs::path& source, int destfd, const fs::path& destShown,
                                      const CopyProgressFunc& onProgress) {
  return shownAs(CopyArchiveSetWithProgress(ctx, source, platform::DescriptorPath(destfd), onProgress), destfd,
                 destShown);
}

Result<CopyResult> CopyArchiveSetFrom(const Context& ctx, int srcfd, const std::string& sourceName,
                                      const fs::path& srcShown, const fs::path& destDir,
                                      const CopyProgressFunc& onProgress) {
  if (auto safe = safeArchiveName(sourceName); !safe || *safe != sourceName) {
    return std::unexpected(Errorf("copy: некорректное имя: {}", Quote(sourceName)));
  }
  return shownAs(CopyArchiveSetWithProgress(ctx, platform::DescriptorPath(srcfd) / sourceName, destDir, onProgress),
                 srcfd, srcShown);
}

Result<CopyResult> CopyArchiveSet(const Context& ctx, const fs::path& source, const fs::path& destDir) {
  return CopyArchiveSetWithProgress(ctx, source, destDir, nullptr);
}

Result<CopyResult> VerifyCopySet(const Context& ctx, const fs::path& source, const fs::path& destDir) {
  Z_ASSIGN_OR_RETURN(copyItems set, archiveCopyItems(source));
  return verifyItems(ctx, source, destDir, set);
}

Result<std::vector<ArchiveSetFile>> ArchiveSetFiles(const fs::path& source) {
  Z_ASSIGN_OR_RETURN(copyItems set, archiveCopyItems(source));
  std::vector<ArchiveSetFile> out;
  for (const auto& it : set.items) {
    Z_ASSIGN_OR_RETURN(struct stat st, statSetMember(it.src));
    out.push_back({it.name, st.st_size});
  }
  return out;
}

}  // namespace zandoric::fsops
