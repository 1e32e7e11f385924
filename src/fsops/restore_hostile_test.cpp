// Crafted sets, one per way a set from another machine can try to get through restore and
// copy: each must be refused with its own message, leave nothing outside the target (or
// the copy's destination), leave no staging folder or temporary, and end in bounded time.
// The cases that once hung (FIFOs, /dev/zero) run under a short deadline and, with the
// whole table, in a child process with a timeout, so a hang fails this test, not CI.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "base/context.h"
#include "base/json.h"
#include "fsops/copy_set.h"
#include "fsops/restore.h"
#include "fsops/testutil/zip_fixtures.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testlib::RawEntry;
using testlib::RawZip;
using testlib::WritePartSet;
using testlib::WriteSingleSet;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Used twice per case: as the timeout of the context given to the call, and as the limit its
// elapsed time is compared with afterwards. A call that blocks without looking at its context does
// not get as far as that comparison; the kill of the child process ends it.
constexpr auto kCaseDeadline = std::chrono::seconds(20);

// Every path under dir (with its type and size for files), so "nothing else changed" is one
// comparison.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> out;
  // A folder that does not exist lists as empty, where the iterator would throw.
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // lstat describes the link itself, so a link to /dev/zero is listed as a link, and a FIFO is
    // examined without being opened.
    struct stat st {};
    lstat(it->path().c_str(), &st);
    std::string kind = S_ISDIR(st.st_mode) ? "d" : S_ISREG(st.st_mode) ? "f" : S_ISLNK(st.st_mode) ? "l" : "o";
    // A five-byte file reads "a.txt f 5" and a folder "target d". Sizes are given for regular
    // files alone, so a file cut or grown in place also changes the listing.
    out.push_back(it->path().lexically_relative(dir).string() + " " + kind +
                  (S_ISREG(st.st_mode) ? " " + std::to_string(st.st_size) : ""));
    if (S_ISLNK(st.st_mode)) it.disable_recursion_pending();
  }
  // The iterator gives entries in no particular order; sorting makes two listings comparable with
  // ==.
  std::sort(out.begin(), out.end());
  return out;
}

// Puts a FIFO in the place of p. mkfifo fails on a name that exists, hence the removal first;
// removing an absent name is no error, which the fifo-manifest case relies on. Opening a FIFO for
// reading blocks until some process opens it for writing, and here none does.
void Fifo(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << p;
}

// Puts a symbolic link to the given path in the place of p. create_symlink throws when the name is
// taken, so the old file has to go first.
void Link(const fs::path& p, const fs::path& to) {
  fs::remove(p);
  fs::create_symlink(to, p);
}

// The same manifest edited on disk.
void EditManifest(const fs::path& path, const std::function<void(Manifest&)>& edit) {
  auto m = ParseManifest(ReadFile(path));
  // A fatal assertion returns from this helper alone, not from the test that called it, and it
  // compiles only in a function returning void.
  ASSERT_TRUE(m);
  edit(*m);
  fs::remove(path);
  WriteFile(path, JsonIndent(ManifestToJson(*m)));
}

// Pipes data through Python's bz2 module and returns the raw stream, so python3 must be on the
// path. A failure is recorded with EXPECT, because a function that returns a value cannot use
// ASSERT.
std::string Bzip2(const std::string& data) {
  auto r = testutil::RunProcess(
      {"python3", "-c", "import bz2,sys; sys.stdout.buffer.write(bz2.compress(sys.stdin.buffer.read()))"}, data);
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  return r.stdout;
}

// One row of the table. Rows are filled by position, so the order of the fields matters: a row
// that needs a later field must spell out the ones before it, as in "false, nullptr" ahead of a
// target path.
struct Case {
  std::string label;
  // Builds the set under dir; returns the path to restore or copy.
  std::function<fs::path(const fs::path& dir)> make = nullptr;
  // Takes the case's folder because the messages quote full paths, which are known only once the
  // temporary folder exists.
  std::function<std::string(const fs::path& dir)> want = nullptr;  // the whole message
  bool copy = false;
  // Optional: called on the first progress report (the restore's staging folder and its
  // folders exist, no file is written yet).
  std::function<void(const fs::path& dir)> during = nullptr;
  // Relative to the case's folder. Copy cases ignore it and write to "dest" instead.
  fs::path target_rel = "target";
};

