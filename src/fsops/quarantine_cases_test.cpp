// The quarantine driven through links, odd names, modes and rollbacks, each case judged by a
// full listing of the temporary tree (type, mode, size, SHA-256, link target) before and
// after: whatever the case does, the tree it ends with is the tree it started from.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "fsops/internal/file_hash.h"
#include "fsops/internal/recycle_bin.h"
#include "fsops/quarantine.h"
#include "fsops/trash_plan.h"
#include "platform/fs.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

// rel -> "type mode size sha256 target" for everything under root (links not followed).
std::map<std::string, std::string> Listing(const fs::path& root) {
  // Keys are paths relative to root in sorted order, so two listings of the same tree compare
  // equal however the folders were read.
  std::map<std::string, std::string> out;
  auto walked =
      platform::Walk(Context::Background(), root, [&](const platform::WalkEntry& e) -> Result<platform::WalkAction> {
        // Depth 0 is root itself. It gets no entry, so a change to the temporary folder's own mode
        // never shows up as a difference.
        if (e.depth == 0) return platform::WalkAction::kContinue;
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type
        // bits, which the word at the front of the line already tells: a 0700 folder reads "dir
        // 700".
        std::string line = fmt::format("{:o}", e.mode & 07777);
        switch (e.type) {
          case platform::EntryType::kDir: line = "dir " + line; break;
          // The target is recorded as text and never opened, so a link pointed elsewhere shows as
          // a change while an edit behind it does not show on this line.
          case platform::EntryType::kSymlink: line = "link " + line + " -> " + fs::read_symlink(e.path).string(); break;
          case platform::EntryType::kFile: {
            // When hashing fails, the error's text stands where the hash would be. The walk goes
            // on, and the entry still differs from one that could be read.
            auto d = hashFile(Context::Background(), e.path);
            line = fmt::format("file {} {} {}", line, e.size, d ? d->sha256 : d.error().Text());
            break;
          }
          case platform::EntryType::kOther: line = "other " + line; break;
        }
        out[e.rel] = line;
        return platform::WalkAction::kContinue;
      });
  // A failed walk marks the test as failed but still returns what was gathered, so the caller's
  // comparison runs as well.
  EXPECT_TRUE(walked) << walked.error().Text();
  return out;
}

// Returns an empty string for equal listings, which is what the test loop compares against. The
// first pass over want finds missing and changed entries, the second over got finds new ones. A
// file renamed from a to b therefore yields two lines, "missing a" and "new b".
std::string Diff(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got) {
  std::string d;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) {
      d += "  missing " + k + " (" + v + ")\n";
    } else if (it->second != v) {
      d += "  changed " + k + ": " + v + " => " + it->second + "\n";
    }
  }
  for (const auto& [k, v] : got) {
    if (!want.contains(k)) d += "  new " + k + " (" + v + ")\n";
  }
  return d;
}

// Installs a rename hook for one scope. The hook sees both paths of a rename and returns 0 to let
// it go ahead or an errno to make it fail. It is set globally, so keep one alive at a time; the
// destructor clears it even when an ASSERT leaves the scope early, before the next case runs.
class ScopedRenameHook {
 public:
  explicit ScopedRenameHook(platform::RenameHook h) { platform::SetRenameHookForTest(std::move(h)); }
  ~ScopedRenameHook() { platform::SetRenameHookForTest(nullptr); }
};

