#include "fsops/internal/restore_plan.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <tuple>

#include "base/quote.h"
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
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    std::string dir = key.substr(0, slash);
    if (plan.files.count(dir)) {
      plan.files.erase(key);
      return std::unexpected(Errorf("restore: файл и папка с одним именем: {}", shownName(dir)));
    }
    plan.dirs.insert(std::move(dir));
  }
  return Ok();
}

}  // namespace

Status planArchive(RestorePlan& plan, size_t ai, std::vector<std::string>* names) {
  RestoreArchive& a = *plan.archives[ai];
  const fs::path& path = a.path;
  Z_ASSIGN_OR_RETURN(platform::RegularFile f, platform::OpenRegular(path));
  a.fd = std::move(f.fd);
  Z_ASSIGN_OR_RETURN(DirectoryRecords cd, readDirectoryRecords(a.fd.get(), path));
  // libzip reads the directory on a descriptor of its own while ours is checked entry by
  // entry (its open converts every entry's time under the C library's time-zone lock, the
  // longest step here). The two readings are compared afterwards over the entries that
  // were checked, so the failure reported is the one met first in entry order either way.
  std::optional<Result<ZipReader>> lib;
  std::jthread libzip([&] { lib.emplace(openZipReaderAt(a.fd.get(), path)); });

  // Byte ranges of every record, folders included: no two may share a byte, and none may
  // run into the directory. Forty records over one stream would otherwise restore forty
  // copies of it from an archive a fortieth of their size.
  struct Range {
    uint64_t from, to;
    size_t entry;
  };
  std::vector<Range> ranges;
  ranges.reserve(cd.entries.size());
  a.first_entry = plan.entries.size();
  auto planEntry = [&](size_t i) -> Status {
    const DirectoryRecord& c = cd.entries[i];
    // Names are ours alone: libzip hands them out converted (code page 437 to UTF-8, a
    // NUL made a space), and the stored bytes are what every check below looks at.
    std::string_view stored = c.name;
    Z_ASSIGN_OR_RETURN(uint64_t data, entryDataOffset(a.fd.get(), cd, c, path));
    ranges.push_back({c.local_offset, data + c.comp_size, i});

    EntryKind kind = entryKind(stored, c.opsys, c.attrs);
    if (kind == EntryKind::kDir) return Ok();
    if (kind == EntryKind::kSymlink) {
      return std::unexpected(Errorf("restore: символические ссылки не поддерживаются: {}", shownName(stored)));
    }
    auto key = entryKey(stored);
    if (!key) {
      return std::unexpected(WrapText(
          fmt::format("restore: небезопасный путь {}: {}", Quote(shownName(stored)), key.error().Text()),
          key.error()));
    }
    Z_RETURN_IF_ERROR(claimKey(plan, *key));
    PlannedEntry e;
    e.archive = ai;
    e.index = i;
    e.key = *key;
    size_t slash = e.key.rfind('/');
    e.dir = slash == std::string::npos ? std::string() : e.key.substr(0, slash);
    e.base = slash == std::string::npos ? e.key : e.key.substr(slash + 1);
    e.size = c.size;
    e.mode = restoredMode(c.opsys, c.attrs);
    e.mtime = entryModTime(c);
    e.crc = c.crc;
    e.method = c.method;
    e.comp_size = c.comp_size;
    e.data_offset = data;
    e.plain = (c.method == ZIP_CM_STORE || c.method == ZIP_CM_DEFLATE) && !(c.flags & kFlagEncrypted);
    if (__builtin_add_overflow(plan.declared, c.size, &plan.declared)) plan.declared_overflow = true;
    if (names) names->push_back(*key);
    plan.entries.push_back(std::move(e));
    return Ok();
  };
  size_t checked = cd.entries.size();  // entries whose readings must agree
  Status ours = Ok();
  for (size_t i = 0; i < cd.entries.size(); ++i) {
    ours = planEntry(i);
    if (!ours) {
      checked = i + 1;
      break;
    }
  }

  libzip.join();
  if (!*lib) return std::unexpected(lib->error());
  a.zip = std::move(**lib);
  zip_int64_t n = zip_get_num_entries(a.zip.get(), 0);
  if (n < 0 || static_cast<size_t>(n) != cd.entries.size()) return std::unexpected(brokenDirectory(path));
  // Two readers of one directory must agree on what it says.
  for (size_t i = 0; i < checked; ++i) {
    const DirectoryRecord& c = cd.entries[i];
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(a.zip.get(), i, 0, &zs) != 0 || zs.name == nullptr) return std::unexpected(brokenDirectory(path));
    bool agree = (zs.valid & ZIP_STAT_SIZE) &&
                 zs.size == c.size && (!(zs.valid & ZIP_STAT_COMP_SIZE) || zs.comp_size == c.comp_size) &&
                 (!(zs.valid & ZIP_STAT_CRC) || zs.crc == c.crc) &&
                 (!(zs.valid & ZIP_STAT_COMP_METHOD) || zs.comp_method == c.method);
    if (!agree) return std::unexpected(brokenDirectory(path));
  }
  Z_RETURN_IF_ERROR(ours);
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& x, const Range& y) { return std::tie(x.from, x.entry) < std::tie(y.from, y.entry); });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].from < ranges[i - 1].to) {
      return std::unexpected(Errorf("zip: {}: каталог архива повреждён: записи {} и {} перекрываются",
                                    path.string(), Quote(shownName(cd.entries[ranges[i - 1].entry].name)),
                                    Quote(shownName(cd.entries[ranges[i].entry].name))));
    }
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
