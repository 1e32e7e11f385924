#include "fsops/internal/sweep.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/time.h"
#include "base/unicode.h"
#include "fsops/build.h"
#include "fsops/internal/file_hash.h"
#include "fsops/internal/name_safety.h"
#include "fsops/internal/names.h"
#include "fsops/manifest.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/stat.h"
#include "storagekind/storagekind.h"

namespace zandoric::fsops {
namespace {

std::function<bool(const std::filesystem::path&)>& trustHook() {
  static std::function<bool(const std::filesystem::path&)> hook;
  return hook;
}

constexpr std::string_view kManifestTemp = ".manifest.json.part";
constexpr std::string_view kPartSetTemp = ".parts.json.part";
constexpr std::string_view kTempSuffix = ".part";

// One file a pending document vouches for: digested files carry their size and SHA-256;
// the note carries only its name (its bytes are not recorded anywhere).
struct Vouched {
  std::string name;
  bool digested = true;
  int64_t size = 0;
  std::string sha256;
};

// What a dead build's pending document says: the files of its set and whether the document
// itself was complete (a finished document has its created_at).
struct Pending {
  bool complete = false;
  std::vector<Vouched> files;
};

// A name in a document must be a plain name in the document's own folder.
bool plainName(const std::string& name) {
  auto safe = safeArchiveName(name);
  return safe && *safe == name && name.find('/') == std::string::npos;
}

bool hexDigest(const std::string& d) {
  if (d.size() != 64) return false;
  for (char c : d) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// nullopt: the document vouches for nothing (unreadable, not ours, or naming something it
// could not have written).
Result<std::optional<Pending>> readPending(int fd, const std::filesystem::path& path, bool partSet) {
  Z_ASSIGN_OR_RETURN(struct stat st, platform::StatFd(fd, path));
  if (st.st_size > kMaxDocumentBytes) return std::optional<Pending>();
  std::string text(static_cast<size_t>(st.st_size), '\0');
  Z_ASSIGN_OR_RETURN(size_t got, platform::PreadFull(fd, text.data(), text.size(), 0, path));
  text.resize(got);
  Pending p;
  std::string note;
  if (partSet) {
    auto set = ParsePartSet(text);
    if (!set || set->schema != kPartSetSchema) return std::optional<Pending>();
    p.complete = !set->created_at.empty();
    for (const auto& part : set->parts) p.files.push_back({part.name, true, part.size_bytes, part.sha256});
    note = set->note_file;
  } else {
    auto m = ParseManifest(text);
    if (!m || m->schema != kManifestSchema) return std::optional<Pending>();
    p.complete = !m->created_at.empty();
    p.files.push_back({m->archive, true, m->size_bytes, m->sha256});
    note = m->note_file;
  }
  for (const auto& f : p.files) {
    if (!plainName(f.name) || !hexDigest(f.sha256) || f.size < 0) return std::optional<Pending>();
  }
  if (!note.empty()) {
    if (!plainName(note)) return std::optional<Pending>();
    p.files.push_back({note, false, 0, {}});
  }
  return std::optional<Pending>(std::move(p));
}

// A listed file as found: open (never through a link, never a special file), and whether it
// holds what the document says.
struct Found {
  platform::Fd fd;
  bool matches = false;
};

Result<std::optional<Found>> examine(const Context& ctx, const std::filesystem::path& p, const Vouched& v) {
  auto opened = platform::OpenRead(p, {.no_follow = true, .non_block = true});
  if (!opened) {
    int err = platform::ErrnoOf(opened.error());
    if (err == ENOENT || err == ELOOP || err == ENXIO) return std::optional<Found>();
    return std::unexpected(opened.error());
  }
  platform::Fd fd = std::move(*opened);
  Z_ASSIGN_OR_RETURN(struct stat st, platform::StatFd(fd.get(), p));
  if (!S_ISREG(st.st_mode)) return std::optional<Found>();
  Found f;
  if (!v.digested) {
    f.matches = true;
  } else if (st.st_size == v.size) {
    Z_ASSIGN_OR_RETURN(FileDigest d, hashFd(ctx, fd.get(), p));
    f.matches = d.size == v.size && sameDigest(d.sha256, v.sha256);
  }
  f.fd = std::move(fd);
  return std::optional<Found>(std::move(f));
}

// Removes p while it still holds the file examined.
Status removeExamined(const std::filesystem::path& p, const platform::Fd& fd) {
  Z_ASSIGN_OR_RETURN(bool same, platform::NamesFile(p, fd.get()));
  if (!same) return Ok();
  return platform::Unlink(p, true);
}

// What became of a pending document: nothing of it was ours to settle, it was settled
// (completed or removed with its files), or it is left as it was until it is stale.
enum class Settled { kNotOurs, kDone, kWaiting };

// The index and count of a final part name of base (partName's form exactly), or nullopt.
std::optional<std::pair<int, int>> partNameOf(std::string_view base, std::string_view name) {
  const std::string head = std::string(base) + "_part";
  if (!name.starts_with(head) || !name.ends_with(".zip")) return std::nullopt;
  std::string_view mid = name.substr(head.size(), name.size() - head.size() - 4);
  const size_t of = mid.find("of");
  if (of == std::string_view::npos || of == 0 || of + 2 >= mid.size() || mid.size() > 20) return std::nullopt;
  auto number = [](std::string_view d) -> std::optional<int> {
    int v = 0;
    for (char c : d) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  auto i = number(mid.substr(0, of));
  auto n = number(mid.substr(of + 2));
  if (!i || !n || *i < 1 || *i > *n || partName(base, *i, *n) != name) return std::nullopt;
  return std::pair{*i, *n};
}

// A dead build's pending part list that vouches for nothing: a writer of an earlier version
// died while it rewrote the list in place, leaving it empty or cut short. The parts that
// build committed are then told by what only it can have made: final part names of its base
// that were created after the list was and before its last change, held by no writer, all of
// one part count and numbered from 1 without a gap (parts are committed in order). Those go
// with the list. Anything else, or a file system that keeps no creation times, proves
// nothing: the files stay, and the list is left to the age rule as any temporary.
Result<Settled> settleUnvouched(const std::filesystem::path& folder, const platform::WalkEntry& e,
                                const platform::Fd& held, bool stale) {
  const std::string base = e.name.substr(0, e.name.size() - kPartSetTemp.size());
  Z_ASSIGN_OR_RETURN(std::optional<int64_t> born, platform::BirthTimeFd(held.get(), e.path));
  if (!born) return Settled::kNotOurs;
  Z_ASSIGN_OR_RETURN(struct stat doc, platform::StatFd(held.get(), e.path));
  const int64_t changed = static_cast<int64_t>(doc.st_ctim.tv_sec) * 1000000000 + doc.st_ctim.tv_nsec;
  struct Candidate {
    int index = 0, count = 0;
    std::filesystem::path path;
    platform::Fd fd;
  };
  std::vector<Candidate> parts;
  Z_ASSIGN_OR_RETURN(auto listed, platform::ListDir(folder));
  for (const auto& f : listed) {
    auto named = partNameOf(base, f.name);
    if (!named) continue;
    Z_ASSIGN_OR_RETURN(std::optional<platform::Fd> fd, platform::OpenUnlocked(f.path));
    // Held by a writer, or not a plain file: nothing here is proven.
    if (!fd) return Settled::kNotOurs;
    Z_ASSIGN_OR_RETURN(std::optional<int64_t> made, platform::BirthTimeFd(fd->get(), f.path));
    if (!made) return Settled::kNotOurs;
    if (*made < *born || *made > changed) continue;
    parts.push_back({named->first, named->second, f.path, std::move(*fd)});
  }
  if (parts.empty()) return Settled::kNotOurs;
  std::sort(parts.begin(), parts.end(), [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
  for (size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].count != parts.front().count || parts[k].index != static_cast<int>(k) + 1) return Settled::kNotOurs;
  }
  if (!stale) return Settled::kWaiting;
  std::vector<Error> errs;
  for (const auto& c : parts) {
    auto st = removeExamined(c.path, c.fd);
    if (!st) errs.push_back(st.error());
  }
  if (!errs.empty()) return std::unexpected(*Join(errs));
  Z_RETURN_IF_ERROR(removeExamined(e.path, held));
  Z_RETURN_IF_ERROR(platform::SyncDir(folder));
  return Settled::kDone;
}

// Completes or removes the set a dead build left with its document pending at e.
Result<Settled> settlePending(const Context& ctx, const std::filesystem::path& folder, const platform::WalkEntry& e,
                              bool partSet, bool stale) {
  // Holding the document's lock keeps a second sweeper (and a new build of the same set) off
  // it while this one decides.
  Z_ASSIGN_OR_RETURN(std::optional<platform::Fd> held, platform::OpenUnlocked(e.path));
  if (!held) return Settled::kNotOurs;
  Z_ASSIGN_OR_RETURN(bool same, platform::NamesFile(e.path, held->get()));
  if (!same) return Settled::kNotOurs;
  Z_ASSIGN_OR_RETURN(std::optional<Pending> pending, readPending(held->get(), e.path, partSet));
  std::filesystem::path final = folder / e.name.substr(0, e.name.size() - kTempSuffix.size());
  // The final name is someone else's document: nothing here is this document's to settle.
  Z_ASSIGN_OR_RETURN(auto taken, platform::LstatIfExists(final));
  if (taken) return Settled::kNotOurs;
  // A document that vouches for nothing is an ordinary temporary, which the age rule
  // removes, unless it is a part list whose dead build's parts can still be told.
  if (!pending) return partSet ? settleUnvouched(folder, e, *held, stale) : Settled::kNotOurs;

  std::vector<std::optional<Found>> found;
  bool whole = pending->complete;
  for (const auto& v : pending->files) {
    Z_ASSIGN_OR_RETURN(auto f, examine(ctx, folder / v.name, v));
    whole = whole && f && f->matches;
    found.push_back(std::move(f));
  }
  if (whole) {
    Z_RETURN_IF_ERROR(platform::CommitLockedNoReplace(held->get(), e.path, final));
    Z_RETURN_IF_ERROR(platform::SyncDir(folder));
    return Settled::kDone;
  }
  if (!stale) return Settled::kWaiting;
  // The set cannot be completed: exactly the files that still hold the digests the document
  // lists go (the note, which has no digest, stays), and the document with them.
  std::vector<Error> errs;
  for (size_t i = 0; i < found.size(); ++i) {
    if (!found[i] || !found[i]->matches || !pending->files[i].digested) continue;
    auto st = removeExamined(folder / pending->files[i].name, found[i]->fd);
    if (!st) errs.push_back(st.error());
  }
  if (!errs.empty()) return std::unexpected(*Join(errs));
  Z_RETURN_IF_ERROR(removeExamined(e.path, *held));
  Z_RETURN_IF_ERROR(platform::SyncDir(folder));
  return Settled::kDone;
}

}  // namespace

std::chrono::seconds StaleTempAgeFor(const std::filesystem::path& folder) {
  return locksTrusted(folder) ? std::chrono::seconds(0) : kStaleTempAge;
}

bool locksTrusted(const std::filesystem::path& folder) {
  if (const auto& hook = trustHook()) return hook(folder);
  const std::string kind = storagekind::Detect(folder.string());
  return kind == "local" || kind == "removable";
}

void SetLocksTrustedForTest(std::function<bool(const std::filesystem::path&)> trusted) {
  trustHook() = std::move(trusted);
}

bool isStaleTempName(std::string_view name) {
  std::string n = ToLower(name);
  auto ends = [&](std::string_view s) { return n.size() >= s.size() && n.ends_with(s); };
  if (ends(".zip.part") || ends(kManifestTemp) || ends(kPartSetTemp)) return true;
  if (n.starts_with(".zandoric-zip-")) return true;
  return n.starts_with(".") && n.find(".copy-") != std::string::npos;
}

Status settlePendingDocument(const Context& ctx, const std::filesystem::path& path) {
  std::filesystem::path tmp = path.string() + std::string(kTempSuffix);
  Z_ASSIGN_OR_RETURN(auto st, platform::LstatIfExists(tmp));
  if (!st || !S_ISREG(st->st_mode)) return Ok();
  auto folder = tmp.parent_path();
  if (folder.empty()) folder = ".";
  Z_ASSIGN_OR_RETURN(platform::WalkEntry e, platform::Stat(tmp));
  bool partSet = e.name.ends_with(kPartSetTemp);
  if (!partSet && !e.name.ends_with(kManifestTemp)) return Ok();
  const std::chrono::seconds age = StaleTempAgeFor(folder);
  const std::chrono::nanoseconds old = Time::Now().Sub(e.mtime);
  Z_ASSIGN_OR_RETURN(Settled s, settlePending(ctx, folder, e, partSet, old >= age));
  if (s != Settled::kWaiting) return Ok();
  const auto left = std::chrono::ceil<std::chrono::seconds>(age - old).count();
  return std::unexpected(Error(fmt::format("archive: части прерванной сборки ждут разбора: {} (повторите через {} с)",
                                           tmp.string(), std::max<int64_t>(left, 1)),
                               {kErrSetExists}));
}

Status SweepStaleTemps(const Context& ctx, const std::filesystem::path& folder, std::chrono::seconds min_age) {
  Z_ASSIGN_OR_RETURN(auto listed, platform::ListDir(folder));
  const Time now = Time::Now();
  std::vector<Error> errs;
  // Half-committed sets first, while their documents are still there to say what is theirs.
  for (const auto& e : listed) {
    if (e.type != platform::EntryType::kFile) continue;
    // Only the exact names the builder writes: a document's temporary is never renamed.
    bool partSet = e.name.ends_with(kPartSetTemp);
    if (!partSet && !e.name.ends_with(kManifestTemp)) continue;
    auto settled = settlePending(ctx, folder, e, partSet, now.Sub(e.mtime) >= min_age);
    if (!settled) errs.push_back(settled.error());
  }
  for (const auto& e : listed) {
    if (e.type != platform::EntryType::kFile || !isStaleTempName(e.name)) continue;
    if (now.Sub(e.mtime) < min_age) continue;
    // A live build or copy holds the file's lock: it survives. Only the file examined here
    // goes, never one that took its name since.
    auto removed = platform::RemoveIfUnlocked(
        e.path, [&](const struct stat& held) { return held.st_dev == e.dev && held.st_ino == e.ino; });
    if (!removed) errs.push_back(removed.error());
  }
  if (auto joined = Join(errs)) return std::unexpected(*joined);
  return Ok();
}

void cleanupStaleTemps(const std::filesystem::path& folder) {
  (void)SweepStaleTemps(Context::Background(), folder, StaleTempAgeFor(folder));
}

Result<std::pair<uint64_t, uint64_t>> diskFree(const std::filesystem::path& path) {
  // The volume's free bytes, not what an unprivileged writer may still use.
  Z_ASSIGN_OR_RETURN(platform::Space sp, platform::VolumeSpace(path));
  return std::pair<uint64_t, uint64_t>{sp.free_with_reserve_bytes, sp.total_bytes};
}

}  // namespace zandoric::fsops
