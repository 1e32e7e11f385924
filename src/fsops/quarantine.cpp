#include "fsops/quarantine.h"

#include <sys/types.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "base/json.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/bundle.h"
#include "fsops/internal/archive_common.h"
#include "platform/dirfd.h"
#include "platform/fs.h"

namespace zandoric::fsops {

const Error kErrQuarantineRollbackIncomplete("trash: карантин возвращён не полностью");

namespace {

namespace fs = std::filesystem;

// The quarantine root, the run folders and the folders made inside them for nested items.
constexpr mode_t kQuarantineDirMode = 0700;

// "Nothing is there": no such file, or an element on the way that is no folder.
bool IsNotExist(const Error& err) { return IsError(err, platform::kErrNotExist) || IsError(err, platform::kErrNotDir); }

Error Occupied(const fs::path& p) { return Error("trash: место уже занято: " + p.string()); }

// Whether rel can be put back under root without overwriting anything: every existing
// element on the way must be a real folder and the last one must be free.
Status CheckPlace(const fs::path& root, const fs::path& rel) {
  fs::path cur = root;
  const fs::path parent = rel.parent_path();
  for (const auto& el : parent) {
    cur /= el;
    auto st = platform::Stat(cur);
    if (!st) {
      // The rest is created on the way back.
      if (IsError(st.error(), platform::kErrNotExist)) return Ok();
      return std::unexpected(st.error());
    }
    if (st->type != platform::EntryType::kDir) return std::unexpected(Occupied(cur));
  }
  const fs::path dst = root / rel;
  auto st = platform::Stat(dst);
  if (st) return std::unexpected(Occupied(dst));
  if (IsNotExist(st.error())) return Ok();
  return std::unexpected(st.error());
}

Status RemoveIfEmpty(const fs::path& dir) {
  auto entries = platform::ListDirNoFollow(dir);
  if (!entries) {
    if (IsError(entries.error(), platform::kErrNotExist)) return Ok();
    return std::unexpected(entries.error());
  }
  if (!entries->empty()) return Ok();
  if (auto rm = platform::RemoveDir(dir); !rm && platform::ErrnoOf(rm.error()) != ENOENT) {
    return rm;
  }
  return Ok();
}

Error WrapRel(std::string_view prefix, std::string_view rel, const Error& cause) {
  return WrapText(fmt::format("{}{}: {}", prefix, rel, cause.Text()), cause);
}

Status JoinAll(const std::vector<Error>& errs) {
  if (auto j = Join(errs)) return std::unexpected(*j);
  return Ok();
}

struct Move {
  fs::path src;  // inside the run folder
  fs::path dst;  // its place in the project
  fs::path rel;  // relative to the run folder
};

// Whether dst is a regular file holding exactly the bytes of the regular file src.
Result<bool> SameBytes(const fs::path& src, const fs::path& dst) {
  auto a = platform::Stat(src);
  auto b = platform::Stat(dst);
  if (!a || !b || a->type != platform::EntryType::kFile || b->type != platform::EntryType::kFile ||
      a->size != b->size) {
    return false;
  }
  const Context& ctx = Context::Background();
  Z_ASSIGN_OR_RETURN(std::string da, FileSHA256(ctx, src));
  Z_ASSIGN_OR_RETURN(std::string db, FileSHA256(ctx, dst));
  return da == db;
}

Status CollectMoves(const fs::path& absRoot, const fs::path& runDir, const fs::path& dir, const fs::path& rel,
                    std::vector<Move>& out, std::vector<std::string>& inPlace) {
  Z_ASSIGN_OR_RETURN(auto entries, platform::ListDirNoFollow(dir));
  for (const auto& e : entries) {
    const fs::path r = rel.empty() ? fs::path(e.name) : rel / e.name;
    if (e.type == platform::EntryType::kDir) {
      Z_RETURN_IF_ERROR(CollectMoves(absRoot, runDir, dir / e.name, r, out, inPlace));
      continue;
    }
    Z_ASSIGN_OR_RETURN(fs::path dst, TrashSafeJoin(absRoot, r.generic_string()));
    const fs::path dstRel = dst.lexically_relative(absRoot);
    auto place = CheckPlace(absRoot, dstRel);
    if (!place) {
      // Back in place already: nothing to move, and the copy here stays where it is.
      if (e.type == platform::EntryType::kFile && platform::CheckNoLinksUnder(absRoot, dstRel)) {
        Z_ASSIGN_OR_RETURN(bool same, SameBytes(dir / e.name, dst));
        if (same) {
          inPlace.push_back(r.generic_string());
          continue;
        }
      }
      return std::unexpected(place.error());
    }
    out.push_back(Move{dir / e.name, std::move(dst), r});
  }
  return Ok();
}

Status RollbackMoves(const fs::path& runDir, const std::vector<Move>& done) {
  std::vector<Error> errs;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (auto st = platform::Stat(it->dst); !st && IsNotExist(st.error())) continue;
    if (auto mk = platform::MkdirAllUnder(runDir, it->rel.parent_path(), kQuarantineDirMode); !mk) {
      errs.push_back(mk.error());
      continue;
    }
    if (auto mv = platform::RenameNoReplace(it->dst, it->src); !mv) {
      errs.push_back(WrapRel("trash: откат ", it->rel.generic_string(), mv.error()));
    }
  }
  return JoinAll(errs);
}

Status CollectDirs(const fs::path& dir, std::vector<fs::path>& out) {
  Z_ASSIGN_OR_RETURN(auto entries, platform::ListDirNoFollow(dir));
  for (const auto& e : entries) {
    if (e.type != platform::EntryType::kDir) continue;
    out.push_back(dir / e.name);
    Z_RETURN_IF_ERROR(CollectDirs(dir / e.name, out));
  }
  return Ok();
}

Status RemoveEmptyDirs(const fs::path& runDir) {
  std::vector<fs::path> dirs;
  Z_RETURN_IF_ERROR(CollectDirs(runDir, dirs));
  dirs.push_back(runDir);
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
  std::vector<Error> errs;
  for (const auto& d : dirs) {
    if (auto r = RemoveIfEmpty(d); !r) errs.push_back(r.error());
  }
  return JoinAll(errs);
}

// The quarantine root and the run folder must be real folders (or gone): nothing is moved,
// removed or recycled through a link that took the place of one of them.
Status CheckRealDir(const fs::path& dir) {
  auto st = platform::Stat(dir);
  if (!st) {
    if (IsError(st.error(), platform::kErrNotExist)) return Ok();
    return std::unexpected(st.error());
  }
  if (st->type != platform::EntryType::kDir) {
    const Error cause = platform::ErrnoError("open", dir, ENOTDIR);
    return std::unexpected(WrapText("trash: карантин не является папкой: " + dir.string(), cause));
  }
  return Ok();
}

// A record read back from a report could name any folder: only a run folder directly in
// its project's quarantine root, both of them real folders, is ever touched.
Status CheckRunDir(const fs::path& root, const fs::path& runDir) {
  const fs::path qroot = runDir.parent_path();
  const fs::path name = runDir.filename();
  if (qroot.lexically_normal() != (root / kQuarantineDirName).lexically_normal() || name.empty() || name == "." ||
      name == "..") {
    return std::unexpected(Error("trash: карантин вне папки проекта: " + runDir.string()));
  }
  Z_RETURN_IF_ERROR(CheckRealDir(qroot));
  return CheckRealDir(runDir);
}

}  // namespace