std::string Part2(const fs::path& dir) { return (dir / "p_part02of02.zip").string(); }

// Makes a set of two parts with one file each and returns the path of its list, p.parts.json.
// Cases then replace one member on disk while the list goes on naming it.
fs::path TwoParts(const fs::path& dir) {
  return WritePartSet(dir, "p", {{RawZip({{"a.txt", "1"}}), {"a.txt"}}, {RawZip({{"b.txt", "2"}}), {"b.txt"}}});
}

// The note lies beside the archive and is named by the manifest alone. It is not an archive entry,
// so the file count stays 1.
fs::path SingleWithNote(const fs::path& dir) {
  auto m = WriteSingleSet(dir, "h", RawZip({{"a.txt", "alpha"}}), 1);
  WriteFile(dir / "h.txt", "note");
  EditManifest(m, [](Manifest& x) { x.note_file = "h.txt"; });
  return m;
}

// The part-set counterpart of SingleWithNote: the list is parsed, given the note's name and
// written again in the same place.
fs::path PartsWithNote(const fs::path& dir) {
  auto list = TwoParts(dir);
  WriteFile(dir / "p.txt", "note");
  auto s = ParsePartSet(ReadFile(list));
  s->note_file = "p.txt";
  fs::remove(list);
  WriteFile(list, JsonIndent(PartSetToJson(*s)));
  return list;
}

