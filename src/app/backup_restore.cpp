
#include <cerrno>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/backup.h"
#include "app/internal/module_values.h"
#include "base/unicode.h"
#include "fsops/bundle.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/regular_file.h"
#include "platform/sys.h"
#include "store/store.h"

namespace zandoric::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDBEntry = "zandoric.db";
constexpr std::string_view kManifestEntry = "manifest.json";

Error restoreError(const Error& cause) { return Wrap("бэкап: ", cause); }

// Reads a manifest written by anyone: plain nlohmann::json (linear in the text), members
// matched by exact key and then without letter case, unknown ones ignored, a value of the
// wrong type an error.
class manifestReader {
 public:
  explicit manifestReader(const nlohmann::json& obj) : obj_(obj) {}

  Status Get(std::string_view key, std::string& out) {
    const nlohmann::json* v = member(key);
    if (v == nullptr || v->is_null()) return Ok();
    if (!v->is_string()) return typeError(key, "string");
    out = v->get<std::string>();
    return Ok();
  }
  Status Get(std::string_view key, int64_t& out) {
    const nlohmann::json* v = member(key);
    if (v == nullptr || v->is_null()) return Ok();
    // Above the signed range nlohmann keeps the number unsigned (and calls it an integer too).
    if (v->is_number_unsigned()) {
      const uint64_t u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::unexpected(Errorf("json: {}: число вне диапазона", key));
      }
      out = static_cast<int64_t>(u);
      return Ok();
    }
    if (v->is_number_integer()) {
      out = v->get<int64_t>();
      return Ok();
    }
    return typeError(key, "integer");
  }
  Status Get(std::string_view key, std::vector<std::string>& out) {
    const nlohmann::json* v = member(key);
    if (v == nullptr || v->is_null()) return Ok();
    if (!v->is_array()) return typeError(key, "array of strings");
    std::vector<std::string> list;
    for (const auto& e : *v) {
      if (!e.is_string()) return typeError(key, "array of strings");
      list.push_back(e.get<std::string>());
    }
    out = std::move(list);
    return Ok();
  }

 private:
  const nlohmann::json* member(std::string_view key) const {
    auto it = obj_.find(key);
    if (it != obj_.end()) return &*it;
    for (auto i = obj_.begin(); i != obj_.end(); ++i) {
      if (EqualFold(i.key(), key)) return &*i;
    }
    return nullptr;
  }
  static Status typeError(std::string_view key, std::string_view want) {
    return std::unexpected(Errorf("json: {}: ожидается {}", key, want));
  }
  const nlohmann::json& obj_;
};

Result<BackupManifest> decodeManifest(std::string_view text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(Errorf("json: {}", e.what()));
  }
  if (!j.is_object()) return std::unexpected(Error("json: ожидается объект"));
  BackupManifest m;
  manifestReader r(j);
  Z_RETURN_IF_ERROR(r.Get("app_version", m.app_version));
  Z_RETURN_IF_ERROR(r.Get("schema_version", m.schema_version));
  Z_RETURN_IF_ERROR(r.Get("machine_id", m.machine_id));
  Z_RETURN_IF_ERROR(r.Get("created_at", m.created_at));
  Z_RETURN_IF_ERROR(r.Get("db_file", m.db_file));
  Z_RETURN_IF_ERROR(r.Get("config_files", m.config_files));
  Z_RETURN_IF_ERROR(r.Get("size_bytes", m.size_bytes));
  Z_RETURN_IF_ERROR(r.Get("sha256", m.sha256));
  return m;
}

// An entry of at most the cap; "too_big" names it when larger.
Result<std::string> readLimited(fsops::BundleReader& zip, int64_t index, const std::string& too_big) {
  auto data = zip.Read(index, kBackupEntryCap);
  if (!data) return std::unexpected(restoreError(data.error()));
  if (static_cast<int64_t>(data->size()) > kBackupEntryCap) return std::unexpected(Error(too_big));
  return data;
}

Error schemaError(int64_t have, int64_t latest) {
  return Errorf("бэкап: схема {} новее поддерживаемой {}", have, latest);
}

// Checks the unpacked catalogue: migrated by opening, then its schema, integrity and a
// truncating checkpoint; closed on every way out.
Status checkCatalogue(const Context& ctx, const fs::path& path, int64_t latest) {
  auto opened = store::Store::Open(ctx, path);
  if (!opened) return std::unexpected(Wrap("бэкап: открытие базы: ", opened.error()));
  std::unique_ptr<store::Store> db = std::move(*opened);
  Status checked = [&]() -> Status {
    // Opening ignores scripts it does not know: a catalogue from a newer program says so
    // only in its own records.
    Z_ASSIGN_OR_RETURN(int64_t have, db->SchemaVersion(ctx));
    if (have > latest) return std::unexpected(schemaError(have, latest));
    Z_RETURN_IF_ERROR(db->Integrity(ctx));
    return db->Checkpoint(ctx);
  }();
  auto closed = db->Close();
  if (!checked) return checked;
  if (!closed) return std::unexpected(Wrap("бэкап: закрытие базы: ", closed.error()));
  return Ok();
}

}  // namespace