Result<fs::path> TrashSafeJoin(const fs::path& root, std::string_view rel) {
  const auto refuse = [&] { return std::unexpected(Error("trash: путь вне проекта: " + Quote(rel))); };
  const std::string clean = CleanPath(rel);
  if (clean == "." || clean == ".." || clean.starts_with('/') || clean.starts_with("../")) {
    return refuse();
  }
  const fs::path joined = root / clean;
  const fs::path back = joined.lexically_relative(root);
  const std::string b = back.generic_string();
  if (b.empty() || b == ".." || b.starts_with("../")) return refuse();
  return joined;
}

Json QuarantineToJson(const Quarantine& q) {
  Json j = Json::object();
  j["root"] = q.root.string();
  j["run_dir"] = q.run_dir.string();
  Json items = Json::array();
  for (const auto& it : q.items) items.push_back(TrashItemToJson(it));
  j["items"] = std::move(items);
  j["total_bytes"] = q.total_bytes;
  return j;
}

Result<Quarantine> QuarantineFromJson(const Json& j) {
  if (!j.is_object()) return std::unexpected(Error("json: quarantine: not an object"));
  Quarantine q;
  std::string root, runDir;
  Z_RETURN_IF_ERROR(JsonGet(j, "root", root));
  Z_RETURN_IF_ERROR(JsonGet(j, "run_dir", runDir));
  Z_RETURN_IF_ERROR(JsonGet(j, "total_bytes", q.total_bytes));
  q.root = root;
  q.run_dir = runDir;
  if (const Json* items = JsonMember(j, "items"); items && !items->is_null()) {
    if (!items->is_array()) return std::unexpected(Error("json: items: not an array"));
    for (const auto& it : *items) {
      Z_ASSIGN_OR_RETURN(TrashItem item, TrashItemFromJson(it));
      q.items.push_back(std::move(item));
    }
  }
  return q;
}