// Builds the shared payloads once and returns the rows. The rows run after this function has
// returned, so their lambdas capture by value; a reference to a local such as longName would
// dangle by then.
std::vector<Case> Cases(const fs::path& outside) {
  std::string q1024(1024, 'q');
  std::string q5000(5000, 'q');
  std::string zeros(4 << 20, '\0');
  // Each file's local header quoted inside the data of the one before it, so the records
  // share bytes while every header still matches its directory entry.
  auto overlapping = [] {
    // Builds the 30-byte local header of a stored entry, followed by its name. Method 0 means the
    // data is kept as it is, so the compressed and plain sizes are the same number. The date 0x21
    // is 1 January 1980 in the DOS format.
    auto local = [](const std::string& name, const std::string& data) {
      std::string h;
      testlib::Put32(h, 0x04034b50);
      testlib::Put16(h, 20);
      testlib::Put16(h, 0);
      testlib::Put16(h, 0);
      testlib::Put16(h, 0);
      testlib::Put16(h, 0x21);
      testlib::Put32(h, static_cast<uint32_t>(
                            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
      testlib::Put32(h, static_cast<uint32_t>(data.size()));
      testlib::Put32(h, static_cast<uint32_t>(data.size()));
      testlib::Put16(h, static_cast<uint32_t>(name.size()));
      testlib::Put16(h, 0);
      return h + name;
    };
    std::string tail = std::string(1 << 20, 'z');
    // The header of "e1" takes 30 + 2 = 32 bytes, so inner is 32 + 1048576 = 1048608 bytes, and
    // all of it becomes the data of "e0". The bytes of "e1" are thus stored once and claimed by
    // both entries.
    std::string inner = local("e1", tail) + tail;
    std::string body = local("e0", inner) + inner;
    std::string central;
    // Appends the central directory record of an entry whose local header is at offset. The header
    // is built again to get the same CRC and sizes in both places, so a mismatch between them
    // cannot be the reason for the refusal.
    auto record = [&](const std::string& name, const std::string& data, uint32_t offset) {
      std::string h = local(name, data);
      testlib::Put32(central, 0x02014b50);
      testlib::Put16(central, (3 << 8) | 20);
      // Bytes 4 to 29 of a local header, from the version needed to the extra length, have the
      // same layout in a central record and can be copied whole.
      central += h.substr(4, 26);
      testlib::Put16(central, 0);
      testlib::Put16(central, 0);
      testlib::Put16(central, 0);
      // The Unix mode goes into the upper 16 bits of the external attributes.
      testlib::Put32(central, 0100644u << 16);
      testlib::Put32(central, offset);
      central += name;
    };
    record("e0", inner, 0);
    // The header of "e0" is also 32 bytes long, so its data, which opens with the header of "e1",
    // starts at offset 32.
    record("e1", tail, 32);
    std::string end;
    testlib::Put32(end, 0x06054b50);
    testlib::Put16(end, 0);
    testlib::Put16(end, 0);
    testlib::Put16(end, 2);
    testlib::Put16(end, 2);
    testlib::Put32(end, static_cast<uint32_t>(central.size()));
    // The central directory follows the body directly, so the size of the body is also its offset.
    testlib::Put32(end, static_cast<uint32_t>(body.size()));
    testlib::Put16(end, 0);
    return body + central + end;
  };
  std::vector<RawEntry> sameStream;
  sameStream.push_back({"e0", zeros, 0100644, 3, true});
  for (int i = 1; i < 40; ++i) {
    RawEntry e{"e" + std::to_string(i), zeros, 0100644, 3, true};
    // Points the record at the data of entry 0 instead of writing its own. Forty entries of 4 MiB
    // would restore to 160 MiB out of one short compressed stream.
    e.same_data_as = 0;
    sameStream.push_back(e);
  }
  std::string longName = "../" + std::string(60000, 'n');
  auto badOffset = [] {
    std::string z = RawZip({{"a.txt", "alpha"}});
    // The signature of the first central record. Its position depends on the lengths before it, so
    // it is searched for.
    size_t cd = z.find(std::string("PK\x01\x02", 4));
    // The offset of the local header sits 42 bytes into a central record, low byte first. The four
    // bytes f0 ff ff 7f make 0x7ffffff0, about 2 GiB, in an archive that holds one five-byte file.
    z[cd + 42] = '\xf0';
    z[cd + 43] = '\xff';
    z[cd + 44] = '\xff';
    z[cd + 45] = '\x7f';
    return z;
  };
  auto entry = [](std::string name, std::string data) { return RawEntry{std::move(name), std::move(data)}; };
  // An entry that carries one byte and declares n of them, for sizes that could not be written out
  // in a test.
  auto huge = [](std::string name, uint64_t n) {
    RawEntry e{std::move(name), "x"};
    e.declared64 = n;
    return e;
  };
  return {
      // 1. Other methods yield exactly the declared size, CRC checked by us.
      {"bzip2-empty",
       [=](const fs::path& d) {
         // Described by 1024 bytes of data under method 12, which is bzip2, but carrying an empty
         // payload: the decoder has nothing to produce.
         RawEntry e{"b.bin", q1024};
         e.method = 12;
         e.payload = "";
         return WriteSingleSet(d, "h", RawZip({e}), 1);
       },
       [](const fs::path&) { return std::string("zip: b.bin: Zip archive inconsistent"); }},
      {"bzip2-short",
       [=](const fs::path& d) {
         // The payload is a complete bzip2 stream, so the decoder itself ends without complaint,
         // but after 1100 bytes instead of 5000. The refusal must come from checking what was
         // produced.
         RawEntry e{"b.bin", q5000};
         e.method = 12;
         e.payload = Bzip2(std::string(1100, 'q'));
         return WriteSingleSet(d, "h", RawZip({e}), 1);
       },
       [](const fs::path&) { return std::string("zip: b.bin: CRC error"); }},
      // 2. Declared sizes that wrap a 64-bit sum.
      {"size-sum-wraps",
       [=](const fs::path& d) {
         // Twice 2^63 - 1 plus 2 is exactly 2^64, which wraps to 0 and would fit on any volume.
         // The expected message therefore gives the largest 64-bit number as a lower bound and not
         // a sum.
         return WriteSingleSet(
             d, "h", RawZip({huge("a", (uint64_t{1} << 63) - 1), huge("b", (uint64_t{1} << 63) - 1), huge("c", 2)}), 3);
       },
       [](const fs::path&) {
         return std::string("restore: недостаточно места: нужно больше 18446744073709551615 байт");
       }},
      // 3. Records that share bytes: forty records over one stream are refused as a broken
      // directory (their headers are not theirs); nested headers by the overlap check.
      {"same-stream", [=](const fs::path& d) { return WriteSingleSet(d, "h", RawZip(sameStream), 40); },
       [](const fs::path& d) { return "zip: " + (d / "h.zip").string() + ": каталог архива повреждён"; }},
      // A directory our reader accepts and libzip refuses (a disk number other than 0),
      // though many entries are extracted before libzip's reading ends.
      {"libzip-refuses",
       [=](const fs::path& d) {
         std::vector<RawEntry> many;
         for (int i = 0; i < 300; ++i) many.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i), "x"});
         std::string z = RawZip(many);
         // An end record without a comment is 22 bytes long, so it starts at size - 22; its disk
         // number follows the four-byte signature.
         z[z.size() - 22 + 4] = 1;  // the end record's disk number
         return WriteSingleSet(d, "h", z, 300);
       },
       [](const fs::path& d) {
         return "zip: open " + (d / "h.zip").string() + ": Multi-disk zip archives not supported";
       }},
      {"overlapping", [=](const fs::path& d) { return WriteSingleSet(d, "h", overlapping(), 2); },
       [](const fs::path& d) {
         return "zip: " + (d / "h.zip").string() + ": каталог архива повреждён: записи \"e0\" и \"e1\" перекрываются";
       }},
      // 4. Special files among the set's members.
      {"fifo-archive",
       [](const fs::path& d) {
         auto m = WriteSingleSet(d, "h", RawZip({{"a.txt", "1"}}), 1);
         Fifo(d / "h.zip");
         return m;
       },
       [](const fs::path& d) { return "stat " + (d / "h.zip").string() + ": не обычный файл (канал)"; }},
      {"zero-archive",
       [](const fs::path& d) {
         auto m = WriteSingleSet(d, "h", RawZip({{"a.txt", "1"}}), 1);
         // A recorded size of 0 switches the size check off, so a wrong size cannot be what stops
         // the device; the file's type has to.
         EditManifest(m, [](Manifest& x) { x.size_bytes = 0; });
         Link(d / "h.zip", "/dev/zero");
         return m;
       },
       [](const fs::path& d) { return "stat " + (d / "h.zip").string() + ": не обычный файл (символическая ссылка)"; }},
      {"fifo-manifest",
       [](const fs::path& d) {
         fs::create_directories(d);
         // No archive is written here: the path given to Restore is itself the FIFO.
         Fifo(d / "h.manifest.json");
         return d / "h.manifest.json";
       },
       [](const fs::path& d) { return "open " + (d / "h.manifest.json").string() + ": не обычный файл (канал)"; }},
      {"fifo-sidecar",
       [](const fs::path& d) {
         WriteSingleSet(d, "h", RawZip({{"a.txt", "1"}}), 1);
         Fifo(d / "h.manifest.json");
         // Returns the archive's name, so the FIFO is met while the sidecar is looked up, unlike
         // the previous case, where it is named directly.
         return d / "h.zip";
       },
       [](const fs::path& d) { return "open " + (d / "h.manifest.json").string() + ": не обычный файл (канал)"; }},
      {"fifo-part-list",
       [](const fs::path& d) {
         auto list = TwoParts(d);
         Fifo(list);
         return list;
       },
       [](const fs::path& d) { return "open " + (d / "p.parts.json").string() + ": не обычный файл (канал)"; }},
      {"fifo-part",
       [](const fs::path& d) {
         auto list = TwoParts(d);
         // The list is intact, so the refusal comes when the second part is examined and is
         // wrapped as a missing part. The copy cases below expect the same text without that
         // wrapping.
         Fifo(Part2(d));
         return list;
       },
       [](const fs::path& d) {
         return "restore: missing part: часть 2 недоступна: stat " + Part2(d) + ": не обычный файл (канал)";
       }},
      {"zero-part",
       [](const fs::path& d) {
         auto list = TwoParts(d);
         Link(Part2(d), "/dev/zero");
         return list;
       },
       [](const fs::path& d) {
         return "restore: missing part: часть 2 недоступна: stat " + Part2(d) +
                ": не обычный файл (символическая ссылка)";
       }},
      // 5. A damaged archive under missing parents: the digest's error, no folder left.
      {"digest-under-missing-parents",
       [](const fs::path& d) {
         auto m = WriteSingleSet(d, "h", RawZip({{"a.txt", "1"}}), 1);
         // A well-formed digest that does not match, while the recorded size still does, so the
         // check gets as far as the digest.
         EditManifest(m, [](Manifest& x) { x.sha256 = std::string(64, 'a'); });
         return m;
       },
       [](const fs::path&) { return std::string("restore: SHA-256 не совпадает"); }, false, nullptr,
       "new/deeper/target"},
      {"digest-before-target",
       [](const fs::path& d) {
         auto m = WriteSingleSet(d, "h", RawZip({{"a.txt", "1"}}), 1);
         EditManifest(m, [](Manifest& x) { x.sha256 = std::string(64, 'a'); });
         // The target is also not empty, which would be an error of its own. The digest's message
         // is expected, which fixes the order of the two checks.
         WriteFile(d / "full" / "x", "x");
         return m;
       },
       [](const fs::path&) { return std::string("restore: SHA-256 не совпадает"); }, false, nullptr, "full"},
      // 6. A folder that appears at the absent target meanwhile is someone else's.
      {"target-appears",
       [](const fs::path& d) {
         return WriteSingleSet(d, "h", RawZip({{"a.txt", "1"}}), 1);
       },
       [](const fs::path&) { return std::string(); },  // checked below: it names the staging folder
       false, [](const fs::path& d) { fs::create_directory(d / "target"); }},
      // 7. A link planted in the staging folder is never followed.
      {"planted-link",
       [](const fs::path& d) {
         return WriteSingleSet(d, "h", RawZip({{"d/a.txt", "1"}, {"d/b.txt", "2"}}), 2);
       },
       [](const fs::path&) { return std::string("open d: Not a directory"); }, false,
       [outside](const fs::path& d) {
         for (auto& e : fs::directory_iterator(d)) {
           if (e.path().filename().string().starts_with(".zandoric-restore-")) {
             // The folder can be removed only while it is empty, hence the first report, before
             // any file is written. If the link put in its place were followed, a.txt and b.txt
             // would turn up in outside.
             fs::remove(e.path() / "d");
             fs::create_directory_symlink(outside, e.path() / "d");
           }
         }
       }},
      // Messages: an entry name, never the staging path; long names cut; offsets checked.
      {"file-and-folder",
       [=](const fs::path& d) {
         return WriteSingleSet(d, "h", RawZip({entry("a", "1"), entry("a/b", "2")}), 2);
       },
       [](const fs::path&) { return std::string("restore: файл и папка с одним именем: a"); }},
      {"long-name", [=](const fs::path& d) { return WriteSingleSet(d, "h", RawZip({entry(longName, "1")}), 1); },
       [=](const fs::path&) {
         // The quoted name is cut to 200 bytes, "../" and 197 letters, and its full length is 3 +
         // 60000 = 60003. The inner error still carries the whole name.
         return "restore: небезопасный путь \"../" + std::string(197, 'n') +
                "… (60003 байт)\": trash: путь вне проекта: \"" + longName + "\"";
       }},
      {"offset-beyond-end", [=](const fs::path& d) { return WriteSingleSet(d, "h", badOffset(), 1); },
       [](const fs::path& d) { return "zip: " + (d / "h.zip").string() + ": каталог архива повреждён"; }},
      // 8. Set copy: special files.
      {"copy-fifo-part",
       [](const fs::path& d) {
         auto list = TwoParts(d);
         Fifo(Part2(d));
         return list;
       },
       [](const fs::path& d) { return "stat " + Part2(d) + ": не обычный файл (канал)"; }, true},
      {"copy-fifo-list",
       [](const fs::path& d) {
         auto list = TwoParts(d);
         Fifo(list);
         return list;
       },
       [](const fs::path& d) { return "open " + (d / "p.parts.json").string() + ": не обычный файл (канал)"; }, true},
      {"copy-fifo-note",
       [](const fs::path& d) {
         auto list = PartsWithNote(d);
         Fifo(d / "p.txt");
         return list;
       },
       [](const fs::path& d) { return "stat " + (d / "p.txt").string() + ": не обычный файл (канал)"; }, true},
      {"copy-zero-part",
       [](const fs::path& d) {
         auto list = TwoParts(d);
         Link(Part2(d), "/dev/zero");
         return list;
       },
       [](const fs::path& d) { return "stat " + Part2(d) + ": не обычный файл (символическая ссылка)"; }, true},
      {"copy-zero-note",
       [](const fs::path& d) {
         auto m = SingleWithNote(d);
         Link(d / "h.txt", "/dev/zero");
         return m;
       },
       [](const fs::path& d) { return "stat " + (d / "h.txt").string() + ": не обычный файл (символическая ссылка)"; },
       true},
      // 9. Set copy: links out of the set folder.
      {"copy-linked-part",
       [outside](const fs::path& d) {
         auto list = TwoParts(d);
         // The link leads to an ordinary readable file, so following it would end quickly and look
         // like success, with outside content in the copy. The type of the member is what gives it
         // away.
         Link(Part2(d), outside / "passwd");
         return list;
       },
       [](const fs::path& d) { return "stat " + Part2(d) + ": не обычный файл (символическая ссылка)"; }, true},
      {"copy-linked-note",
       [outside](const fs::path& d) {
         auto m = SingleWithNote(d);
         Link(d / "h.txt", outside / "shadow");
         return m;
       },
       [](const fs::path& d) { return "stat " + (d / "h.txt").string() + ": не обычный файл (символическая ссылка)"; },
       true},
  };
}

