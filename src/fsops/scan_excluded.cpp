/*
 * Walks a folder tree depth-first and collects the entries that ignore masks or ignore rules keep
 * out of an archive. ScanExcluded creates a Scan with the filter and the result list, Scan::Dir
 * calls itself for folders the filter lets through, and the list is sorted at the end. A listing
 * error or a failed context check ends the scan with that error and no partial list. The two JSON
 * functions convert a single record.
 */
#include "fsops/scan_excluded.h"

#include <algorithm>
#include <cassert>

#include "base/json.h"
#include "fsops/internal/tree_filter.h"
#include "platform/dirfd.h"
#include "platform/fs.h"

namespace zandoric::fsops {

namespace {

// Holds ctx and root by reference, so it must not outlive the call that creates it.
struct Scan {
  const Context& ctx;
  const std::filesystem::path& root;
  TreeFilter filter;
  std::vector<Exclusion> out;

  // Every path the scan builds is root joined with listed names, so it is always relative
  // to root.
  std::string Rel(const std::filesystem::path& p) const {
    const auto rel = p.lexically_relative(root);
    assert(!rel.empty() && "a scanned path lies below the scanned folder");
    return rel.generic_string();
  }

  Status Dir(const std::filesystem::path& dir) {
    Z_ASSIGN_OR_RETURN(auto entries, platform::ListDirNoFollow(dir));
    for (const auto& e : entries) {
      Z_RETURN_IF_ERROR(ctx.Check());
      const std::filesystem::path p = dir / e.name;
      const bool isDir = e.type == platform::EntryType::kDir;
      const std::string_view reason = filter.SkipReason(p, e.name, isDir);
      // An excluded folder is not entered: it yields at most one record, and its content none.
      if (reason.empty()) {
        if (isDir) Z_RETURN_IF_ERROR(Dir(p));
        continue;
      }
      if (reason != kSkipIgnore) continue;  // service folders go silently
      out.push_back(Exclusion{Rel(p), isDir, std::string(kSkipIgnore)});
    }
    return Ok();
  }
};

}  // namespace

Json ExclusionToJson(const Exclusion& e) {
  Json j = Json::object();
  j["path"] = e.path;
  // A file's record has no "dir" key at all.
  if (e.dir) j["dir"] = true;
  j["reason"] = e.reason;
  return j;
}

Result<Exclusion> ExclusionFromJson(const Json& j) {
  Exclusion e;
  Z_RETURN_IF_ERROR(JsonGet(j, "path", e.path));
  Z_RETURN_IF_ERROR(JsonGet(j, "dir", e.dir));
  Z_RETURN_IF_ERROR(JsonGet(j, "reason", e.reason));
  return e;
}

Result<std::vector<Exclusion>> ScanExcluded(const Context& ctx, const std::filesystem::path& root,
                                            const std::optional<std::vector<std::string>>& excludeDirs,
                                            const std::vector<std::string>& ignore, const RuleSet& rules) {
  Z_RETURN_IF_ERROR(ctx.Check());
  // A root that cannot be examined is an error, whereas a plain file or a link gives an empty
  // list.
  Z_ASSIGN_OR_RETURN(const platform::WalkEntry top, platform::Stat(root));
  Scan scan{ctx, root, NewTreeFilter(root, excludeDirs, ignore, rules), {}};
  // A root that is not a real folder (a link included) has nothing under it to judge.
  if (top.type == platform::EntryType::kDir) Z_RETURN_IF_ERROR(scan.Dir(root));
  // Bytes are compared, so "B" sorts before "a", and the result does not depend on the listing
  // order.
  std::sort(scan.out.begin(), scan.out.end(), [](const Exclusion& a, const Exclusion& b) { return a.path < b.path; });
  // The explicit move is needed because out is a member of scan; a return would copy it otherwise.
  return std::move(scan.out);
}

}  // namespace zandoric::fsops