// Keeps any real send inside the test's own folder.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const fs::path& p) {
    // The value is copied into a string before setenv, because the pointer getenv returned may no
    // longer be valid after the variable is changed.
    if (const char* v = getenv("XDG_DATA_HOME")) old_ = v;
    setenv("XDG_DATA_HOME", p.c_str(), 1);
  }
  ~ScopedDataHome() {
    // A variable that was unset before is unset again rather than set to an empty string, since
    // programs can tell the two apart.
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Builds a plan by hand, without the planner's checks, so a case can give ApplyQuarantine items
// the planner would refuse. The run folder is a fixed "run1", and total_bytes adds up the sizes
// the case states, not those on disk.
TrashPlan Plan(const fs::path& root, std::vector<TrashItem> items) {
  TrashPlan p;
  p.root = root;
  p.run_dir = root / "_Zandoric_quarantine" / "run1";
  p.items = std::move(items);
  for (const auto& i : p.items) p.total_bytes += i.size;
  return p;
}

// A rule set that does not build fails the test without stopping it, and an empty set is returned
// so that the error result is never dereferenced.
RuleSet Rules(std::vector<Rule> rules) {
  auto s = NewRuleSet(rules);
  EXPECT_TRUE(s) << s.error().Text();
  return s ? *s : RuleSet();
}

// The record as a report keeps it: written to JSON and read back.
Quarantine Stored(const Quarantine& q) {
  auto back = QuarantineFromJson(QuarantineToJson(q));
  EXPECT_TRUE(back) << back.error().Text();
  return back ? *back : Quarantine{};
}

// Uses lstat, so for a link this is the mode of the link itself. If the call fails the zeroed
// struct gives 0, which no expected mode here equals.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A quarantine of a.tmp and obj/ whose quarantine root was then swapped for a link to a
// folder outside the project that looks like one (its own run1 with an a.tmp).
Quarantine QuarantineThenLinkRoot(const fs::path& tmp) {
  const fs::path p = tmp / "p";
  WriteFile(p / "a.tmp", "a");
  WriteFile(p / "obj" / "x.o", "x");
  WriteFile(p / "src" / "main.c", "int main;");
  // Only a.tmp and obj are in the plan. src/main.c stays behind as a bystander that the listings
  // also watch.
  auto q = ApplyQuarantine(Plan(p, {{"a.tmp", 1, false}, {"obj", 1, true}}));
  EXPECT_TRUE(q) << q.error().Text();
  // The decoys carry the same relative names as the quarantined items. An operation that followed
  // the link would find something to move or delete, and the listing would show it.
  WriteFile(tmp / "outside" / "run1" / "a.tmp", "someone else's a");
  WriteFile(tmp / "outside" / "run1" / "obj" / "x.o", "someone else's x");
  // The real quarantine is moved aside, not deleted. It stays under tmp, so the listings cover its
  // contents too, and its old name is free for the link.
  fs::rename(p / "_Zandoric_quarantine", tmp / "aside");
  fs::create_directory_symlink(tmp / "outside", p / "_Zandoric_quarantine");
  return q ? *q : Quarantine{};
}

// One row of the table. What make does is part of the starting tree, since the first listing is
// taken after it; act runs between the two listings and has to undo whatever it moved. Rows that
// quarantine inside act return an empty record from make and ignore q.
struct Case {
  const char* name;
  // Builds the starting tree; returns what the act needs to know.
  std::function<Quarantine(const fs::path& tmp)> make;
  // Runs the operation and checks what it reports; the tree afterwards must equal the
  // starting tree.
  std::function<void(const fs::path& tmp, const Quarantine& q)> act;
};

TEST(QuarantineCasesTest, ListingsBeforeAndAfter) {
  const Case cases[] = {
      {"recycle through a linked quarantine root sends nothing", QuarantineThenLinkRoot,
       [](const fs::path& tmp, const Quarantine& q) {
         int calls = 0;
         // Wraps the real recyclePath rather than faking it: had Recycle let the linked root
         // through, the folder would really move and the listing would differ, besides the count
         // being 1.
         const RecycleFunc bin = [&](const Context& ctx, const fs::path& p) -> Result<RecycleInfo> {
           ++calls;
           RecycleInfo info;
           Z_RETURN_IF_ERROR(recyclePath(ctx, p, info));
           return info;
         };
         auto r = Stored(q).Recycle(Context::Background(), bin);
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().Text(),
                   "trash: карантин не является папкой: " + (tmp / "p" / "_Zandoric_quarantine").string());
         EXPECT_EQ(calls, 0);
         // A stored run folder sent again on its own is refused by the move itself.
         RecycleInfo info;
         // Calls recyclePath directly, past the checks in Quarantine::Recycle, to show that the
         // move refuses a run folder whose parent is a link by its own means.
         auto direct = recyclePath(Context::Background(), q.run_dir, info);
         ASSERT_FALSE(direct);
         EXPECT_EQ(direct.error().Text(),
                   "recycle: open " + (tmp / "p" / "_Zandoric_quarantine").string() + ": Not a directory");
       }},
      {"restore through a linked quarantine root pulls nothing in", QuarantineThenLinkRoot,
       [](const fs::path& tmp, const Quarantine& q) {
         auto r = Stored(q).Restore();
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().Text(),
                   "trash: карантин не является папкой: " + (tmp / "p" / "_Zandoric_quarantine").string());
         // The error must also match by identity, not only by text, so callers can recognise a
         // quarantine root that is not a folder through the wrapping.
         EXPECT_TRUE(IsError(r.error(), platform::kErrNotDir));
         // Deleting by the record is refused the same way.
         auto d = Stored(q).Delete();
         ASSERT_FALSE(d);
         EXPECT_EQ(d.error().Text(), r.error().Text());
       }},
      {"restore through a linked folder inside the run folder pulls nothing in",
       [](const fs::path& tmp) {
         const fs::path p = tmp / "p";
         WriteFile(p / "bin" / "x.pdb", "pdb");
         auto q = ApplyQuarantine(Plan(p, {{"bin/x.pdb", 3, false}}));
         EXPECT_TRUE(q) << q.error().Text();
         // Here the quarantine root and the run folder remain real folders, so the check on those
         // two passes. The refusal has to come from the step that moves the single item.
         fs::rename(q->run_dir / "bin", tmp / "aside");
         WriteFile(tmp / "outside" / "x.pdb", "someone else's pdb");
         fs::create_directory_symlink(tmp / "outside", q->run_dir / "bin");
         return *q;
       },
       [](const fs::path& tmp, const Quarantine& q) {
         auto r = Stored(q).Restore();
         ASSERT_FALSE(r);
         // The text names the item first and then the linked folder where the look failed. Only
         // the beginning is compared; the reason after the path is left open.
         EXPECT_TRUE(r.error().Text().starts_with("trash: вернуть bin/x.pdb: stat " + (q.run_dir / "bin").string()))
             << r.error().Text();
         (void)tmp;
       }},
      {"names holding a backslash are names: scopes and ignore rules see them whole",
       [](const fs::path& tmp) {
         const fs::path p = tmp / "p";
         WriteFile(p / "obj" / "x.tmp", "x");
         WriteFile(p / "obj\\sub" / "y.tmp", "y");  // one folder name, not obj/sub
         WriteFile(p / "build" / "out.o", "out");
         WriteFile(p / "build" / "my\\settings.cfg", "cfg");
         WriteFile(p / "logs\\old.log", "log");
         return Quarantine{};
       },
       [](const fs::path& tmp, const Quarantine&) {
         const fs::path p = tmp / "p";
         // The first rule deletes anything inside obj, the second the folder build, the fourth log
         // files. The third protects *.cfg files, which is what keeps build from being taken
         // whole.
         const RuleSet rules = Rules({{"delete", "any", "*", "obj", "", 0},
                                      {"delete", "dir", "build", "", "", 0},
                                      {"ignore", "file", "*.cfg", "", "", 0},
                                      {"delete", "file", "*.log", "", "", 0}});
         auto plan = PlanTrashWithRules(p, "run1", {}, {}, rules);
         ASSERT_TRUE(plan) << plan.error().Text();
         std::vector<std::string> rels;
         for (const auto& i : plan->items) rels.push_back(i.rel_path + (i.dir ? "/" : ""));
         // Tracing the rules: obj/x.tmp falls in the obj scope, while obj\sub/y.tmp does not
         // because its folder is a different single name. build holds a protected .cfg, so only
         // build/out.o is listed instead of "build/". The log file keeps its backslash in the
         // path.
         EXPECT_EQ(rels, (std::vector<std::string>{"build/out.o", "logs\\old.log", "obj/x.tmp"}));
         auto q = ApplyQuarantine(*plan);
         ASSERT_TRUE(q) << q.error().Text();
         EXPECT_TRUE(fs::exists(q->run_dir / "logs\\old.log"));
         EXPECT_TRUE(fs::exists(p / "obj\\sub" / "y.tmp"));
         EXPECT_TRUE(fs::exists(p / "build" / "my\\settings.cfg"));
         // Restore puts the files back but leaves the emptied build and obj folders in the run
         // folder. Without the Delete after it they would appear as new entries in the closing
         // listing.
         ASSERT_TRUE(Stored(*q).Restore());
         ASSERT_TRUE(Stored(*q).Delete());  // the folders made for nested items
       }},
      {"a name the record cannot hold is refused at planning, nothing moved",
       [](const fs::path& tmp) {
         WriteFile(tmp / "p" / "good.tmp", "g");
         // The byte 0xff occurs in no valid UTF-8 text, and neither does 0xfe below. One is put in
         // an item's name and the other in the project folder's name, as the two are reported with
         // different messages.
         WriteFile(tmp / "p" / "bad\xff.tmp", "b");
         WriteFile(tmp / "p\xfe" / "a.tmp", "a");
         return Quarantine{};
       },
       [](const fs::path& tmp, const Quarantine&) {
         const fs::path p = tmp / "p";
         // The pattern matches good.tmp and the unreadable name alike. One bad name refuses the
         // whole plan instead of being left out of it.
         auto plan = PlanTrash(p, "run1", {"*.tmp"}, {});
         ASSERT_FALSE(plan);
         EXPECT_EQ(plan.error().Text(), "trash: имя не в кодировке UTF-8: \"" + p.string() + "/bad\\xff.tmp\"");
         auto badRoot = PlanTrash(tmp / "p\xfe", "run1", {"*.tmp"}, {});
         ASSERT_FALSE(badRoot);
         EXPECT_EQ(badRoot.error().Text(), "trash: путь не в кодировке UTF-8: \"" + tmp.string() + "/p\\xfe\"");
         // A plan made by hand is refused by the quarantine itself, before any folder.
         auto q = ApplyQuarantine(Plan(p, {{"good.tmp", 1, false}, {"bad\xff.tmp", 1, false}}));
         ASSERT_FALSE(q);
         EXPECT_EQ(q.error().Text(), plan.error().Text());
       }},
      {"the quarantine's folders are the owner's alone",
       [](const fs::path& tmp) {
         const fs::path p = tmp / "p";
         WriteFile(p / "secret" / "key.tmp", "k");
         fs::permissions(p / "secret" / "key.tmp", fs::perms::owner_read | fs::perms::owner_write);
         fs::permissions(p / "secret", fs::perms::owner_all);
         WriteFile(p / "open" / "deep" / "x.tmp", "x");
         WriteFile(p / "whole" / "y.tmp", "y");
         return Quarantine{};
       },
       [](const fs::path& tmp, const Quarantine&) {
         const fs::path p = tmp / "p";
         // Two nested files and one whole folder: for the files ApplyQuarantine has to make the
         // folders above them, for "whole" it makes none below the run folder.
         auto q = ApplyQuarantine(
             Plan(p, {{"open/deep/x.tmp", 1, false}, {"secret/key.tmp", 1, false}, {"whole", 1, true}}));
         ASSERT_TRUE(q) << q.error().Text();
         // Every folder in this list was made by ApplyQuarantine. "open" and "secret" are new
         // folders that merely share a name with those in the project, so their mode is set, not
         // copied.
         for (const fs::path& d : {p / "_Zandoric_quarantine", q->run_dir, q->run_dir / "open",
                                   q->run_dir / "open" / "deep", q->run_dir / "secret"}) {
           EXPECT_EQ(ModeOf(d), 0700u) << d;
         }
         // Moved files and folders keep their own modes, 0600 here and 0755 below, because a
         // rename does not touch the mode of what it moves.
         EXPECT_EQ(ModeOf(q->run_dir / "secret" / "key.tmp"), 0600u);
         EXPECT_EQ(ModeOf(q->run_dir / "whole"), 0755u);  // moved as it was
         ASSERT_TRUE(Stored(*q).Restore());
         ASSERT_TRUE(Stored(*q).Delete());
       }},
      {"a rolled-back quarantine leaves none of the folders it made",
       [](const fs::path& tmp) {
         const fs::path p = tmp / "p";
         WriteFile(p / "a" / "b" / "c.tmp", "c");
         WriteFile(p / "d" / "e.tmp", "e");
         WriteFile(p / "f.tmp", "f");
         // Another run's quarantine stays as it is.
         WriteFile(p / "_Zandoric_quarantine" / "run0" / "old.tmp", "old");
         return Quarantine{};
       },
       [](const fs::path& tmp, const Quarantine&) {
         const fs::path p = tmp / "p";
         // f.tmp is last in the plan, so both nested items have been moved when the failure comes.
         // The moves back start in the run folder, do not match this path and go through.
         ScopedRenameHook hook([&](const fs::path& from, const fs::path&) { return from == p / "f.tmp" ? EIO : 0; });
         auto q = ApplyQuarantine(Plan(p, {{"a/b/c.tmp", 1, false}, {"d/e.tmp", 1, false}, {"f.tmp", 1, false}}));
         ASSERT_FALSE(q);
         EXPECT_TRUE(q.error().Text().starts_with("trash: переместить f.tmp: ")) << q.error().Text();
         // The putting back succeeded, so the error must carry the failed move alone and not the
         // incomplete mark.
         EXPECT_FALSE(IsError(q.error(), kErrQuarantineRollbackIncomplete));
       }},
      {"a rolled-back first quarantine leaves no quarantine root",
       [](const fs::path& tmp) {
         WriteFile(tmp / "p" / "a" / "b" / "c.tmp", "c");
         WriteFile(tmp / "p" / "f.tmp", "f");
         return Quarantine{};
       },
       [](const fs::path& tmp, const Quarantine&) {
         const fs::path p = tmp / "p";
         ScopedRenameHook hook([&](const fs::path& from, const fs::path&) { return from == p / "f.tmp" ? EIO : 0; });
         // Unlike the row before, no quarantine root exists at the start, so the rollback has to
         // remove that too. Nothing in this function looks for it; the closing listing does, where
         // any folder left over reads as "new".
         auto q = ApplyQuarantine(Plan(p, {{"a/b/c.tmp", 1, false}, {"f.tmp", 1, false}}));
         ASSERT_FALSE(q);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // The recycle bin's data folder lies inside the temporary tree as well, so an unexpected send
    // would show in the listing under data.
    ScopedDataHome home(tmp / "data");
    const Quarantine q = c.make(tmp.path());
    const auto before = Listing(tmp.path());
    // An ASSERT failing inside act returns from that function only. The listing below is still
    // compared, and a rename hook set in act is already cleared by then.
    c.act(tmp.path(), q);
    EXPECT_EQ(Diff(before, Listing(tmp.path())), "");
  }
}

}  // namespace
}  // namespace zandoric::fsops