// The table itself, run by HostileSetTable.InAChildWithATimeout in a child process.
TEST(HostileSetChild, DISABLED_EveryCaseIsRefused) {
  // A run that includes disabled tests would otherwise start the table in this process, where a
  // hang has nobody to end it.
  if (std::getenv("ZANDORIC_HOSTILE_TABLE") == nullptr) GTEST_SKIP() << "run by InAChildWithATimeout";
  TempDir tmp;
  auto outside = tmp / "outside";
  WriteFile(outside / "passwd", "root:x:0:0\n");
  WriteFile(outside / "shadow", "root:secret\n");
  auto outsideBefore = Listing(outside);
  for (auto& c : Cases(outside)) {
    SCOPED_TRACE(c.label);
    auto dir = tmp / c.label;
    fs::create_directories(dir);
    auto set = c.make(dir);
    auto target = dir / c.target_rel;
    // Taken after make, so the crafted files count as already there.
    auto before = Listing(dir);
    auto [ctx, cancel] = WithTimeout(Context::Background(), kCaseDeadline);
    auto start = std::chrono::steady_clock::now();
    std::optional<Error> err;
    if (c.copy) {
      fs::create_directories(dir / "dest");
      // The destination folder was made after the first listing, so the listing is taken again;
      // dest must still be empty at the end.
      before = Listing(dir);
      auto r = CopyArchiveSet(ctx, set, dir / "dest");
      if (!r) err = r.error();
    } else {
      RestoreOptions o;
      bool first = true;
      if (c.during) {
        o.progress = [&](const RestoreProgress&) {
          // Progress can be reported several times, while the interference belongs to one moment.
          // The callback runs on this thread, so a plain flag is enough.
          if (first) c.during(dir);
          first = false;
        };
      }
      auto r = Restore(ctx, set, target, o);
      if (!r) err = r.error();
    }
    cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kCaseDeadline);
    // Fatal: one accepted set ends the table here and the remaining rows do not run. The other
    // checks let the loop go on.
    ASSERT_TRUE(err) << "accepted";
    std::string want = c.want(dir);
    if (c.label == "target-appears") {
      EXPECT_TRUE(IsError(*err, platform::kErrExist)) << err->Text();
      // The message goes on with the staging folder's name, which differs from run to run, so the
      // kind of error and the prefix are compared.
      EXPECT_TRUE(err->Text().starts_with("restore: перенос результата: rename ")) << err->Text();
      EXPECT_TRUE(fs::is_directory(target));
      // The folder made by during was not in the first listing and must survive. It is added in
      // Listing's own format and sorted into place.
      before.push_back("target d");
      std::sort(before.begin(), before.end());
    } else if (c.label == "planted-link") {
      EXPECT_EQ(err->Text(), "open d: Not a directory");
      EXPECT_EQ(Listing(outside), outsideBefore);
      // The planted link went with the staging folder, as a link.
    } else {
      EXPECT_EQ(err->Text(), want);
    }
    // Covers a leftover staging folder, a written target, parents made on the way and, for copies,
    // anything in dest.
    EXPECT_EQ(Listing(dir), before) << "something was written or left beside the set";
    EXPECT_EQ(Listing(outside), outsideBefore);
  }
}

