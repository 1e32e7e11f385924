#include "fsops/internal/restore_plan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <tuple>

#include "base/quote.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/central_directory.h"
#include "fsops/internal/name_safety.h"
#include "fsops/internal/set_member.h"
#include "platform/regular_file.h"

namespace zandoric::fsops {
namespace fs = std::filesystem;

namespace {

constexpr uint16_t kFlagEncrypted = 0x0001;

// A file and a folder of one name cannot both be restored.
Status claimKey(RestorePlan& plan, const std::string& key) {
  auto clash = [&] { return std::unexpected(Errorf("restore: файл и папка с одним именем: {}", shownName(key))); };
  if (plan.dirs.count(key)) return clash();
  if (!plan.files.insert(key).second) {
    return std::unexpected(Errorf("restore: файл встречается дважды: {}", shownName(key)));
  }
  // Folders from the innermost out, up to the first one claimed before: its own folders
  // were claimed with it. No name is both a file and a folder, so at most one of them can
  // be a file.
  for (size_t slash = key.rfind('/'); slash != std::string::npos && slash != 0; slash = key.rfind('/', slash - 1)) {
    std::string dir = key.substr(0, slash);
    if (plan.dirs.count(dir)) break;
    if (plan.files.count(dir)) {
      plan.files.erase(key);
      return std::unexpected(Errorf("restore: файл и папка с одним именем: {}", shownName(dir)));
    }
    plan.dirs.insert(std::move(dir));
  }
  return Ok();
}

// What the two readers of a directory must agree on, per entry.
struct RecordFacts {
  uint64_t size, comp_size;
  uint32_t crc;
  uint16_t method;
};

// Opens libzip's reader into a; the readings agree up to the index given (the count of
// entries when they agree on all).
Result<size_t> readWithLibzip(RestoreArchive& a, const fs::path& path, const std::vector<RecordFacts>& ours) {
  {
    // One open at a time: each spends its time converting entry times under the C
    // library's time-zone lock, which two opens would only take turns at.
    static std::mutex openMu;
    std::lock_guard lk(openMu);
    Z_ASSIGN_OR_RETURN(a.zip, openZipReaderAt(a.fd.get(), path));
  }
  zip_int64_t n = zip_get_num_entries(a.zip.get(), 0);
  if (n < 0 || static_cast<size_t>(n) != ours.size()) return std::unexpected(brokenDirectory(path));
  for (size_t i = 0; i < ours.size(); ++i) {
    const RecordFacts& c = ours[i];
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(a.zip.get(), i, 0, &zs) != 0 || zs.name == nullptr) return i;
    bool agree = (zs.valid & ZIP_STAT_SIZE) && zs.size == c.size &&
                 (!(zs.valid & ZIP_STAT_COMP_SIZE) || zs.comp_size == c.comp_size) &&
                 (!(zs.valid & ZIP_STAT_CRC) || zs.crc == c.crc) &&
                 (!(zs.valid & ZIP_STAT_COMP_METHOD) || zs.comp_method == c.method);
    if (!agree) return i;
  }
  return ours.size();
}

// The readings' verdict over the first checked entries; the caller holds zip_mu.
Status directoryVerdict(RestoreArchive& a, size_t checked) {
  if (a.zip_reading.joinable()) a.zip_reading.join();
  if (!a.zip_agreed) return Ok();  // no reading was started
  if (!*a.zip_agreed) return std::unexpected(a.zip_agreed->error());
  if (**a.zip_agreed < checked) return std::unexpected(brokenDirectory(a.path));
  return Ok();
}

// An entry's own checks, which need nothing from the other entries: its local header, its
// kind and its key.
struct OwnFacts {
  uint64_t data = 0;  // where its data begins
  EntryKind kind = EntryKind::kFile;
  std::string key;  // files only
};

// Entries checked on several threads a block at a time (bounding what is held), taken by
// each thread in batches.
constexpr size_t kOwnBlock = 16384;
constexpr size_t kOwnBatch = 128;
constexpr size_t kMaxOwnThreads = 8;

Result<OwnFacts> ownFacts(int fd, const DirectoryRecords& cd, const DirectoryRecord& c, const fs::path& path) {
  OwnFacts f;
  // Names are ours alone: libzip hands them out converted (code page 437 to UTF-8, a NUL
  // made a space), and the stored bytes are what every check below looks at.
  std::string_view stored = c.name;
  Z_ASSIGN_OR_RETURN(f.data, entryDataOffset(fd, cd, c, path));
  f.kind = entryKind(stored, c.opsys, c.attrs);
  if (f.kind == EntryKind::kDir) return f;
  if (f.kind == EntryKind::kSymlink) {
    return std::unexpected(Errorf("restore: символические ссылки не поддерживаются: {}", shownName(stored)));
  }
  auto key = entryKey(stored);
  if (!key) {
    return std::unexpected(WrapText(
        fmt::format("restore: небезопасный путь {}: {}", Quote(shownName(stored)), key.error().Text()), key.error()));
  }
  f.key = std::move(*key);
  return f;
}

}  // namespace