Result<Quarantine> ApplyQuarantine(const TrashPlan& plan) {
  Quarantine q{plan.root, plan.run_dir, {}, plan.total_bytes};
  if (plan.items.empty()) return q;
  // A path the record cannot hold byte for byte could never be put back from it.
  Z_RETURN_IF_ERROR(CheckRecordable(plan));
  if (auto chk = CheckRunDir(plan.root, plan.run_dir); !chk) {
    return std::unexpected(Wrap("trash: создать карантин: ", chk.error()));
  }
  // The user's files waiting for a decision: the quarantine's folders are the owner's alone,
  // whatever the folders they came from allowed.
  std::vector<fs::path> created;
  const fs::path runRel = fs::path(kQuarantineDirName) / plan.run_dir.filename();
  // Once nothing of the user's is inside them: none of the folders this call made stays
  // behind, deepest first. A folder that cannot be removed is only an empty folder; the
  // failure that matters is the one that led here.
  const auto removeCreated = [&created] {
    for (auto it = created.rbegin(); it != created.rend(); ++it) (void)RemoveIfEmpty(*it);
  };
  buildStep("quarantine-begin");
  if (auto mk = platform::MkdirAllUnder(plan.root, runRel, kQuarantineDirMode, &created); !mk) {
    removeCreated();
    return std::unexpected(Wrap("trash: создать карантин: ", mk.error()));
  }

  const auto abort = [&q, &removeCreated](const Error& cause) -> Result<Quarantine> {
    auto restored = q.Restore();
    if (restored) {
      removeCreated();
      return std::unexpected(cause);
    }
    const Error incomplete(
        fmt::format("{}: {}: {}", kErrQuarantineRollbackIncomplete.Text(), q.run_dir.string(), restored.error().Text()),
        {kErrQuarantineRollbackIncomplete, restored.error()});
    return std::unexpected(*Join({cause, incomplete}));
  };

  for (const TrashItem& item : plan.items) {
    auto src = TrashSafeJoin(plan.root, item.rel_path);
    if (!src) return abort(src.error());
    const fs::path rel = src->lexically_relative(plan.root);
    const fs::path dst = plan.run_dir / rel;
    if (auto chk = platform::CheckNoLinksUnder(plan.root, rel); !chk) {
      return abort(WrapRel("trash: переместить ", item.rel_path, chk.error()));
    }
    if (auto mk = platform::MkdirAllUnder(plan.run_dir, rel.parent_path(), kQuarantineDirMode, &created); !mk) {
      return abort(mk.error());
    }
    if (auto mv = platform::RenameNoReplace(*src, dst); !mv) {
      return abort(WrapRel("trash: переместить ", item.rel_path, mv.error()));
    }
    q.items.push_back(item);
    buildStep(fmt::format("quarantine-moved:{}", q.items.size()));
  }
  return q;
}

Status Quarantine::Delete() const {
  if (run_dir.empty()) return Ok();
  Z_RETURN_IF_ERROR(CheckRunDir(root, run_dir));
  Z_RETURN_IF_ERROR(platform::RemoveAllNoFollow(run_dir));
  return RemoveIfEmpty(run_dir.parent_path());
}

