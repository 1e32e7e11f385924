// Storages of a project and the snapshot of what their last check found.

#include <fmt/format.h>

#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

// ScanStorage reads these columns by position, from id at 0 to last_mismatched at 12. A column
// added or moved here needs the same change there.
constexpr std::string_view kStorageColumns =
    "id, project_id, label, path, kind, enabled, copy_enabled, created_at, updated_at, "
    "last_checked_at, last_error, last_our_archives, last_mismatched";

// A time that cannot be read makes the scan fail, and through the callback in Storages the whole
// listing with it. copy_locked is not read from the row and keeps its default.
Result<domain::Storage> ScanStorage(const Row& r) {
  domain::Storage s;
  s.id = r.Text(0);
  s.project_id = r.Text(1);
  s.label = r.Text(2);
  s.path = r.Text(3);
  s.kind = r.Text(4);
  s.enabled = r.Bool(5);
  s.copy_enabled = r.Bool(6);
  Z_ASSIGN_OR_RETURN(s.created_at, r.Time(7));
  Z_ASSIGN_OR_RETURN(s.updated_at, r.Time(8));
  Z_ASSIGN_OR_RETURN(s.last_checked_at, r.Time(9));
  s.last_error = r.Text(10);
  s.last_our_archives = r.Int(11);
  s.last_mismatched = r.Int(12);
  return s;
}

// Positions follow the SELECT in StorageArchives. storage_id is not among them, because the caller
// already filters by it.
Result<domain::StorageArchive> ScanStorageArchive(const Row& r) {
  domain::StorageArchive a;
  a.run_id = r.Text(0);
  a.name = r.Text(1);
  a.rel_path = r.Text(2);
  Z_ASSIGN_OR_RETURN(a.created_at, r.Time(3));
  a.files = r.Int(4);
  a.parts = r.Int(5);
  a.size_bytes = r.Int(6);
  Z_ASSIGN_OR_RETURN(a.seen_at, r.Time(7));
  return a;
}

// Shared by UpdateStorageCheck and SaveStorageSnapshot, so both write the same columns. The
// placeholders are filled by CheckParams, whose order must match.
constexpr std::string_view kUpdateCheck =
    "UPDATE project_storages SET last_checked_at = ?, last_error = ?, last_our_archives = ?, "
    "last_mismatched = ?, updated_at = ? WHERE id = ?";

Params CheckParams(const std::string& storage_id, const Time& checked_at, const std::string& error,
                   int64_t our_archives, int64_t mismatched) {
  // storage_id comes last because it binds to the WHERE clause. updated_at takes the present
  // moment, not checked_at, so it moves even when the check time passed in is zero.
  return {checked_at, error, our_archives, mismatched, Time::Now(), storage_id};
}

}  // namespace

// The last_* columns are left to the schema's defaults. A path already used in the same project,
// or a project that does not exist, makes the insert fail.
Status Store::AddStorage(const Context& ctx, const domain::Storage& s) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(
        "INSERT INTO project_storages (id, project_id, label, path, kind, enabled, copy_enabled, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {s.id, s.project_id, s.label, s.path, s.kind, s.enabled, s.copy_enabled, s.created_at, s.updated_at});
  });
}

Result<std::vector<domain::Storage>> Store::Storages(const Context& ctx, const std::string& project_id) {
  return db_->With(ctx, [&](Conn& c) -> Result<std::vector<domain::Storage>> {
    std::vector<domain::Storage> out;
    // NOCASE folds only the 26 ASCII letters, so "Beta" sorts between "alpha" and "gamma", while
    // Cyrillic capitals still sort apart from small letters. Equal labels have no further sort
    // key.
    Z_RETURN_IF_ERROR(
        c.Query(fmt::format("SELECT {} FROM project_storages WHERE project_id = ? ORDER BY label COLLATE NOCASE",
                            kStorageColumns),
                {project_id}, [&](const Row& r) -> Status {
                  Z_ASSIGN_OR_RETURN(auto s, ScanStorage(r));
                  out.push_back(std::move(s));
                  return Ok();
                }));
    return out;
  });
}

// An unknown id changes nothing and still succeeds. updated_at is not touched.
Status Store::UpdateStorageKind(const Context& ctx, const std::string& storage_id, const std::string& kind) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec("UPDATE project_storages SET kind = ? WHERE id = ?", {kind, storage_id});
  });
}

