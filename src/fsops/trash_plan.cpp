/*
 * Works out which files and folders of a project belong in quarantine, without moving anything.
 * PlanTrashWithRules checks its arguments, runs Planner::Walk from the root and turns the
 * collected items into a sorted TrashPlan. Walk searches for delete verdicts; TrashDir then
 * decides whether a folder goes as one item or is split by Children, after Deletable has looked
 * for anything below that must stay. These steps share cached listings, so the plan reflects each
 * folder as it was first read. A listing error, or an item path that is not UTF-8, fails the whole
 * plan.
 */
#include "fsops/trash_plan.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "platform/dirfd.h"
#include "platform/fs.h"
#include "platform/stat.h"

namespace zandoric::fsops {

namespace {

namespace fs = std::filesystem;

bool IsIM(std::string_view name) {
  return name.size() == 2 && (name[0] == 'I' || name[0] == 'i') && (name[1] == 'M' || name[1] == 'm');
}

// The stem of a name that ends in ".backup" in any letter case (Unicode folding, so the
// suffix is 7 characters, not 7 bytes); nullopt when it does not or the stem is empty.
std::optional<std::string> BackupStem(std::string_view name) {
  constexpr std::string_view kSuffix = ".backup";
  const size_t n = CodePointLen(name);
  // A bare ".backup" has exactly 7 characters and is refused here, so the stem holds at least one.
  if (n <= kSuffix.size()) return std::nullopt;
  // "Line1.backup" has 12 characters, so the first 5 are kept. The comparison below starts at the
  // stem's size in bytes, which stays correct when the stem has multi-byte letters.
  std::string stem = CutCodePoints(name, n - kSuffix.size());
  if (!EqualFold(name.substr(stem.size()), kSuffix)) return std::nullopt;
  return stem;
}

// The extension from the last '.' of the name, dot included ("" when there is none).
std::string_view Ext(std::string_view name) {
  // A name whose single dot comes first is all extension: ".debug" gives ".debug". The result is a
  // view into name and must not outlive it.
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string JoinRel(const std::string& dir, std::string_view name) {
  // An empty dir stands for the root, so top-level entries get no leading slash.
  if (dir.empty()) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  out += '/';
  out += name;
  return out;
}

// Listings are handed out as const, which is why the remembered verdict below is mutable.
struct PEntry {
  std::string name;
  std::u32string lower;  // lower-cased and decoded, as the masks compare it
  bool dir = false;
  // The rules' verdict, kept once asked: a folder's entries are judged both when deciding
  // whether it goes whole and when it is split child by child.
  mutable std::optional<std::string_view> action;
};

// When err is set, entries and names stay empty. The failure is kept like any other result, so the
// folder is not tried again.
struct Listing {
  std::optional<Error> err;
  std::vector<PEntry> entries;
  std::vector<std::string> names;  // the siblings of neighbour rules; empty when unreadable
  int marker = -1;                 // hasTIAMarker, -1 until asked
  bool utf8 = true;                // every name of the folder's path is UTF-8
};

// One plan: the walk with its caches. Every folder is listed at most once, whether a folder
// may go whole is decided once, and the system calls reach each path from an open folder a
// few levels up, so deep trees cost linear time.
class Planner {
 public:
  Planner(fs::path root, RuleSet rules, MaskList skip)
      : root_(root), rules_(std::move(rules)), skip_(std::move(skip)), anchors_(root) {}

  // Searches folders that are not being deleted themselves. rel is the real path used for system
  // calls, norm the lower-cased one the rules compare; both must name the same folder.
  Status Walk(const std::string& rel, const std::string& norm) {
    Z_ASSIGN_OR_RETURN(const Listing* l, List(rel));
    for (const PEntry& e : l->entries) {
      // Skip masks are tested before the rules, so a delete rule cannot reach an entry they cover,
      // nor anything below it.
      if (skip_.MatchesAnyDecoded(e.lower)) continue;
      const std::string r = JoinRel(rel, e.name);
      if (e.dir) {
        // Tested before the rules too: a backup folder beside its project is passed over whole,
        // even when a delete rule names it.
        if (TiaBackup(rel, e.name)) continue;
        const std::string_view act = Action(norm, rel, e);
        if (act == kActionIgnore) continue;
        if (act == kActionDelete) {
          // False comes back for an IM folder with no project file beside it. Its delete verdict
          // is then dropped, and the folder is searched like an ordinary one.
          Z_ASSIGN_OR_RETURN(bool handled, TrashDir(r, NormChild(norm, e.name), rel, e.name, false));
          if (handled) continue;
        }
        Z_RETURN_IF_ERROR(Walk(r, NormChild(norm, e.name)));
      } else if (Action(norm, rel, e) == kActionDelete) {
        Z_RETURN_IF_ERROR(TrashFile(rel, r, e.name));
      }
    }
    return Ok();
  }

  std::vector<TrashItem> items;
  int64_t total = 0;
  // The first item whose path the quarantine record could not hold exactly.
  std::optional<std::string> unrecordable;

 private:
  // Turns a remembered failure into an error for callers that need the content. HasMarker and
  // Paired call Cached instead and treat an unreadable folder as a "no".
  Result<const Listing*> List(const std::string& rel) {
    Listing& l = Cached(rel);
    if (l.err) return std::unexpected(*l.err);
    return &l;
  }

  Listing& Cached(const std::string& rel) {
    auto [it, fresh] = listings_.try_emplace(rel);
    Listing& l = it->second;
    if (!fresh) return l;
    // Known per folder from its parent, so that no item's whole path is ever rescanned.
    if (!rel.empty()) {
      const size_t slash = rel.rfind('/');
      const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
      const auto pit = listings_.find(parent);
      const bool parentOK = pit != listings_.end() ? pit->second.utf8 : ValidUTF8(parent);
      // For a top-level folder slash is npos, and npos + 1 wraps to 0, so the whole rel is
      // checked.
      l.utf8 = parentOK && ValidUTF8(std::string_view(rel).substr(slash + 1));
    }
    auto [fd, path] = anchors_.Resolve(rel);
    auto entries = platform::ListDirAt(fd, path, root_, rel);
    if (!entries) {
      l.err = std::move(entries.error());
      return l;
    }
    l.entries.reserve(entries->size());
    l.names.reserve(entries->size());
    for (auto& e : *entries) {
      // The copy and the lower-cased form have to be taken before e.name is moved into the entry.
      l.names.push_back(e.name);
      PEntry pe;
      pe.lower = DecodeName(ToLower(e.name));
      pe.name = std::move(e.name);
      pe.dir = e.type == platform::EntryType::kDir;
      l.entries.push_back(std::move(pe));
    }
    return l;
  }

  Result<struct stat> Lstat(const std::string& rel) {
    auto [fd, path] = anchors_.Resolve(rel);
    return platform::LstatAt(fd, path, root_, rel);
  }

  // The rules' form of a child folder's path, built from the parent's: the walk joins real
  // names, so only the new name needs lower-casing.
  std::string NormChild(const std::string& norm, std::string_view name) const {
    if (rules_.Empty()) return {};
    return JoinRel(norm, ToLower(name));
  }

  std::string_view Action(const std::string& normRel, const std::string& dirRel, const PEntry& e) {
    if (rules_.Empty()) return {};
    // An entry belongs to one folder, so its verdict is the same for Walk, Deletable and Children,
    // and one stored value serves them all.
    if (!e.action) {
      // Called when a rule gets as far as its neighbour mask. The entry came from this folder's
      // listing, so the cache answers without another read.
      const SiblingsFunc siblings = [this, &dirRel]() -> const std::vector<std::string>& {
        return Cached(dirRel).names;
      };
      e.action = rules_.MatchDecoded(normRel, e.name, e.lower, e.dir, siblings);
    }
    return *e.action;
  }

  // Looks at files directly in the folder; a subfolder named like a project file does not count.
  // An unreadable folder is remembered as having no marker.
  bool HasMarker(const std::string& rel) {
    Listing& l = Cached(rel);
    if (l.marker < 0) {
      l.marker = 0;
      if (!l.err) {
        for (const auto& e : l.entries) {
          if (!e.dir && IsTIAProjectFile(e.name)) {
            l.marker = 1;
            break;
          }
        }
      }
    }
    return l.marker == 1;
  }

  // Such a folder is emptied but kept: TrashDir plans its content, and Deletable stops the folders
  // above from going whole.
  bool TiaTrash(const std::string& parentRel, std::string_view name) { return IsIM(name) && HasMarker(parentRel); }

  // "Line1.backup" counts when a real folder Line1 stands next to it and directly holds a project
  // file such as "Plant.ap17". If Line1 is missing, or is a link, the name has no special
  // standing.
  bool TiaBackup(const std::string& parentRel, std::string_view name) {
    const std::optional<std::string> base = BackupStem(name);
    if (!base) return false;
    const std::string stem = JoinRel(parentRel, *base);
    auto st = Lstat(stem);
    if (!st || !S_ISDIR(st->st_mode)) return false;
    return HasMarker(stem);
  }

  // inherited is true when the delete verdict comes from an enclosing folder and false when a rule
  // named this folder itself. The result tells Walk whether the folder has been dealt with.
  Result<bool> TrashDir(const std::string& rel, const std::string& norm, const std::string& parentRel,
                        std::string_view name, bool inherited) {
    if (IsIM(name)) {
      if (TiaTrash(parentRel, name)) {
        // The content is planned entry by entry even if all of it could go, because one item for
        // the folder would take the folder along.
        Z_RETURN_IF_ERROR(Children(rel, norm));
        return true;
      }
      // Inside a folder being deleted, an IM folder without a project file beside it gets no
      // special treatment and continues below.
      if (!inherited) return false;
    }
    Z_ASSIGN_OR_RETURN(bool whole, Deletable(rel, norm));
    if (whole) {
      Z_RETURN_IF_ERROR(WholeDir(rel));
    } else {
      Z_RETURN_IF_ERROR(Children(rel, norm));
    }
    return true;
  }

  // A folder may go whole if nothing at any depth is held back by a skip mask, a backup, an ignore
  // verdict or an IM folder that must remain. One such entry makes the enclosing folders false
  // too, up to the one first asked about. A folder that cannot be listed is an error, not a "no".
  Result<bool> Deletable(const std::string& rel, const std::string& norm) {
    if (auto it = deletable_.find(rel); it != deletable_.end()) return it->second;
    Z_ASSIGN_OR_RETURN(const Listing* l, List(rel));
    bool ok = true;
    for (const PEntry& e : l->entries) {
      if (skip_.MatchesAnyDecoded(e.lower) || (e.dir && TiaBackup(rel, e.name)) ||
          Action(norm, rel, e) == kActionIgnore || (e.dir && TiaTrash(rel, e.name))) {
        ok = false;
        break;
      }
      if (e.dir) {
        Z_ASSIGN_OR_RETURN(bool sub, Deletable(JoinRel(rel, e.name), NormChild(norm, e.name)));
        if (!sub) {
          ok = false;
          break;
        }
      }
    }
    deletable_.emplace(rel, ok);
    return ok;
  }

  // Plans the content of a folder that has a delete verdict but cannot go as one item. Unlike in
  // Walk, an entry needs no delete rule of its own here: it goes unless something holds it back.
  Status Children(const std::string& rel, const std::string& norm) {
    Z_ASSIGN_OR_RETURN(const Listing* l, List(rel));
    for (const PEntry& e : l->entries) {
      if (skip_.MatchesAnyDecoded(e.lower)) continue;
      if (e.dir && TiaBackup(rel, e.name)) continue;
      if (Action(norm, rel, e) == kActionIgnore) continue;
      const std::string r = JoinRel(rel, e.name);
      if (e.dir) {
        // With inherited set, TrashDir has no path that returns false, so just its error matters.
        Z_RETURN_IF_ERROR(TrashDir(r, NormChild(norm, e.name), rel, e.name, true));
      } else {
        Z_RETURN_IF_ERROR(TrashFile(rel, r, e.name));
      }
    }
    return Ok();
  }

  Status WholeDir(const std::string& rel) {
    // Measured first, so that a failure leaves neither an item nor a changed total.
    Z_ASSIGN_OR_RETURN(int64_t size, TreeSize(rel));
    // The item records the folder's path and nothing deeper, so names inside the folder are not
    // tested.
    if (!Cached(rel).utf8 && !unrecordable) unrecordable = rel;
    items.push_back(TrashItem{rel, size, true});
    total += size;
    return Ok();
  }

  // Adds up file sizes from lstat: a link counts with its own size, and folders themselves add
  // nothing. Deletable has already listed the whole subtree, so the listings come from the cache.
  Result<int64_t> TreeSize(const std::string& rel) {
    Z_ASSIGN_OR_RETURN(const Listing* l, List(rel));
    int64_t sum = 0;
    for (const PEntry& e : l->entries) {
      const std::string r = JoinRel(rel, e.name);
      if (e.dir) {
        Z_ASSIGN_OR_RETURN(int64_t sub, TreeSize(r));
        sum += sub;
        continue;
      }
      auto st = Lstat(r);
      if (!st) return std::unexpected(st.error());
      sum += st->st_size;
    }
    return sum;
  }

  Status TrashFile(const std::string& dirRel, const std::string& rel, std::string_view name) {
    // An unpaired file is left out of the plan without an error.
    if (!Paired(dirRel, name)) return Ok();
    auto st = Lstat(rel);
    if (!st) return std::unexpected(st.error());
    // The folder's flag and the file's own name together cover the full path. The walk goes on,
    // and the first such path is reported at the end.
    if (!unrecordable && !(Cached(dirRel).utf8 && ValidUTF8(name))) unrecordable = rel;
    items.push_back(TrashItem{rel, st->st_size, false});
    total += st->st_size;
    return Ok();
  }

  // A ".debug" file goes only together with the ".cmtp" file of the same base name.
  bool Paired(const std::string& dirRel, std::string_view name) {
    const std::string_view ext = Ext(name);
    if (!EqualFold(ext, ".debug")) return true;
    // Base names are compared without regard to case: "Main.DEBUG" is paired by "main.cmtp" in the
    // same folder.
    const std::string_view base = name.substr(0, name.size() - ext.size());
    const Listing& l = Cached(dirRel);
    if (l.err) return false;
    for (const auto& e : l.entries) {
      if (e.dir) continue;
      const std::string_view oext = Ext(e.name);
      if (EqualFold(oext, ".cmtp") &&
          EqualFold(std::string_view(e.name).substr(0, e.name.size() - oext.size()), base)) {
        return true;
      }
    }
    return false;
  }

  fs::path root_;
  RuleSet rules_;
  MaskList skip_;
  platform::DirAnchors anchors_;
  // Growing an unordered_map does not move its elements. Walk, Children, Deletable and TreeSize
  // depend on this: they hold a Listing while their recursion adds more, so entries must not be
  // erased or kept in a container that relocates them.
  std::unordered_map<std::string, Listing> listings_;
  // Splitting a folder asks about each subfolder again on the way down; without this memory a deep
  // tree would be searched anew at every level.
  std::unordered_map<std::string, bool> deletable_;
};

}  // namespace

Json TrashItemToJson(const TrashItem& item) {
  Json j = Json::object();
  j["rel_path"] = item.rel_path;
  j["size"] = item.size;
  if (item.dir) j["dir"] = true;
  return j;
}

Result<TrashItem> TrashItemFromJson(const Json& j) {
  if (!j.is_object()) return std::unexpected(Error("json: trash item: not an object"));
  TrashItem item;
  Z_RETURN_IF_ERROR(JsonGet(j, "rel_path", item.rel_path));
  Z_RETURN_IF_ERROR(JsonGet(j, "size", item.size));
  Z_RETURN_IF_ERROR(JsonGet(j, "dir", item.dir));
  return item;
}

// Accepts a non-empty stem, ".ap" in any case, and then digits up to the end. For "Plant.ap17" the
// match is at 5 and the tail is "17". ".ap17", "x.ap" and "x.ap1.bak" are refused.
bool IsTIAProjectFile(std::string_view name) {
  const std::string lower = ToLower(name);
  const size_t pos = lower.rfind(".ap");
  if (pos == std::string::npos || pos == 0 || pos + 3 >= lower.size()) return false;
  return std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(pos + 3), lower.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The id becomes a folder name below the quarantine folder. Dots and slashes are refused, so it
// cannot be ".." or add further path levels.
bool ValidRunID(std::string_view runID) {
  if (runID.empty()) return false;
  return std::all_of(runID.begin(), runID.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

namespace {

Status CheckRecordablePaths(const TrashPlan& plan) {
  for (const fs::path* p : {&plan.root, &plan.run_dir}) {
    if (!ValidUTF8(p->native())) {
      return std::unexpected(Error("trash: путь не в кодировке UTF-8: " + Quote(p->native())));
    }
  }
  return Ok();
}

Error Unrecordable(const fs::path& root, std::string_view rel) {
  return Error("trash: имя не в кодировке UTF-8: " + Quote((root / std::string(rel)).native()));
}

}  // namespace

// Tests each item path in full, so it also works for a plan that did not come straight from
// Planner.
Status CheckRecordable(const TrashPlan& plan) {
  Z_RETURN_IF_ERROR(CheckRecordablePaths(plan));
  for (const TrashItem& item : plan.items) {
    if (!ValidUTF8(item.rel_path)) return std::unexpected(Unrecordable(plan.root, item.rel_path));
  }
  return Ok();
}

Result<TrashPlan> PlanTrashWithRules(const fs::path& root, std::string_view runID,
                                     const std::vector<std::string>& patterns, const std::vector<std::string>& exclude,
                                     const RuleSet& rules) {
  Z_ASSIGN_OR_RETURN(RuleSet set, rules.WithPatterns(patterns));
  // Tested after merging, so either the rules or the patterns may be empty, but not both.
  if (set.Empty()) return std::unexpected(Error("trash: не заданы шаблоны мусора"));
  if (!ValidRunID(runID)) {
    return std::unexpected(Error("trash: недопустимый run id " + Quote(runID)));
  }
  auto cleaned = platform::CleanAbs(root);
  if (!cleaned) return std::unexpected(Wrap("trash: ", cleaned.error()));
  const fs::path& abs = *cleaned;
  // The project folder itself may be reached through a link the user named.
  if (auto st = platform::StatFollow(abs); !st || st->type != platform::EntryType::kDir) {
    return std::unexpected(Error("trash: папка проекта недоступна: " + abs.string()));
  }
  // The caller's exclusions extend the default ones and cannot replace them. Planner applies the
  // combined masks to names at each level it visits.
  std::vector<std::string> skip = DefaultExcludedDirs();
  skip.insert(skip.end(), exclude.begin(), exclude.end());

  Planner planner(abs, std::move(set), MaskList(skip));
  if (auto walked = planner.Walk("", ""); !walked) {
    return std::unexpected(Wrap(fmt::format("trash: обход {}: ", abs.string()), walked.error()));
  }
  TrashPlan plan;
  plan.root = abs;
  plan.run_dir = abs / kQuarantineDirName / std::string(runID);
  plan.items = std::move(planner.items);
  // Items arrive in walk order; sorting by path bytes makes the plan independent of how the system
  // lists folders.
  std::sort(plan.items.begin(), plan.items.end(),
            [](const TrashItem& a, const TrashItem& b) { return a.rel_path < b.rel_path; });
  plan.total_bytes = planner.total;
  // Holds just the patterns passed in, not those that came with rules.
  plan.patterns = patterns;
  // The root and the quarantine path are tested before the items, so a bad root is reported as
  // itself and not through the first item below it.
  Z_RETURN_IF_ERROR(CheckRecordablePaths(plan));
  if (planner.unrecordable) return std::unexpected(Unrecordable(abs, *planner.unrecordable));
  return plan;
}

// Starts from an empty RuleSet, so an empty patterns list is refused.
Result<TrashPlan> PlanTrash(const fs::path& root, std::string_view runID, const std::vector<std::string>& patterns,
                            const std::vector<std::string>& exclude) {
  return PlanTrashWithRules(root, runID, patterns, exclude, RuleSet());
}

}  // namespace zandoric::fsops