Status Quarantine::Restore() const {
  if (run_dir.empty() || items.empty()) return Ok();
  // Before any move: a run folder reached through a link would pull outside files into the
  // project.
  Z_RETURN_IF_ERROR(CheckRunDir(root, run_dir));
  std::vector<Error> errs;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    auto dst = TrashSafeJoin(root, it->rel_path);
    if (!dst) {
      errs.push_back(dst.error());
      continue;
    }
    const fs::path rel = dst->lexically_relative(root);
    const fs::path src = run_dir / rel;
    if (auto chk = platform::CheckNoLinksUnder(run_dir, rel); !chk) {
      errs.push_back(WrapRel("trash: вернуть ", it->rel_path, chk.error()));
      continue;
    }
    auto st = platform::Stat(*dst);
    if (st) {
      errs.push_back(Occupied(*dst));
      continue;
    }
    if (!IsNotExist(st.error())) {
      errs.push_back(st.error());
      continue;
    }
    if (auto mk = platform::MkdirAllUnder(root, rel.parent_path()); !mk) {
      errs.push_back(mk.error());
      continue;
    }
    // The no-replace rename: a place taken after the look above still keeps the user's file.
    if (auto mv = platform::RenameNoReplace(src, *dst); !mv) {
      if (platform::ErrnoOf(mv.error()) == EEXIST) {
        errs.push_back(Occupied(*dst));
      } else {
        errs.push_back(WrapRel("trash: вернуть ", it->rel_path, mv.error()));
      }
    }
  }
  if (!errs.empty()) return JoinAll(errs);
  if (auto r = RemoveIfEmpty(run_dir); !r) errs.push_back(r.error());
  if (auto r = RemoveIfEmpty(run_dir.parent_path()); !r) errs.push_back(r.error());
  return JoinAll(errs);
}

Result<RecycleInfo> Quarantine::Recycle(const Context& ctx, const RecycleFunc& recycle) const {
  if (items.empty()) return RecycleInfo{};
  assert(recycle && "a quarantine is recycled through a recycle bin");
  // The recycle bin takes whatever the path reaches: never a folder elsewhere that a link
  // in place of the quarantine root or the run folder leads to.
  Z_RETURN_IF_ERROR(CheckRunDir(root, run_dir));
  return recycle(ctx, run_dir);
}

Result<QuarantineRestored> RestoreQuarantineDir(const fs::path& root, const fs::path& runDir) {
  auto cleanRoot = platform::CleanAbs(root);
  if (!cleanRoot) return std::unexpected(Wrap("trash: ", cleanRoot.error()));
  auto cleanRun = platform::CleanAbs(runDir);
  if (!cleanRun) return std::unexpected(Wrap("trash: ", cleanRun.error()));
  const fs::path& absRoot = *cleanRoot;
  const fs::path& absRun = *cleanRun;
  // Paths compare byte for byte: on a case-sensitive file system another spelling is
  // another folder.
  const fs::path qroot = absRoot / kQuarantineDirName;
  if (absRun.parent_path() != qroot) {
    return std::unexpected(Error("trash: карантин вне папки проекта: " + runDir.string()));
  }

  std::vector<Move> moves;
  QuarantineRestored result;
  Status collected = CheckRealDir(qroot);
  if (collected) collected = CheckRealDir(absRun);
  if (collected) collected = CollectMoves(absRoot, absRun, absRun, fs::path(), moves, result.in_place);
  if (!collected) return std::unexpected(Wrap("trash: проверить карантин: ", collected.error()));

  for (size_t i = 0; i < moves.size(); ++i) {
    const Move& m = moves[i];
    std::optional<Error> cause;
    if (auto mk = platform::MkdirAllUnder(absRoot, m.dst.lexically_relative(absRoot).parent_path()); !mk) {
      cause = mk.error();
    } else if (auto mv = platform::RenameNoReplace(m.src, m.dst); !mv) {
      cause = WrapRel("trash: вернуть ", m.rel.generic_string(), mv.error());
    }
    if (cause) {
      const std::vector<Move> done(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(i));
      return std::unexpected(*Join({cause, ErrorOf(RollbackMoves(absRun, done))}));
    }
  }
  for (const Move& m : moves) result.restored.push_back(m.rel.generic_string());
  Z_RETURN_IF_ERROR(RemoveEmptyDirs(absRun));
  Z_RETURN_IF_ERROR(RemoveIfEmpty(qroot));
  return result;
}

}  // namespace zandoric::fsops