Status Store::SetStorageFlags(const Context& ctx, const std::string& project_id, const std::string& storage_id,
                              bool enabled, bool copy_enabled) {
  return db_->With(ctx, [&](Conn& c) -> Status {
    // The project is part of the condition, so a storage of another project counts as not found.
    // SQLite counts matched rows even if their values stay the same, so repeating the same flags
    // is no error.
    Z_ASSIGN_OR_RETURN(int64_t n, c.ExecChanges("UPDATE project_storages SET enabled = ?, copy_enabled = ?, "
                                                "updated_at = ? WHERE id = ? AND project_id = ?",
                                                {enabled, copy_enabled, Time::Now(), storage_id, project_id}));
    if (n == 0) return std::unexpected(Errorf("хранилище {} не найдено", storage_id));
    return Ok();
  });
}

Result<int64_t> Store::DeleteStorage(const Context& ctx, const std::string& project_id, const std::string& storage_id) {
  return db_->InTx(ctx, [&](Conn& c) -> Result<int64_t> {
    // Finished copies keep their rows as history of the run, as do copies belonging to another
    // project's runs. The transaction keeps the queue and the storage row from being deleted one
    // without the other.
    Z_ASSIGN_OR_RETURN(int64_t dropped,
                       c.ExecChanges("DELETE FROM archive_copies WHERE storage_id = ? "
                                     "AND status IN ('pending', 'failed') "
                                     "AND run_id IN (SELECT id FROM archive_runs WHERE project_id = ?)",
                                     {storage_id, project_id}));
    Z_RETURN_IF_ERROR(c.Exec("DELETE FROM project_storages WHERE id = ? AND project_id = ?", {storage_id, project_id}));
    // Counts copies only: 0 may mean a storage with an empty queue or no such storage at all.
    return dropped;
  });
}

// Leaves the archive rows of the last snapshot alone. An unknown id succeeds without writing.
Status Store::UpdateStorageCheck(const Context& ctx, const std::string& storage_id, const Time& checked_at,
                                 const std::string& error, int64_t our_archives, int64_t mismatched) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(kUpdateCheck, CheckParams(storage_id, checked_at, error, our_archives, mismatched));
  });
}

Status Store::SaveStorageSnapshot(const Context& ctx, const std::string& storage_id, const Time& checked_at,
                                  const std::string& error, int64_t our_archives, int64_t mismatched,
                                  const std::vector<domain::StorageArchive>& archives) {
  // One transaction, because the check columns and the old rows are already changed when an insert
  // can still fail; the error return then undoes all of it.
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    Z_RETURN_IF_ERROR(c.Exec(kUpdateCheck, CheckParams(storage_id, checked_at, error, our_archives, mismatched)));
    // Old rows go first, since a run found again would otherwise clash with its row from the
    // previous snapshot.
    Z_RETURN_IF_ERROR(c.Exec("DELETE FROM storage_archives WHERE storage_id = ?", {storage_id}));
    // An empty list leaves the storage with no archive rows. It also means an unknown storage id
    // goes unnoticed, as only an insert would be refused for it.
    for (const auto& a : archives) {
      Z_RETURN_IF_ERROR(
          c.Exec("INSERT INTO storage_archives (storage_id, run_id, name, rel_path, created_at, files, parts, "
                 "size_bytes, seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {storage_id, a.run_id, a.name, a.rel_path, a.created_at, a.files, a.parts, a.size_bytes, a.seen_at}));
    }
    return Ok();
  });
}

Result<std::vector<domain::StorageArchive>> Store::StorageArchives(const Context& ctx, const std::string& storage_id) {
  return db_->With(ctx, [&](Conn& c) -> Result<std::vector<domain::StorageArchive>> {
    std::vector<domain::StorageArchive> out;
    // Archives with the same created_at have no further sort key, so callers cannot count on their
    // order.
    Z_RETURN_IF_ERROR(
        c.Query("SELECT run_id, name, rel_path, created_at, files, parts, size_bytes, seen_at "
                "FROM storage_archives WHERE storage_id = ? ORDER BY created_at DESC",
                {storage_id}, [&](const Row& r) -> Status {
                  Z_ASSIGN_OR_RETURN(auto a, ScanStorageArchive(r));
                  out.push_back(std::move(a));
                  return Ok();
                }));
    return out;
  });
}

}  // namespace zandoric::store