Status settleDirectory(RestoreArchive& a) {
  std::lock_guard lk(a.zip_mu);
  return directoryVerdict(a, a.zip_checked);
}

Result<zip_t*> libzipReader(RestoreArchive& a) {
  Z_RETURN_IF_ERROR(directoryVerdict(a, a.zip_checked));
  return a.zip.get();
}

Status planArchive(RestorePlan& plan, size_t ai, std::vector<std::string>* names) {
  RestoreArchive& a = *plan.archives[ai];
  const fs::path& path = a.path;
  Z_ASSIGN_OR_RETURN(platform::RegularFile f, platform::OpenRegular(path));
  a.fd = std::move(f.fd);
  Z_ASSIGN_OR_RETURN(DirectoryRecords cd, readDirectoryRecords(a.fd.get(), path));
  buildStage("restore-directory-read");
  // libzip reads the directory on a descriptor of its own while ours is checked entry by
  // entry (its open converts every entry's time under the C library's time-zone lock, the
  // longest step here). The two readings are compared over the entries that were checked:
  // at once when ours failed, so the failure reported is the one met first in entry order
  // either way; otherwise on libzip's thread while the entries are extracted, its verdict
  // ranking before any extraction's.
  std::vector<RecordFacts> facts;
  facts.reserve(cd.entries.size());
  for (const DirectoryRecord& c : cd.entries) facts.push_back({c.size, c.comp_size, c.crc, c.method});
  a.zip_reading = std::jthread([&a, path, facts = std::move(facts)] { a.zip_agreed = readWithLibzip(a, path, facts); });

  // Byte ranges of every record, folders included: no two may share a byte, and none may
  // run into the directory. Forty records over one stream would otherwise restore forty
  // copies of it from an archive a fortieth of their size.
  struct Range {
    uint64_t from, to;
    size_t entry;
  };
  std::vector<Range> ranges;
  ranges.reserve(cd.entries.size());
  plan.files.reserve(plan.files.size() + cd.entries.size());
  a.first_entry = plan.entries.size();
  // Each entry's own checks need nothing from the others and run on several threads, a
  // block of entries at a time; what the entries must agree on (no name twice, a file and
  // a folder never of one name) is then taken in entry order, so the failure reported is
  // the first in entry order, as one pass would meet it.
  auto placeEntry = [&](size_t i, Result<OwnFacts>& own) -> Status {
    if (!own) return std::unexpected(own.error());
    const DirectoryRecord& c = cd.entries[i];
    ranges.push_back({c.local_offset, own->data + c.comp_size, i});
    if (own->kind == EntryKind::kDir) return Ok();
    Z_RETURN_IF_ERROR(claimKey(plan, own->key));
    if (names) names->push_back(own->key);
    PlannedEntry e;
    e.archive = ai;
    e.index = i;
    e.key = std::move(own->key);
    size_t slash = e.key.rfind('/');
    e.dir = slash == std::string::npos ? std::string() : e.key.substr(0, slash);
    e.base = slash == std::string::npos ? e.key : e.key.substr(slash + 1);
    e.size = c.size;
    e.mode = restoredMode(c.opsys, c.attrs);
    e.mtime = entryModTime(c);
    e.crc = c.crc;
    e.method = c.method;
    e.comp_size = c.comp_size;
    e.data_offset = own->data;
    e.plain = (c.method == ZIP_CM_STORE || c.method == ZIP_CM_DEFLATE) && !(c.flags & kFlagEncrypted);
    if (__builtin_add_overflow(plan.declared, c.size, &plan.declared)) plan.declared_overflow = true;
    plan.entries.push_back(std::move(e));
    return Ok();
  };
  const size_t n = cd.entries.size();
  size_t checked = n;  // entries whose readings must agree
  Status ours = Ok();
  std::vector<Result<OwnFacts>> own;
  for (size_t from = 0; from < n && ours; from += kOwnBlock) {
    const size_t count = std::min(n - from, kOwnBlock);
    own.assign(count, OwnFacts{});
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t k; (k = next.fetch_add(kOwnBatch)) < count;) {
        for (size_t j = k; j < std::min(count, k + kOwnBatch); ++j) {
          own[j] = ownFacts(a.fd.get(), cd, cd.entries[from + j], path);
        }
      }
    };
    {
      size_t helpers = std::min<size_t>(kMaxOwnThreads, std::thread::hardware_concurrency());
      helpers = std::min(helpers, count / kOwnBatch / 4);
      std::vector<std::jthread> pool;
      for (size_t t = 1; t < helpers; ++t) pool.emplace_back(work);
      work();
    }
    for (size_t j = 0; j < count; ++j) {
      ours = placeEntry(from + j, own[j]);
      if (!ours) {
        checked = from + j + 1;
        break;
      }
    }
  }
  if (ours) {
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& x, const Range& y) { return std::tie(x.from, x.entry) < std::tie(y.from, y.entry); });
    for (size_t i = 1; i < ranges.size(); ++i) {
      if (ranges[i].from < ranges[i - 1].to) {
        ours = std::unexpected(Errorf("zip: {}: каталог архива повреждён: записи {} и {} перекрываются", path.string(),
                                      Quote(shownName(cd.entries[ranges[i - 1].entry].name)),
                                      Quote(shownName(cd.entries[ranges[i].entry].name))));
        break;
      }
    }
  }
  buildStage("restore-entries-checked");
  std::lock_guard lk(a.zip_mu);
  a.zip_checked = checked;
  if (!ours) {
    // libzip's failure over the entries checked comes first.
    Z_RETURN_IF_ERROR(directoryVerdict(a, checked));
    return ours;
  }
  a.entry_count = plan.entries.size() - a.first_entry;
  return Ok();
}

Result<FileDigest> archiveDigest(const Context& ctx, const RestoreArchive& a) {
  if (a.fd.valid()) return hashFd(ctx, a.fd.get(), a.path);
  return hashFile(ctx, a.path);
}

Status checkDigest(const RestoreArchive& a, const FileDigest& d) {
  if (a.single) {
    if (a.listed_size != 0 && d.size != a.listed_size) {
      return std::unexpected(Errorf("restore: размер {}, в манифесте {}", d.size, a.listed_size));
    }
    if (!sameDigest(d.sha256, a.sha256)) return std::unexpected(Error("restore: SHA-256 не совпадает"));
    return Ok();
  }
  if (d.size != a.listed_size) {
    return std::unexpected(Errorf("restore: {} размер {}, в списке {}", a.name, d.size, a.listed_size));
  }
  if (!sameDigest(d.sha256, a.sha256)) {
    return std::unexpected(Errorf("restore: {} SHA-256 не совпадает", a.name));
  }
  return Ok();
}

}  // namespace zandoric::fsops