Result<ValidatedBackup> ValidateBackup(const Context& ctx, const fs::path& backup, const fs::path& work_dir) {
  auto opened = fsops::BundleReader::Open(backup);
  if (!opened) return std::unexpected(restoreError(opened.error()));
  fsops::BundleReader& zip = *opened;
  const auto dbIndex = zip.Find(kDBEntry);
  const auto manifestIndex = zip.Find(kManifestEntry);
  if (!dbIndex || !manifestIndex) {
    return std::unexpected(Error("бэкап: нет manifest.json или zandoric.db"));
  }
  Z_ASSIGN_OR_RETURN(std::string text, readLimited(zip, *manifestIndex, "бэкап: manifest.json слишком большой"));
  auto decoded = decodeManifest(text);
  if (!decoded) return std::unexpected(Wrap("бэкап: manifest.json: ", decoded.error()));
  BackupManifest m = std::move(*decoded);
  if (m.db_file != kDBEntry || m.size_bytes < 0 || m.sha256.empty()) {
    return std::unexpected(Error("бэкап: некорректный manifest.json"));
  }
  Z_ASSIGN_OR_RETURN(int64_t latest, store::LatestSchemaVersion());
  if (m.schema_version > latest) return std::unexpected(schemaError(m.schema_version, latest));
  // What the unpacked file's shape is compared with, built while it is unpacked.
  store::PrepareCatalogueShape(m.schema_version);

  // The declared size is untrusted: a tiny entry may claim terabytes. It must fit the work
  // folder's volume before a byte is written there.
  auto space = platform::VolumeSpace(work_dir);
  if (!space) return std::unexpected(restoreError(space.error()));
  if (static_cast<uint64_t>(m.size_bytes) > space->free_bytes) {
    return std::unexpected(
        Errorf("бэкап: размер базы {} больше свободного места ({})", m.size_bytes, space->free_bytes));
  }

  const fs::path out = work_dir / kDBEntry;
  platform::Fd fd = platform::sys::Open(out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (!fd.valid()) return std::unexpected(restoreError(platform::ErrnoError("create", out, errno)));
  auto copied = zip.CopyTo(*dbIndex, fd.get(), out, m.size_bytes);
  if (!copied) return std::unexpected(restoreError(copied.error()));
  if (auto st = fd.Close(out); !st) return std::unexpected(restoreError(st.error()));
  if (copied->bytes != m.size_bytes) {
    return std::unexpected(
        Errorf("бэкап: размер базы {} не совпадает с manifest.json ({})", copied->bytes, m.size_bytes));
  }
  // The digest of exactly the bytes written to the file, taken on the way.
  if (!EqualFold(copied->sha256, m.sha256)) {
    return std::unexpected(Error("бэкап: SHA-256 базы не совпадает с manifest.json"));
  }
  // Before anything the file holds can run: its objects must be those the migrations make.
  auto shape = store::CheckCatalogueShape(ctx, out);
  if (!shape && IsError(shape.error(), store::kErrShapeDiffers)) {
    return std::unexpected(
        WrapText(fmt::format("бэкап: база не похожа на каталог Zandoric: {}", shape.error().Text()), shape.error()));
  }
  if (!shape) return std::unexpected(Wrap("бэкап: открытие базы: ", shape.error()));
  if (*shape > latest) return std::unexpected(schemaError(*shape, latest));
  // A scratch copy: opening it below need not flush it to the disk.
  if (auto st = store::UseLogWithoutSync(out); !st) return std::unexpected(Wrap("бэкап: открытие базы: ", st.error()));
  Z_RETURN_IF_ERROR(checkCatalogue(ctx, out, latest));
  return ValidatedBackup{out.string(), std::move(m)};
}

namespace {

// Writes data as dir/<name>.restore: an old one removed first, the new one created
// exclusively with mode 0600 and synced.
Status prepareOne(int dirfd, const std::string& name, std::string_view data) {
  const std::string tmp = name + ".restore";
  auto fail = [&](const Error& cause) { return std::unexpected(Wrap(fmt::format("бэкап: {}: ", name), cause)); };
  if (platform::sys::UnlinkAt(dirfd, tmp, 0) != 0 && errno != ENOENT) {
    return fail(platform::ErrnoError("remove", tmp, errno));
  }
  platform::Fd fd = platform::sys::OpenAt(dirfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd.valid()) return fail(platform::ErrnoError("create", tmp, errno));
  Status written = [&]() -> Status {
    if (platform::sys::Fchmod(fd.get(), 0600) != 0) return std::unexpected(platform::ErrnoError("chmod", tmp, errno));
    Z_RETURN_IF_ERROR(platform::WriteAll(fd.get(), data.data(), data.size(), tmp));
    Z_RETURN_IF_ERROR(platform::SyncFile(fd.get()));
    return fd.Close(tmp);
  }();
  if (!written) {
    (void)platform::sys::UnlinkAt(dirfd, tmp, 0);
    return fail(written.error());
  }
  return Ok();
}

// Renames dir/<name>.restore over dir/<name>; on failure the prepared file goes.
Status commitOne(int dirfd, const std::string& name) {
  const std::string tmp = name + ".restore";
  if (platform::sys::RenameAt(dirfd, tmp, dirfd, name) != 0) {
    const Error e = platform::ErrnoError2("rename", tmp, name, errno);
    (void)platform::sys::UnlinkAt(dirfd, tmp, 0);
    return std::unexpected(Wrap(fmt::format("бэкап: {}: ", name), e));
  }
  return Ok();
}

}  // namespace

Result<std::vector<std::string>> PrepareBackupConfigs(const fs::path& backup, const fs::path& config_dir) {
  auto opened = fsops::BundleReader::Open(backup);
  if (!opened) return std::unexpected(restoreError(opened.error()));
  fsops::BundleReader& zip = *opened;
  platform::Fd dir = platform::sys::Open(config_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir.valid()) return std::unexpected(restoreError(platform::ErrnoError("open", config_dir, errno)));
  std::vector<std::string> names;
  for (const std::string& name : backupConfigNames()) {  // "ui.json" before "worker.json"
    auto index = zip.Find(name);
    if (!index) continue;
    Z_ASSIGN_OR_RETURN(std::string data, readLimited(zip, *index, fmt::format("бэкап: {} слишком большой", name)));
    Z_RETURN_IF_ERROR(prepareOne(dir.get(), name, data));
    names.push_back(name);
  }
  return names;
}

Status CommitBackupConfigs(const fs::path& config_dir, const std::vector<std::string>& names) {
  platform::Fd dir = platform::sys::Open(config_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir.valid()) return std::unexpected(restoreError(platform::ErrnoError("open", config_dir, errno)));
  for (const std::string& name : names) Z_RETURN_IF_ERROR(commitOne(dir.get(), name));
  if (auto st = platform::SyncDir(config_dir); !st) return std::unexpected(restoreError(st.error()));
  return Ok();
}

Status RestoreBackupConfigs(const fs::path& backup, const fs::path& config_dir) {
  Z_ASSIGN_OR_RETURN(std::vector<std::string> names, PrepareBackupConfigs(backup, config_dir));
  return CommitBackupConfigs(config_dir, names);
}

void RemovePreparedConfigs(const fs::path& config_dir) {
  for (const std::string& name : backupConfigNames()) (void)platform::Unlink(config_dir / (name + ".restore"), true);
}

Result<platform::Fd> WritePendingRestore(const fs::path& record, const PendingRestore& p) {
  nlohmann::ordered_json j;
  j["stamp"] = p.stamp;
  j["files"] = p.files;
  const std::string text = j.dump();
  (void)platform::Unlink(record, true);
  // Locked before it has its name; a restore killed before the content is in leaves a record
  // that reads as unreadable, which is settled as one whose catalogue never went in.
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::CreateLocked(record, 0600));
  Status st = platform::WriteAll(fd.get(), text.data(), text.size(), record);
  if (st) st = platform::SyncFile(fd.get());
  if (st) st = platform::SyncDir(record.parent_path());
  if (!st) {
    platform::RemoveQuiet(record);
    return std::unexpected(st.error());
  }
  return fd;
}

