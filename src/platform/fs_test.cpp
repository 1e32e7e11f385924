/*
 * Exercises the file primitives against real temporary folders and checks the resulting disk state
 * as well as the returned status. Failures are compared through sentinels and ErrnoOf, so the
 * error cases come first and the rename, temporary-file, lock, sync and walk cases lean on them.
 * The rename hook and the locale are process-wide, so a case that changes one puts it back before
 * it ends. Lock cases need a second open file description, taken either in a forked child or by a
 * sweep in the same process. Walk cases flatten each visit into a depth:type:rel string, so order,
 * type and depth are compared together.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include <clocale>

#include "platform/sys.h"
#include "testing/testutil.h"

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

TEST(ErrnoErrorTest, CarriesKindAndNumber) {
  struct Case {
    int err;
    // The one sentinel that must match, or null when the number belongs to none of them.
    const Error* kind;
  };
  // ENOTEMPTY shares a sentinel with EEXIST because a rename onto a folder with contents may
  // report either, and callers treat both as a taken name. EIO stands for a number without a kind.
  const Case cases[] = {{ENOENT, &kErrNotExist}, {ENOTDIR, &kErrNotDir},    {EEXIST, &kErrExist},
                        {ENOTEMPTY, &kErrExist}, {EACCES, &kErrPermission}, {EPERM, &kErrPermission},
                        {EIO, nullptr}};
  for (const auto& c : cases) {
    Error e = ErrnoError("open", "/a b/c", c.err);
    EXPECT_EQ(e.Text(), std::string("open /a b/c: ") + strerror(c.err));
    const Error* all[] = {&kErrNotExist, &kErrNotDir, &kErrExist, &kErrPermission};
    // Checks the sentinels that must not match too: for EACCES only kErrPermission may answer
    // true, and for EIO, whose kind is null, all four must answer false.
    for (const Error* k : all) EXPECT_EQ(IsError(e, *k), k == c.kind) << c.err;
    // The number survives wrapping and joining.
    Error wrapped = Wrap("archive: ", *Join({Errorf("other"), Wrap("x: ", e)}));
    EXPECT_EQ(ErrnoOf(wrapped), c.err);
  }
  EXPECT_EQ(ErrnoOf(Errorf("errno 2")), 0);  // the text alone is not the number
}

// strerror follows LC_MESSAGES, so error text built directly from it would change with the user's
// language. The expected strings are spelled out here, since comparing with strerror would hide
// such a change.
TEST(ErrnoErrorTest, TextIsTheCLocalesWhateverTheProgramSet) {
  // Copied into a string because the buffer setlocale returns may be overwritten by the later
  // calls.
  const std::string before = setlocale(LC_ALL, nullptr);
  setlocale(LC_ALL, "");
  setlocale(LC_MESSAGES, "ru_RU.UTF-8");  // absent locales leave the setting as it was
  EXPECT_EQ(ErrnoError("open", "/x", ENOENT).Text(), "open /x: No such file or directory");
  EXPECT_EQ(ErrnoError("read", "/x", EIO).Text(), "read /x: Input/output error");
  setlocale(LC_ALL, before.c_str());
}

TEST(RandomTailTest, LengthAlphabetAndSpread) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string t = RandomTail(16);
    ASSERT_EQ(t.size(), 16u);
    for (char c : t) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << t;
    seen.insert(t);
  }
  // With 36 possible characters in 16 places, a repeat among 200 tails is practically impossible
  // by chance, so a smaller set means the generator repeats itself.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RenameNoReplaceTest, MovesToFreeNameRefusesTakenOne) {
  TempDir d;
  WriteFile(d / "a", "A");
  WriteFile(d / "b", "B");
  auto r = RenameNoReplace(d / "a", d / "b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), kErrExist)) << r.error().Text();
  EXPECT_EQ(ErrnoOf(r.error()), EEXIST);
  EXPECT_EQ(ReadFile(d / "a"), "A");
  EXPECT_EQ(ReadFile(d / "b"), "B");

  ASSERT_TRUE(RenameNoReplace(d / "a", d / "c"));
  EXPECT_FALSE(fs::exists(d / "a"));
  EXPECT_EQ(ReadFile(d / "c"), "A");

  // A missing source must fail as kErrNotExist and leave nothing at the target, not even a
  // reserved empty name.
  auto missing = RenameNoReplace(d / "nope", d / "d");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsError(missing.error(), kErrNotExist));
  EXPECT_FALSE(fs::exists(d / "d"));
}

TEST(RenameOverTest, ReplacesAndConsultsTheHook) {
  TempDir dir;
  WriteFile(dir / "a", "new");
  WriteFile(dir / "b", "old");
  SetRenameHookForTest([](const fs::path&, const fs::path&) { return EIO; });
  auto refused = RenameOver(dir / "a", dir / "b");
  // Cleared before the first ASSERT, which returns from the test on failure and would otherwise
  // leave the hook failing renames in later tests.
  SetRenameHookForTest(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ErrnoOf(refused.error()), EIO);
  EXPECT_EQ(ReadFile(dir / "b"), "old");
  ASSERT_TRUE(RenameOver(dir / "a", dir / "b"));
  EXPECT_EQ(ReadFile(dir / "b"), "new");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(MkdirAllTest, CreatesMissingFoldersAndRefusesAFileOnTheWay) {
  TempDir d;
  ASSERT_TRUE(MkdirAll(d / "a" / "b" / "c"));
  ASSERT_TRUE(MkdirAll(d / "a" / "b"));  // existing folders are fine
  // The default mode 0755 has no group write bit and a umask can only take bits away, so this
  // holds under any umask.
  EXPECT_EQ(fs::status(d / "a" / "b").permissions() & fs::perms::group_write, fs::perms::none);
  WriteFile(d / "f", "");
  auto r = MkdirAll(d / "f" / "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrnoOf(r.error()), ENOTDIR);
  // The error names the component that is in the way, d/f, not the deeper d/f/x that was asked
  // for.
  EXPECT_EQ(r.error().Text(), "mkdir " + (d / "f").string() + ": " + strerror(ENOTDIR));
}

TEST(RenameNoReplaceTest, FolderFallbackNeverReplaces) {
  TempDir d;
  WriteFile(d / "src" / "x", "X");
  WriteFile(d / "taken" / "y", "Y");
  fs::create_directory(d / "empty");
  // The empty folder is the harder target: plain rename(2) silently replaces an empty folder, so
  // only the exclusive mkdir of the target name makes the fallback refuse it. A folder with
  // contents would be refused by rename itself.
  for (const char* target : {"taken", "empty"}) {
    auto r = RenameNoReplaceFallback(d / "src", d / target);
    ASSERT_FALSE(r) << target;
    EXPECT_TRUE(IsError(r.error(), kErrExist)) << r.error().Text();
  }
  EXPECT_EQ(ReadFile(d / "taken" / "y"), "Y");
  EXPECT_TRUE(fs::is_directory(d / "empty"));
  ASSERT_TRUE(RenameNoReplaceFallback(d / "src", d / "moved"));
  EXPECT_EQ(ReadFile(d / "moved" / "x"), "X");
  EXPECT_FALSE(fs::exists(d / "src"));
}

TEST(RenameNoReplaceTest, LinkFallback) {
  TempDir d;
  WriteFile(d / "a", "A");
  WriteFile(d / "b", "B");
  auto r = RenameNoReplaceFallback(d / "a", d / "b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), kErrExist));
  EXPECT_EQ(ReadFile(d / "a"), "A");
  EXPECT_EQ(ReadFile(d / "b"), "B");
  ASSERT_TRUE(RenameNoReplaceFallback(d / "a", d / "c"));
  EXPECT_FALSE(fs::exists(d / "a"));
  EXPECT_EQ(ReadFile(d / "c"), "A");
  // Between link and unlink the file has two names and a count of 2. A count of 1 shows the old
  // name was really dropped.
  EXPECT_EQ(fs::hard_link_count(d / "c"), 1u);
}

TEST(RenameNoReplaceTest, TestHookFailsWithoutTouchingTheDisk) {
  TempDir d;
  WriteFile(d / "a", "A");
  // Returns 0 for other sources, which lets those renames go ahead. The lambda refers to d, so it
  // must be cleared while d is still alive.
  SetRenameHookForTest([&](const fs::path& from, const fs::path&) { return from == d / "a" ? EIO : 0; });
  auto r = RenameNoReplace(d / "a", d / "b");
  SetRenameHookForTest(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "rename " + (d / "a").string() + " -> " + (d / "b").string() + ": " + strerror(EIO));
  EXPECT_EQ(ReadFile(d / "a"), "A");
  ASSERT_TRUE(RenameNoReplace(d / "a", d / "b"));
}

TEST(TempFileTest, CreateWriteCommit) {
  TempDir d;
  auto t = TempFile::Create(d.path(), ".tmp-", ".zip");
  ASSERT_TRUE(t) << t.error().Text();
  const fs::path tmp = t->path();
  EXPECT_EQ(tmp.parent_path(), d.path());
  const std::string name = tmp.filename().string();
  EXPECT_TRUE(name.starts_with(".tmp-") && name.ends_with(".zip")) << name;
  // The prefix and suffix take 9 characters, so the name must exceed 18, which means a random part
  // of at least 10.
  EXPECT_GT(name.size(), std::string(".tmp-.zip").size() + 9);
  ASSERT_TRUE(t->Write("hello"));
  ASSERT_TRUE(t->Sync());
  EXPECT_TRUE(t->locked());
  EXPECT_TRUE(*IsLocked(tmp));

  WriteFile(d / "taken", "old");
  // A refused commit must leave the object as it was, still owning the temporary name, so that the
  // caller can try another target with the same file, as happens below.
  auto refused = t->CommitNoReplace(d / "taken");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsError(refused.error(), kErrExist));
  EXPECT_EQ(ReadFile(d / "taken"), "old");
  EXPECT_EQ(t->path(), tmp);

  ASSERT_TRUE(t->CommitNoReplace(d / "final"));
  EXPECT_EQ(t->path(), d / "final");
  EXPECT_TRUE(t->committed());
  ASSERT_TRUE(t->Close());
  // Assigning over the old value goes through move assignment, which has to respect the committed
  // state just as the destructor does.
  t = TempFile();  // destruction after commit keeps the file
  EXPECT_EQ(ReadFile(d / "final"), "hello");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(TempFileTest, DestructionRemovesUncommitted) {
  TempDir d;
  fs::path p;
  {
    auto t = TempFile::Create(d.path(), "x");
    ASSERT_TRUE(t);
    p = t->path();
    TempFile moved = std::move(*t);  // the moved-from object must not remove it
    // Overwrites the moved-from object while `moved` still owns the name. The file must survive
    // this and disappear only when `moved` leaves the scope.
    t = TempFile();
    EXPECT_TRUE(fs::exists(p));
  }
  EXPECT_FALSE(fs::exists(p));

  fs::path kept;
  {
    auto t = TempFile::Create(d.path(), "y");
    ASSERT_TRUE(t);
    kept = t->path();
    t->Release();
  }
  EXPECT_TRUE(fs::exists(kept));
}

TEST(TempFileTest, CreateExactIsExclusive) {
  TempDir d;
  WriteFile(d / "f", "keep");
  auto t = TempFile::CreateExact(d / "f");
  ASSERT_FALSE(t);
  EXPECT_TRUE(IsError(t.error(), kErrExist));
  EXPECT_EQ(ReadFile(d / "f"), "keep");  // a failed creation removes nothing

  auto ok = TempFile::CreateExact(d / "g", 0600);
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(fstat(ok->fd(), &st), 0);
  // Read back from the descriptor: 0600 leaves no group or other bits, whatever the umask is.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(CreateTempDirTest, MakesFreshFolders) {
  TempDir d;
  auto a = CreateTempDir(d.path(), "restore-");
  auto b = CreateTempDir(d.path(), "restore-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fs::is_directory(*a));
  EXPECT_TRUE(a->filename().string().starts_with("restore-"));
  // Only EEXIST is worth another random name. A missing parent fails for every name, so it has to
  // come back as an error.
  auto bad = CreateTempDir(d / "missing", "x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(IsError(bad.error(), kErrNotExist));
}

// A child process holds a temporary and its lock until the parent lets it go.
TEST(LockTest, SeenAcrossProcessesAndGoneWhenHolderExits) {
  TempDir d;
  const fs::path p = d / "live.tmp";
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Created after the fork on purpose: OFD locks belong to the open file description, and one
    // opened before the fork would be shared with the parent and not conflict with it.
    auto t = TempFile::CreateExact(p);
    char c = t ? 'y' : 'n';
    if (t) t->Release();  // the file outlives the process, as after a crash
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // Skips destructors and the test framework's exit work. A normal return would run the child's
    // copy of d and delete the folder the parent is still using.
    _exit(0);
  }
  // With its own write end closed, the parent's read returns 0 if the child dies early, so the
  // test fails instead of hanging.
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  auto locked = IsLocked(p);
  ASSERT_TRUE(locked) << locked.error().Text();
  EXPECT_TRUE(*locked);
  int calls = 0;
  auto removed = RemoveIfUnlocked(p, [&](const struct stat&) { return ++calls, true; });
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(*removed);
  // The predicate must not run while another holder has the lock, since its answer would describe
  // a file that is still in use.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fs::exists(p));

  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  // Waiting for the exit makes the next check certain: the child's descriptors are closed by then,
  // and the lock went with the last of them.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(ready[0]);
  close(release[1]);

  EXPECT_FALSE(*IsLocked(p));
  // still_wanted decides after the lock is taken.
  EXPECT_FALSE(*RemoveIfUnlocked(p, [](const struct stat&) { return false; }));
  EXPECT_TRUE(fs::exists(p));
  removed = RemoveIfUnlocked(p, [](const struct stat& st) { return S_ISREG(st.st_mode); });
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(p));
}

TEST(LockTest, SweepLeavesLiveFilesOfThisProcessAndNonFiles) {
  TempDir d;
  auto t = TempFile::Create(d.path(), "t");
  ASSERT_TRUE(t);
  // Another open file description in the same process conflicts too.
  EXPECT_FALSE(*RemoveIfUnlocked(t->path(), nullptr));
  EXPECT_TRUE(fs::exists(t->path()));
  ASSERT_TRUE(t->Close());
  // Close dropped the lock but the object still owns the name, so the sweep may take the file
  // first. A null predicate adds no condition of its own.
  EXPECT_TRUE(*RemoveIfUnlocked(t->path(), nullptr));

  WriteFile(d / "target", "x");
  fs::create_symlink(d / "target", d / "link");
  fs::create_directory(d / "dir");
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
  // Each of these is a plain false and not an error, so a sweep can pass over whatever it meets.
  // The FIFO has no writer, and a blocking read-only open of it would hang.
  for (const char* n : {"link", "dir", "fifo", "gone"}) {
    auto r = RemoveIfUnlocked(d / n, nullptr);
    ASSERT_TRUE(r) << n << ": " << r.error().Text();
    EXPECT_FALSE(*r) << n;
  }
  EXPECT_TRUE(fs::exists(d / "target"));
  EXPECT_TRUE(fs::is_symlink(d / "link"));
  EXPECT_TRUE(fs::exists(d / "fifo"));
}

TEST(SyncTest, FileFolderAndSpace) {
  TempDir d;
  auto t = TempFile::Create(d.path(), "s");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Write("data"));
  EXPECT_TRUE(SyncFile(t->fd()));
  EXPECT_TRUE(SyncPath(t->path()));
  EXPECT_TRUE(SyncDir(d.path()));
  EXPECT_FALSE(SyncDir(d / "missing"));
  // An invalid descriptor must be reported, not taken as nothing to sync.
  EXPECT_FALSE(SyncFile(-1));

  auto sp = VolumeSpace(d.path());
  ASSERT_TRUE(sp) << sp.error().Text();
  EXPECT_GT(sp->total_bytes, 0u);
  EXPECT_LE(sp->free_bytes, sp->total_bytes);
  auto bad = VolumeSpace(d / "missing");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(IsError(bad.error(), kErrNotExist));
}

// Records each visit as depth:type:rel and returns the list in visiting order. Without act every
// folder is entered. Files and special entries both get the tag "f".
std::vector<std::string> walkRels(const fs::path& root,
                                  const std::function<WalkAction(const WalkEntry&)>& act = nullptr) {
  std::vector<std::string> out;
  auto st = Walk(Context::Background(), root, [&](const WalkEntry& e) -> Result<WalkAction> {
    std::string tag = e.type == EntryType::kDir ? "d" : e.type == EntryType::kSymlink ? "l" : "f";
    out.push_back(fmt::format("{}:{}:{}", e.depth, tag, e.rel));
    return act ? act(e) : WalkAction::kContinue;
  });
  EXPECT_TRUE(st) << st.error().Text();
  return out;
}

TEST(WalkTest, ByteOrderPreOrderNoLinks) {
  TempDir d;
  const fs::path r = d / "root";
  // Byte order: "B" < "a" < "a b" < "a-" < "a.txt" < "b" < "ä" (UTF-8 lead byte 0xC3).
  for (const char* f : {"a.txt", "B", "a-", "\xc3\xa4", "sub/z", "sub/deep/y", "a b/x"}) {
    // The content is the file's own name, which gives every file a known size for the ListDir
    // checks below.
    WriteFile(r / f, f);
  }
  fs::create_directory(d / "outside");
  WriteFile(d / "outside/secret", "s");
  fs::create_directory_symlink(d / "outside", r / "b");
  fs::create_symlink("sub", r / "sub-link");

  // Names are compared within one folder, not as whole paths. "sub" sorts before "sub-link", so
  // everything under it comes first, whereas sorting full paths would put "sub-link" ahead of
  // "sub/deep", because '-' is 0x2D and '/' is 0x2F.
  EXPECT_EQ(walkRels(r), (std::vector<std::string>{"0:d:", "1:f:B", "1:d:a b", "2:f:a b/x", "1:f:a-", "1:f:a.txt",
                                                   "1:l:b", "1:d:sub", "2:d:sub/deep", "3:f:sub/deep/y", "2:f:sub/z",
                                                   "1:l:sub-link", "1:f:\xc3\xa4"}));

  // kSkipDir keeps the walk out of one folder only.
  EXPECT_EQ(
      walkRels(r, [](const WalkEntry& e) { return e.rel == "sub" ? WalkAction::kSkipDir : WalkAction::kContinue; }),
      (std::vector<std::string>{"0:d:", "1:f:B", "1:d:a b", "2:f:a b/x", "1:f:a-", "1:f:a.txt", "1:l:b", "1:d:sub",
                                "1:l:sub-link", "1:f:\xc3\xa4"}));

  // A root that is itself a link is reported, not entered.
  EXPECT_EQ(walkRels(r / "b"), (std::vector<std::string>{"0:l:"}));

  auto list = ListDir(r);
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a b", "a-", "a.txt", "b", "sub", "sub-link", "\xc3\xa4"}));
  // Index 3 is "a.txt", whose content is its 5-character name.
  EXPECT_EQ((*list)[3].size, 5u);
  EXPECT_EQ((*list)[3].path, r / "a.txt");
  EXPECT_EQ((*list)[4].type, EntryType::kSymlink);
}

TEST(WalkTest, ErrorsAndCancel) {
  TempDir d;
  WriteFile(d / "r/a/x", "1");
  WriteFile(d / "r/b/y", "2");

  auto missing = Walk(Context::Background(), d / "none",
                      [](const WalkEntry&) -> Result<WalkAction> { return WalkAction::kContinue; });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsError(missing.error(), kErrNotExist));

  // The callback's error ends the walk and comes back as it is.
  const Error stop("stop");
  int seen = 0;
  auto st = Walk(Context::Background(), d / "r", [&](const WalkEntry& e) -> Result<WalkAction> {
    ++seen;
    if (e.rel == "a/x") return std::unexpected(stop);
    return WalkAction::kContinue;
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), stop));
  // The visits are the root, "a" and "a/x". The error on the third keeps "b" from being seen.
  EXPECT_EQ(seen, 3);

  auto [ctx, cancel] = WithCancel(Context::Background());
  seen = 0;
  st = Walk(ctx, d / "r", [&](const WalkEntry&) -> Result<WalkAction> {
    // Canceled during the visit of "a", after the root has been read. The context is checked again
    // before "a" is opened, so "a/x" is never reported.
    if (++seen == 2) cancel();
    return WalkAction::kContinue;
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), kErrCanceled));
  EXPECT_EQ(seen, 2);  // the folder named second is not read

  auto ld = ListDir(d / "r/a/x");
  ASSERT_FALSE(ld);
  EXPECT_TRUE(IsError(ld.error(), kErrNotDir));
}

TEST(WalkTest, UnreadableFolderIsAnError) {
  TempDir d;
  WriteFile(d / "r/closed/x", "1");
  // An injected failure works for any user, while permission bits would not stop a test running as
  // root.
  sys::FaultForTest denied(sys::Call::kOpen, d / "r/closed", EACCES);
  auto st = Walk(Context::Background(), d / "r",
                 [](const WalkEntry&) -> Result<WalkAction> { return WalkAction::kContinue; });
  // Shows that the walk failed on the injected open and on nothing earlier, and that it did not
  // try the folder again.
  EXPECT_EQ(denied.failed(), 1);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), kErrPermission)) << st.error().Text();
}

}  // namespace
}  // namespace zandoric::platform
