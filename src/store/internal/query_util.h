#pragma once

// Small helpers shared by the catalogue queries that take lists of ids.

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "store/internal/db.h"
#include "store/project_records.h"

namespace zandoric::store {

// The projects of those ids that exist, by id (Store::ProjectsByID on a held connection).
Result<std::map<std::string, LocatedProject>> projectsByIDIn(Conn& c, const std::vector<std::string>& ids,
                                                             std::string_view machine_id);

// The ids in their first order, each once: a chunked IN list would otherwise return the
// rows of an id named in two chunks twice.
inline std::vector<std::string> uniqueIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

inline Params idParams(std::span<const std::string> ids) {
  Params p;
  p.reserve(ids.size());
  for (const std::string& id : ids) p.emplace_back(std::string_view(id));
  return p;
}

// fn for each slice of at most kMaxInList ids, in order; the first error ends the loop.
template <class F>
Status forEachChunk(const std::vector<std::string>& ids, F&& fn) {
  for (size_t i = 0; i < ids.size(); i += kMaxInList) {
    const size_t n = std::min(kMaxInList, ids.size() - i);
    Z_RETURN_IF_ERROR(fn(std::span<const std::string>(ids.data() + i, n)));
  }
  return Ok();
}

// A one-row lookup: no row is no value and no error.
template <class R, class Scan>
Result<std::optional<R>> lookupRow(Db& db, const Context& ctx, std::string_view sql, const Params& p, Scan&& scan) {
  R out{};
  Z_ASSIGN_OR_RETURN(bool found, db.With(ctx, [&](Conn& c) {
    return c.QueryRow(sql, p, [&](const Row& r) -> Status { return scan(r, out); });
  }));
  if (!found) return std::nullopt;
  return out;
}

// Every row through scan; the first failure gives the error and no list.
template <class R, class Scan>
Result<std::vector<R>> listRows(Db& db, const Context& ctx, std::string_view sql, const Params& p, Scan&& scan) {
  return db.With(ctx, [&](Conn& c) -> Result<std::vector<R>> {
    std::vector<R> out;
    Z_RETURN_IF_ERROR(c.Query(sql, p, [&](const Row& r) -> Status {
      R v{};
      Z_RETURN_IF_ERROR(scan(r, v));
      out.push_back(std::move(v));
      return Ok();
    }));
    return out;
  });
}

}  // namespace zandoric::store