Status FinishPendingRestore(const fs::path& record, const fs::path& config_dir, int32_t catalogue_stamp) {
  auto st = platform::LstatIfExists(record);
  if (!st) return std::unexpected(st.error());
  if (!st->has_value()) return Ok();
  // Our own file, but read as any other: a regular file of a small cap, names of the
  // settings files only.
  PendingRestore p;
  bool readable = false;
  if (auto text = platform::ReadRegularCapped(record, 4096)) {
    try {
      const auto j = nlohmann::json::parse(*text);
      p.stamp = j.at("stamp").get<int32_t>();
      for (const auto& f : j.at("files")) {
        const std::string name = f.get<std::string>();
        if (!backupConfigNames().contains(name)) throw std::runtime_error(name);
        p.files.push_back(name);
      }
      readable = p.stamp != 0;
    } catch (const std::exception&) {
      readable = false;
    }
  }
  Status done = Ok();
  if (readable && p.stamp == catalogue_stamp) {
    done = CommitBackupConfigs(config_dir, p.files);
  } else {
    RemovePreparedConfigs(config_dir);
    if (!readable) done = std::unexpected(Errorf("restore record unreadable: {}", record.string()));
  }
  (void)platform::Unlink(record, true);
  (void)platform::SyncDir(config_dir);
  return done;
}

}  // namespace zandoric::app