TEST(HostileSetTable, InAChildWithATimeout) {
  // KILL cannot be caught or put off, so it also ends a child that is blocked in an open or a
  // read.
  std::vector<std::string> argv = {"timeout", "-s", "KILL", "240"};
  for (auto& a : testutil::ChildTest("HostileSetChild.DISABLED_EveryCaseIsRefused")) argv.push_back(std::move(a));
  // The variable is what lets the disabled test run in the child instead of skipping.
  auto r = testutil::RunProcess(argv, std::nullopt, {"ZANDORIC_HOSTILE_TABLE=1"});
  // 137 is 128 + 9, the status of a command ended by signal 9, KILL.
  EXPECT_EQ(r.exit_code, 0) << (r.exit_code == 137 ? "hung and was killed\n" : "") << r.stdout << r.stderr;
  // Exit code 0 is not proof enough: a skipped test, or a filter that matches nothing, exits with
  // 0 as well. The count shows that the table itself ran and passed.
  EXPECT_NE(r.stdout.find("[  PASSED  ] 1 test"), std::string::npos) << r.stdout;
}

// A manifest padded with many members still parses in time linear in its size.
TEST(HostileSetTable, ManifestOfManyMembers) {
  TempDir tmp;
  auto m = WriteSingleSet(tmp.path(), "h", RawZip({{"a.txt", "alpha"}}), 1);
  std::string text = ReadFile(m);
  std::string pad;
  for (int i = 0; i < 200000; ++i) pad += fmt::format("\"k{}\":{},", i, i);
  // Goes in right after the opening brace, and the last comma joins the padding to the first real
  // member. The padding is about 3.2 MB, well below the 16 MiB limit for sidecars, so it does get
  // parsed.
  text.insert(1, pad);
  fs::remove(m);
  WriteFile(m, text);
  auto [ctx, cancel] = WithTimeout(Context::Background(), kCaseDeadline);
  auto start = std::chrono::steady_clock::now();
  auto r = Restore(ctx, m, tmp / "t", {});
  cancel();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kCaseDeadline);
  // The copy must take the padded manifest too. ctx was cancelled above, hence a fresh context,
  // and the comma expression makes the destination before its path is passed.
  auto c = CopyArchiveSet(Context::Background(), m, (fs::create_directories(tmp / "dest"), tmp / "dest"));
  ASSERT_TRUE(c) << c.error().Text();
}

}  // namespace
}  // namespace zandoric::fsops
