/*
 * Takes stock of a folder of archives and loads the details of one manifest. ScanArchiveFolder
 * lists the files once, turns each sidecar into a Scanned record, gives an archive to the first
 * set that claims it, and counts what no set owns as foreign. Trouble with a file or a set ends up
 * as a warning or problem in the report, and an error is returned only when the context check
 * fails. A DigestMemo, guarded by its own lock, can carry digests from one scan to the next, so
 * that unchanged files are not read again.
 */
#include "fsops/inventory.h"

#include <time.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/build.h"
#include "fsops/copy_set.h"
#include "fsops/internal/copy_set.h"
#include "fsops/internal/file_hash.h"
#include "fsops/internal/name_safety.h"
#include "fsops/internal/set_member.h"
#include "fsops/internal/sweep.h"
#include "fsops/internal/zip_reader.h"
#include "fsops/manifest.h"
#include "fsops/record_fields.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "platform/stat.h"

namespace zandoric::fsops {

namespace fs = std::filesystem;

namespace {

// File times on Linux commonly come from this coarse clock. A finer one would run ahead of them,
// and a file changed in the current tick would look older than the read that Remember compares it
// with.
int64_t coarseNow() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

DigestMemo::DigestMemo() : now_(coarseNow) {}

DigestMemo::DigestMemo(Clock now) : now_(std::move(now)) {}

// A digest is found only if device, inode, size and both times all match. The result is a copy, so
// the caller needs no lock.
std::optional<std::string> DigestMemo::Find(const Key& key) {
  std::lock_guard lock(mu_);
  auto it = digests_.find(key);
  if (it == digests_.end()) {
    ++misses_;
    return std::nullopt;
  }
  ++hits_;
  return it->second;
}

void DigestMemo::Remember(const Key& key, std::string sha256, int64_t read_at) {
  // Timestamps in whole milliseconds or coarser (FAT, exFAT, some shares) round a change
  // seconds later onto the same value.
  const int64_t margin = key.ctime_ns % 1'000'000 == 0 ? int64_t{2'000'000'000} : 0;
  // A file changed too close to the read could change again under the same timestamp, so its
  // digest is not kept. With read_at 6,500,000,000, a ctime of 5,000,000,000 is in whole
  // milliseconds, gets the two-second margin and is refused, while 5,000,000,001 is kept. A
  // refusal costs no more than hashing again next time.
  if (key.ctime_ns >= read_at - margin) return;
  std::lock_guard lock(mu_);
  digests_.insert_or_assign(key, std::move(sha256));
}

int64_t DigestMemo::Hits() const {
  std::lock_guard lock(mu_);
  return hits_;
}

int64_t DigestMemo::Misses() const {
  std::lock_guard lock(mu_);
  return misses_;
}

size_t DigestMemo::Size() const {
  std::lock_guard lock(mu_);
  return digests_.size();
}

// The note fields and the warnings appear only when they are not empty; the other keys are always
// there. A creation time that could not be parsed is written as a default Time.
Json ArchiveFileToJson(const ArchiveFile& f) {
  Json j = Json::object();
  j["kind"] = f.kind;
  j["name"] = f.name;
  j["rel_path"] = f.rel_path;
  j["workspace"] = f.workspace;
  j["archive_paths"] = f.archive_paths;
  j["manifest_path"] = f.manifest_path;
  j["project_id"] = f.project_id;
  j["run_id"] = f.run_id;
  j["project_folder"] = f.project_folder;
  j["created_at"] = FormatRFC3339Nano(f.created_at);
  j["size_bytes"] = f.size_bytes;
  j["sha256"] = f.sha256;
  j["files"] = f.files;
  j["parts"] = f.parts;
  if (!f.note_file.empty()) j["note_file"] = f.note_file;
  if (!f.note_path.empty()) j["note_path"] = f.note_path;
  j["valid"] = f.valid;
  if (!f.warnings.empty()) j["warnings"] = f.warnings;
  return j;
}

Json InventoryFileToJson(const InventoryFile& f) {
  Json j = Json::object();
  j["name"] = f.name;
  j["rel_path"] = f.rel_path;
  j["size_bytes"] = f.size_bytes;
  j["modified"] = FormatRFC3339Nano(f.modified);
  return j;
}

Json ArchiveInventoryToJson(const ArchiveInventory& inv) {
  Json j = Json::object();
  j["folder"] = inv.folder;
  j["exists"] = inv.exists;
  // Made an array before the loop, so that an empty list is still written as a list.
  j["ours"] = Json::array();
  for (const auto& f : inv.ours) j["ours"].push_back(ArchiveFileToJson(f));
  j["foreign"] = Json::array();
  for (const auto& f : inv.foreign) j["foreign"].push_back(InventoryFileToJson(f));
  j["sidecars"] = inv.sidecars;
  j["our_archives"] = inv.our_archives;
  j["valid_archives"] = inv.valid_archives;
  j["our_bytes"] = inv.our_bytes;
  j["foreign_files"] = inv.foreign_files;
  j["foreign_bytes"] = inv.foreign_bytes;
  j["total_files"] = inv.total_files;
  j["total_bytes"] = inv.total_bytes;
  j["free_bytes"] = inv.free_bytes;
  j["volume_bytes"] = inv.volume_bytes;
  j["problems"] = inv.problems;
  j["warnings"] = inv.warnings;
  j["elapsed_ms"] = inv.elapsed_ms;
  return j;
}

Json ManifestDetailsToJson(const ManifestDetails& d) { return FieldsJson(d, Front::kCli); }

namespace {

// Must accept the same suffixes as the sidecar test in ScanArchiveFolder. A sidecar that could not
// be used is then reported as a problem and not as a foreign file too.
bool isSidecarName(std::string_view name) {
  std::string l = ToLower(name);
  return l.ends_with(".manifest.json") || l.ends_with(".parts.json");
}

// An empty or malformed time gives the default Time without a warning, and does not make the set
// invalid.
Time parseArchiveTime(std::string_view text) {
  if (text.empty()) return Time();
  auto t = ParseRFC3339(text);
  return t ? *t : Time();
}

// A note that is named must be a plain name of a file that is there.
Result<std::string> noteName(const fs::path& folder, std::string_view note) {
  // A blank name is a success with an empty result: the set has no note.
  if (TrimSpace(note).empty()) return std::string();
  Z_ASSIGN_OR_RETURN(std::string name, safeArchiveName(note));
  // A note of any size is the set's; a link, FIFO or device is not a note.
  auto st = statSetMember(folder / name);
  if (!st) {
    if (IsError(st.error(), platform::kErrNotExist)) return std::unexpected(Errorf("примечание не найдено: {}", name));
    return std::unexpected(st.error());
  }
  return name;
}

// The change time is part of the key because programs can set the modification time back after an
// edit, but cannot choose the change time.
DigestMemo::Key memoKey(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The digest of a set member. The descriptor that is hashed is the one whose status looks
// the memo up, so a file replaced after its listing never borrows another file's digest.
Result<FileDigest> hashMember(const Context& ctx, const fs::path& path, DigestMemo* memo) {
  // Taken before the file is opened, so that a change made during the read is not older than
  // read_at and Remember refuses it.
  const int64_t read_at = memo ? memo->Now() : 0;
  Z_ASSIGN_OR_RETURN(platform::RegularFile f, platform::OpenRegular(path));
  const DigestMemo::Key key = memoKey(f.st);
  if (memo) {
    // A hit closes the file without reading its content.
    if (auto known = memo->Find(key)) {
      Z_RETURN_IF_ERROR(f.fd.Close(path));
      return FileDigest{std::move(*known), key.size};
    }
  }
  platform::AdviseSequential(f.fd.get());
  auto d = hashFd(ctx, f.fd.get(), path);
  // The digest is remembered only if as many bytes were read as the first status promised and the
  // status afterwards gives the same key. Otherwise it is still returned, just not kept.
  if (d && memo && d->size == key.size) {
    // A file that changed while it was read gave no digest of any one state of it.
    if (auto after = platform::StatFd(f.fd.get(), path); after && memoKey(*after) == key) {
      memo->Remember(key, d->sha256, read_at);
    }
  }
  auto closed = f.fd.Close(path);
  // A failed close fails the call even when the digest was computed, and both errors are reported
  // together.
  if (!d || !closed) return std::unexpected(*Join({ErrorOf(d), ErrorOf(closed)}));
  return d;
}

// One listed file, with its path relative to the scanned folder.
struct Recorded {
  std::string rel;
  int64_t size = 0;
  Time mtime;
};

// What one sidecar yields. A non-empty problem means that the set cannot be used and the rest is
// to be ignored; lesser trouble goes into file.warnings.
struct Scanned {
  ArchiveFile file;
  std::string notePath;
  std::string problem;
};

// The size of a set member: nothing when it is missing or a folder, an error when it is
// there but no regular file (a link, FIFO or device is never read).
Result<std::optional<int64_t>> fileSize(const fs::path& p) {
  auto st = statSetMember(p);
  if (st) return std::optional<int64_t>(st->st_size);
  // A second look, without following links, tells a folder from other things that are not regular
  // files. A link to a folder is therefore still an error.
  auto raw = platform::Lstat(p);
  if (IsError(st.error(), platform::kErrNotExist) || (raw && S_ISDIR(raw->st_mode))) {
    return std::optional<int64_t>();
  }
  return std::unexpected(st.error());
}

// A bad note only adds a warning: the archive stays valid and the note fields stay empty.
void applyNote(const fs::path& folder, const std::string& recorded, Scanned& s) {
  auto note = noteName(folder, recorded);
  if (!note) {
    s.file.warnings.push_back(note.error().Text());
    return;
  }
  s.file.note_file = *note;
  if (!note->empty()) {
    s.file.note_path = (folder / *note).string();
    s.notePath = s.file.note_path;
  }
}

// Until the archive is found beside its manifest, a failure is a problem and the set is dropped.
// After that, a mismatch is a warning that clears valid, and the set is still listed.
Scanned scanSingleManifest(const Context& ctx, const fs::path& path, const InventoryOptions& opts) {
  Scanned s;
  s.file.kind = "single";
  s.file.manifest_path = path.string();
  s.file.parts = 1;
  std::string n = path.filename().string();
  Manifest m;
  if (auto st = readArchiveJSON(path, m); !st) {
    s.problem = n + ": " + st.error().Text();
    return s;
  }
  if (m.schema != kManifestSchema) {
    s.problem = n + ": неизвестная схема " + m.schema;
    return s;
  }
  // The name comes from the document and is joined to the folder below, so it has to pass the name
  // check first.
  auto name = safeArchiveName(m.archive);
  if (!name) {
    s.problem = n + ": " + name.error().Text();
    return s;
  }
  fs::path folder = path.parent_path();
  fs::path archive = folder / *name;
  auto member = fileSize(archive);
  if (!member) {
    s.problem = n + ": " + member.error().Text();
    return s;
  }
  auto size = *member;
  if (!size) {
    s.problem = n + ": архив не найден: " + *name;
    return s;
  }
  ArchiveFile& f = s.file;
  f.name = *name;
  f.archive_paths = {archive.string()};
  f.project_id = m.project_id;
  f.run_id = m.run_id;
  f.workspace = m.workspace;
  f.project_folder = m.project_folder;
  f.created_at = parseArchiveTime(m.created_at);
  // The size found on disk is reported, not the recorded one.
  f.size_bytes = *size;
  f.sha256 = m.sha256;
  f.files = m.files;
  f.valid = true;
  // A recorded size of 0 counts as not recorded and is not compared. With 1000 recorded and 900 on
  // disk, the set is listed at 900 bytes and marked invalid.
  if (m.size_bytes > 0 && m.size_bytes != *size) {
    f.warnings.push_back(fmt::format("размер не совпал: манифест {}, факт {}", m.size_bytes, *size));
    f.valid = false;
  }
  // Reads the whole archive unless the memo knows it, so it is done only on request and only when
  // there is a digest to compare with.
  if (opts.verify_hash && !m.sha256.empty()) {
    auto d = hashMember(ctx, archive, opts.digest_memo);
    if (!d) {
      f.warnings.push_back("sha256: " + d.error().Text());
      f.valid = false;
    } else if (!sameDigest(d->sha256, m.sha256)) {
      f.warnings.push_back("sha256 не совпал");
      f.valid = false;
    }
  }
  applyNote(folder, m.note_file, s);
  return s;
}

// Unlike a single manifest, a set is kept even when parts are missing: each bad part adds a
// warning and clears valid, and the other parts are still examined.
Scanned scanPartSet(const Context& ctx, const fs::path& path, const InventoryOptions& opts) {
  Scanned s;
  s.file.kind = "partset";
  s.file.manifest_path = path.string();
  std::string n = path.filename().string();
  PartSet ps;
  if (auto st = readArchiveJSON(path, ps); !st) {
    s.problem = n + ": " + st.error().Text();
    return s;
  }
  if (ps.schema != kPartSetSchema) {
    s.problem = n + ": неизвестная схема " + ps.schema;
    return s;
  }
  if (ps.parts.empty()) {
    s.problem = n + ": список частей пуст";
    return s;
  }
  ArchiveFile& f = s.file;
  // Without a recorded base the name is the file name less its suffix, so "a.parts.json" gives
  // "a". The suffix is matched in lower case here, and a name in capitals is kept whole.
  if (!ps.base.empty()) {
    f.name = ps.base;
  } else if (n.ends_with(".parts.json")) {
    f.name = n.substr(0, n.size() - std::string_view(".parts.json").size());
  } else {
    f.name = n;
  }
  f.project_id = ps.project_id;
  f.run_id = ps.run_id;
  f.workspace = ps.workspace;
  f.project_folder = ps.project_folder;
  f.created_at = parseArchiveTime(ps.created_at);
  f.files = ps.files;
  // The recorded number of parts. With three recorded and one missing, parts is 3 while
  // archive_paths has 2 and size_bytes is the sum of those two.
  f.parts = static_cast<int64_t>(ps.parts.size());
  f.valid = true;
  fs::path folder = path.parent_path();
  for (const auto& p : ps.parts) {
    auto name = safeArchiveName(p.name);
    if (!name) {
      f.warnings.push_back(name.error().Text());
      f.valid = false;
      continue;
    }
    fs::path part = folder / *name;
    auto member = fileSize(part);
    if (!member) {
      f.warnings.push_back(p.name + ": " + member.error().Text());
      f.valid = false;
      continue;
    }
    auto size = *member;
    if (!size) {
      f.warnings.push_back("часть отсутствует: " + p.name);
      f.valid = false;
      continue;
    }
    // Remembers the number of warnings, so that any warning added for this part clears valid
    // below.
    size_t before = f.warnings.size();
    if (p.size_bytes > 0 && p.size_bytes != *size) f.warnings.push_back(p.name + ": размер не совпал");
    if (opts.verify_hash && !p.sha256.empty()) {
      auto d = hashMember(ctx, part, opts.digest_memo);
      if (!d) {
        f.warnings.push_back(p.name + ": sha256: " + d.error().Text());
      } else if (!sameDigest(d->sha256, p.sha256)) {
        f.warnings.push_back(p.name + ": sha256 не совпал");
      }
    }
    // A part with a wrong size or digest is still claimed for the set, which keeps it out of the
    // foreign files.
    f.archive_paths.push_back(part.string());
    f.size_bytes += *size;
    if (f.warnings.size() != before) f.valid = false;
  }
  if (f.archive_paths.size() < ps.parts.size()) f.valid = false;
  applyNote(folder, ps.note_file, s);
  return s;
}

// Collects everything that is not a folder, links and special files included. Paths are relative
// to the folder in both modes, so the caller can join them to it.
Status collectInventoryFiles(const Context& ctx, const fs::path& folder, const InventoryOptions& opts,
                             std::vector<Recorded>& out) {
  if (!opts.recursive) {
    Z_ASSIGN_OR_RETURN(auto list, platform::ListDir(folder));
    for (const auto& e : list) {
      if (e.type == platform::EntryType::kDir) continue;
      out.push_back({e.name, static_cast<int64_t>(e.size), e.mtime});
    }
    return Ok();
  }
  // The folder itself may be a link to the real one; nothing below it is followed.
  fs::path root = folder;
  if (auto st = platform::Lstat(folder); st && S_ISLNK(st->st_mode)) {
    Z_ASSIGN_OR_RETURN(root, platform::Canonical(folder));
  }
  return platform::Walk(ctx, root, [&](const platform::WalkEntry& e) -> Result<platform::WalkAction> {
    Z_RETURN_IF_ERROR(ctx.Check());
    // Depth 0 is the root itself.
    if (e.depth > 0 && e.type != platform::EntryType::kDir) {
      out.push_back({e.rel, static_cast<int64_t>(e.size), e.mtime});
    }
    return platform::WalkAction::kContinue;
  });
}

std::string lowerPath(const std::string& rel) { return ToLower(rel); }

}  // namespace

Result<ArchiveInventory> ScanArchiveFolder(const Context& ctx, const fs::path& folder, const InventoryOptions& opts) {
  auto start = std::chrono::steady_clock::now();
  ArchiveInventory rep;
  rep.folder = folder.string();
  auto elapsed = [&] {
    rep.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  Z_RETURN_IF_ERROR(ctx.Check());
  // A folder that cannot be examined is not an error for the caller: the report comes back with
  // exists unset and a warning.
  if (auto st = platform::StatFollow(folder); !st) {
    rep.warnings.push_back("не удалось прочитать папку: " + st.error().Text());
    elapsed();
    return rep;
  }
  rep.exists = true;
  std::vector<Recorded> files;
  // Here the folder is there but its listing failed. The report has exists set and complete unset,
  // so its zero counts do not mean an empty folder.
  if (auto c = collectInventoryFiles(ctx, folder, opts, files); !c) {
    rep.warnings.push_back("не удалось прочитать папку: " + c.error().Text());
    elapsed();
    return rep;
  }
  rep.complete = true;
  // Byte order of paths: which of two sets claiming one file wins never depends on the
  // order the file system lists them in.
  std::sort(files.begin(), files.end(), [](const Recorded& a, const Recorded& b) { return a.rel < b.rel; });

  // Full paths as text. They match in the second loop because the scan functions join the
  // sidecar's own folder and the name: "/a/b/x.manifest.json" claims "/a/b/x.zip", the same text
  // as "/a" joined with "b/x.zip".
  std::set<std::string> oursNames, notes;
  for (const auto& r : files) {
    Z_RETURN_IF_ERROR(ctx.Check());
    std::string lower = lowerPath(r.rel);
    bool single = lower.ends_with(".manifest.json");
    bool parts = !single && lower.ends_with(".parts.json");
    if (!single && !parts) continue;
    rep.sidecars++;
    fs::path full = folder / r.rel;
    Scanned s = single ? scanSingleManifest(ctx, full, opts) : scanPartSet(ctx, full, opts);
    // The set claims nothing, so an archive it names is counted as foreign unless another set owns
    // it.
    if (!s.problem.empty()) {
      rep.problems.push_back(s.problem);
      continue;
    }
    s.file.rel_path = r.rel;
    // One shared file is enough to reject the whole later set. If a.manifest.json and
    // b.manifest.json both name x.zip, the first keeps it and the second becomes a problem.
    bool claimed = std::any_of(s.file.archive_paths.begin(), s.file.archive_paths.end(),
                               [&](const std::string& p) { return oursNames.count(p) > 0; });
    if (claimed) {
      rep.problems.push_back(
          (single ? "файл указан в нескольких манифестах: " : "часть указана в нескольких наборах: ") + r.rel);
      continue;
    }
    for (const auto& p : s.file.archive_paths) oursNames.insert(p);
    // Notes are kept apart from the archives and are not tested for claims, so two sets may name
    // the same note.
    if (!s.notePath.empty()) notes.insert(s.notePath);
    rep.ours.push_back(std::move(s.file));
  }

  // Runs after all claims are settled, since a file may come before its sidecar in the order. The
  // totals cover every listed file, sidecars and notes included.
  for (const auto& r : files) {
    rep.total_files++;
    rep.total_bytes += r.size;
    std::string full = (folder / r.rel).string();
    std::string name = fs::path(r.rel).filename().string();
    if (oursNames.count(full) || notes.count(full) || isSidecarName(name)) continue;
    rep.foreign.push_back({name, r.rel, r.size, r.mtime});
    rep.foreign_files++;
    rep.foreign_bytes += r.size;
  }

  std::sort(rep.ours.begin(), rep.ours.end(), [](auto& a, auto& b) { return a.rel_path < b.rel_path; });
  std::sort(rep.foreign.begin(), rep.foreign.end(), [](auto& a, auto& b) { return a.rel_path < b.rel_path; });
  // The byte count includes invalid sets; only valid_archives leaves them out.
  for (const auto& f : rep.ours) {
    rep.our_archives++;
    rep.our_bytes += f.size_bytes;
    if (f.valid) rep.valid_archives++;
  }
  // Free space is extra information, so failing to get it leaves a warning and the report stands.
  auto space = diskFree(folder);
  if (space) {
    rep.free_bytes = space->first;
    rep.volume_bytes = space->second;
  } else {
    rep.warnings.push_back("свободное место: " + space.error().Text());
  }
  if (!rep.problems.empty())
    rep.warnings.push_back(fmt::format("проблемных манифестов/частей: {}", rep.problems.size()));
  elapsed();
  return rep;
}

namespace {

// Takes names and uncompressed sizes from the archive's directory without reading entry data. Part
// number 0 marks files that belong to no part.
Result<std::vector<ManifestFile>> zipFileSizes(const Context& ctx, const fs::path& path) {
  // libzip opens by path: a FIFO there would block it for ever. A missing file is left to
  // libzip's own open error.
  if (auto st = statSetMember(path); !st && !IsError(st.error(), platform::kErrNotExist)) {
    return std::unexpected(st.error());
  }
  Z_ASSIGN_OR_RETURN(ZipReader z, openZipReader(path));
  zip_int64_t n = zip_get_num_entries(z.get(), 0);
  std::vector<ManifestFile> out;
  for (zip_int64_t i = 0; i < n; ++i) {
    Z_RETURN_IF_ERROR(ctx.Check());
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.name == nullptr) {
      return std::unexpected(Errorf("zip: {}: {}", path.string(), zip_strerror(z.get())));
    }
    out.push_back({st.name, static_cast<int64_t>(st.size), 0});
  }
  return out;
}

Result<std::vector<ManifestFile>> partFileSizes(const Context& ctx, const fs::path& folder, const PartInfo& p) {
  // Puts the part's number in front of the message, because the caller stores it among the
  // warnings of the whole set.
  auto wrap = [&](const Error& e) { return WrapText(fmt::format("часть {}: {}", p.index, e.Text()), e); };
  auto name = safeArchiveName(p.name);
  if (!name) return std::unexpected(wrap(name.error()));
  auto entries = zipFileSizes(ctx, folder / *name);
  if (!entries) return std::unexpected(wrap(entries.error()));
  std::vector<ManifestFile> out;
  // A list recorded in the set decides which files are shown and in what order; the archive only
  // supplies sizes. A listed file that the archive lacks gets size 0, and of entries with the same
  // name the first one counts.
  if (!p.files.empty()) {
    std::unordered_map<std::string, int64_t> sizes;
    for (const auto& e : *entries) sizes.emplace(e.path, e.size_bytes);
    for (const auto& f : p.files) {
      auto it = sizes.find(f);
      out.push_back({f, it == sizes.end() ? 0 : it->second, p.index});
    }
    return out;
  }
  // Without a recorded list, all entries of the archive are taken and marked with the part's
  // number.
  for (auto& e : *entries) {
    e.part = p.index;
    out.push_back(e);
  }
  return out;
}

}  // namespace

// The document must be readable and parse, or the call fails. Trouble with the archives it names
// only adds a warning, so the recorded details can be shown even when the archives are gone.
Result<ManifestDetails> LoadManifestDetails(const Context& ctx, const fs::path& path) {
  Z_RETURN_IF_ERROR(ctx.Check());
  Z_ASSIGN_OR_RETURN(std::string text, readSetDocument(path));
  ManifestDetails d;
  fs::path folder = path.parent_path();
  // The suffix alone, in any case, selects the part set form; any other name is parsed as a single
  // manifest.
  if (ToLower(path.string()).ends_with(".parts.json")) {
    auto s = ParsePartSet(text);
    if (!s) return std::unexpected(Wrap("manifest: чтение частей: ", s.error()));
    if (s->schema != kPartSetSchema) {
      return std::unexpected(Errorf("manifest: неизвестная схема {}", Quote(s->schema)));
    }
    d.kind = "partset";
    d.run_id = s->run_id;
    d.workspace = s->workspace;
    d.project_folder = s->project_folder;
    d.machine = s->machine;
    d.machine_alias = s->machine_alias;
    d.created_at = s->created_at;
    // For a part set this is the base name and not a file. Digests are given per part in
    // part_list.
    d.archive = s->base;
    d.size_bytes = s->size_bytes;
    d.files = s->files;
    d.parts = static_cast<int64_t>(s->parts.size());
    d.note_file = s->note_file;
    for (const auto& p : s->parts) {
      // Added before the part's archive is opened, so a part that cannot be read is still listed,
      // while its files are missing from file_list.
      d.part_list.push_back({p.index, p.name, p.size_bytes, p.sha256, static_cast<int64_t>(p.files.size())});
      auto files = partFileSizes(ctx, folder, p);
      if (!files) {
        d.warnings.push_back(files.error().Text());
        continue;
      }
      d.file_list.insert(d.file_list.end(), files->begin(), files->end());
    }
    return d;
  }
  auto m = ParseManifest(text);
  if (!m) return std::unexpected(Wrap("manifest: чтение: ", m.error()));
  d.kind = "single";
  d.run_id = m->run_id;
  d.workspace = m->workspace;
  d.project_folder = m->project_folder;
  d.machine = m->machine;
  d.machine_alias = m->machine_alias;
  d.created_at = m->created_at;
  d.archive = m->archive;
  d.size_bytes = m->size_bytes;
  d.sha256 = m->sha256;
  d.files = m->files;
  d.parts = 1;
  d.note_file = m->note_file;
  auto name = safeArchiveName(m->archive);
  if (!name) {
    d.warnings.push_back("архив: " + name.error().Text());
    // The details are returned with an empty file list, since without an accepted name there is no
    // archive to open.
    return d;
  }
  auto files = zipFileSizes(ctx, folder / *name);
  if (!files) {
    d.warnings.push_back("архив: " + files.error().Text());
    return d;
  }
  d.file_list = std::move(*files);
  return d;
}

}  // namespace zandoric::fsops
