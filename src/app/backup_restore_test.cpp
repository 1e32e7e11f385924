/*
 * Exercises ValidateBackup and RestoreBackupConfigs on zips derived from one real backup. The
 * fixture fills a live catalogue, backs it up and keeps the bytes of the snapshot and its
 * manifest; each test then repacks those bytes, intact or altered in one respect, and compares the
 * outcome or the exact error text. Altered databases are made with the external sqlite3 program,
 * and their manifests are recomputed so that a case fails at the intended check and not at an
 * earlier one. After each test the fixture confirms that the live catalogue still has the bytes it
 * had after setup.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <limits>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "app/backup.h"
#include "app/internal/backup.h"
#include "app/testutil/app_fixture.h"
#include "base/json.h"
#include "fsops/bundle.h"
#include "platform/fs.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testlib::AppTest;

// The cast to unsigned char matters because std::toupper is undefined for negative char values. It
// produces the digest spelling that ValidateBackup must accept through EqualFold.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// SHA-256 of the bytes as 64 lower-case hex digits; "{:02x}" keeps the leading zero, so byte 0x0a
// gives "0a".
std::string Hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip of the given entries, deflated or stored.
void WriteZip(const fs::path& path, const Entries& entries,
              fsops::CompressionLevel level = fsops::CompressionLevel::kNormal) {
  // A failed ASSERT returns from this helper only, so the calling test carries on with whatever
  // file was left behind.
  platform::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid());
  auto zip = fsops::BundleWriter::Open(fd.get(), path, level);
  ASSERT_TRUE(zip);
  // Entries are written in list order and names may repeat; the "last one counts" cases depend on
  // both.
  for (const auto& [name, data] : entries) ASSERT_TRUE((*zip)->AddBytes(name, data, 1767268800));
  ASSERT_TRUE((*zip)->Finish());
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The output
// keeps its trailing newline, hence the "\n" in the expected strings.
std::string Sqlite(const fs::path& db, const std::string& sql) {
  auto r = testutil::RunProcess({"sqlite3", db.string(), sql});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  return r.stdout;
}

class RestoreTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The project must exist before the backup is made: the first test looks for its title inside
    // the unpacked copy.
    AddProject("p1", "Press", "m1", "/w/Press");
    auto b = app.Maintenance().CreateBackup(ctx, (tmp / "backups").string());
    ASSERT_TRUE(b) << b.error().Text();
    good = b->path;
    auto z = fsops::BundleReader::Open(good);
    ASSERT_TRUE(z);
    db = *z->Read(*z->Find("zandoric.db"), int64_t{1} << 30);
    manifest = *z->Read(*z->Find("manifest.json"), int64_t{1} << 20);
    // Taken last, so that anything creating the backup did to the live files is already part of
    // the baseline.
    live = LiveDigest();
  }
  void TearDown() override {
    // Compared before the base teardown runs, and with EXPECT so that the base teardown still runs
    // on a mismatch.
    EXPECT_EQ(LiveDigest(), live) << "the live catalogue changed";
    AppTest::TearDown();
  }
  std::string LiveDigest() {
    std::string all;
    // In WAL mode a committed change may sit only in the "-wal" file, so hashing the main file
    // alone could miss it. The result is one 64-digit digest per file present; a log that appears
    // or disappears therefore changes it too.
    for (const char* suffix : {"", "-wal"}) {
      const fs::path p = tmp / (std::string("catalogue.db") + suffix);
      if (fs::exists(p)) all += Hex(testutil::ReadFile(p));
    }
    return all;
  }
  // The manifest with members replaced (a null value removes one).
  std::string Manifest(const Json& changes, std::string_view db_bytes = {}) {
    auto j = JsonParse(manifest);
    EXPECT_TRUE(j);
    // With no bytes given, size_bytes and sha256 keep the values of the original snapshot.
    if (!db_bytes.empty()) {
      (*j)["size_bytes"] = db_bytes.size();
      (*j)["sha256"] = Hex(db_bytes);
    }
    // Applied after the recomputed size and digest, so an explicit change wins over them.
    for (const auto& [k, v] : changes.items()) {
      if (v.is_null()) {
        j->erase(k);
      } else {
        (*j)[k] = v;
      }
    }
    return JsonIndent(*j);
  }
  // The snapshot changed by SQL through the sqlite3 program.
  std::string ChangedDB(const std::string& sql) {
    // A new number for each call, and each copy starts from the untouched snapshot, so the SQL of
    // one variant never shows up in another.
    const fs::path p = tmp / fmt::format("changed-{}.db", ++changed_);
    testutil::WriteFile(p, db);
    (void)Sqlite(p, sql);
    // The sqlite3 process has ended by now; SQLite folds its log into the main file when the last
    // connection closes, so this one file carries the change.
    return testutil::ReadFile(p);
  }
  fs::path Zip(const Entries& entries, fsops::CompressionLevel level = fsops::CompressionLevel::kNormal) {
    const fs::path p = tmp / fmt::format("case-{}.zip", ++cases_);
    WriteZip(p, entries, level);
    return p;
  }
  // Each validation needs a folder of its own: ValidateBackup creates zandoric.db with O_EXCL and
  // would fail on the file left by the previous case.
  fs::path Work() {
    const fs::path p = tmp / fmt::format("work-{}", ++works_);
    fs::create_directories(p);
    return p;
  }

  fs::path good;
  std::string db, manifest, live;
  int changed_ = 0, cases_ = 0, works_ = 0;
};

TEST_F(RestoreTest, AGoodBackupIsUnpackedAndOpensAtTheCurrentSchema) {
  const fs::path work = Work();
  auto v = ValidateBackup(ctx, good, work);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->path, (work / "zandoric.db").string());
  EXPECT_EQ(v->manifest.db_file, "zandoric.db");
  EXPECT_EQ(v->manifest.machine_id, "PC-01");
  EXPECT_EQ(Sqlite(work / "zandoric.db", "SELECT title FROM projects"), "Press\n");
  EXPECT_EQ(Sqlite(work / "zandoric.db", "PRAGMA integrity_check"), "ok\n");
  struct stat st {};
  ASSERT_EQ(::stat(v->path.c_str(), &st), 0);
  // The file is created with mode 0644, which the process umask can only narrow, so this expects a
  // umask such as 022.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(RestoreTest, DamagedAndHostileBackups) {
  const int64_t latest = *store::LatestSchemaVersion();
  // Removes both the table and the record of version 38, so opening the copy has to migrate it
  // again. Its case also declares schema_version 37, because the expected shape is prepared from
  // the manifest's number.
  const std::string older = ChangedDB("DROP TABLE pending_receives; DELETE FROM schema_migrations WHERE version = 38;");
  // Only the migration records claim latest + 1. The manifest keeps its supported version and
  // passes the early check, so the refusal has to come from looking into the unpacked file.
  const std::string newer = ChangedDB(fmt::format(
      "INSERT INTO schema_migrations (version, applied_at) VALUES ({}, '2030-01-01T00:00:00Z')", latest + 1));
  // With version 38 unrecorded, migrating this file would insert into schema_migrations and fire
  // the trigger. The expected error names the extra object, which shows that the shape check ran
  // before the catalogue was opened.
  const std::string trigger = ChangedDB(
      "DROP TABLE pending_receives; DELETE FROM schema_migrations WHERE version = 38; "
      "CREATE TRIGGER t AFTER INSERT ON schema_migrations BEGIN "
      "SELECT load_extension('/nonexistent/x'); END;");
  // A catalogue index whose entries were written under another order than its definition:
  // the shape is the catalogue's, the content is damaged.
  const std::string broken = ChangedDB(
      "PRAGMA writable_schema=ON; "
      "UPDATE sqlite_schema SET sql='CREATE INDEX idx_project_folders_project ON project_folders(project_id DESC)' "
      "WHERE name='idx_project_folders_project'; PRAGMA writable_schema=RESET; "
      "INSERT INTO project_folders (id, project_id, rel_path, name, last_seen) VALUES "
      "('f1','p1','a','a',''),('f2','p2','b','b',''),('f3','p3','c','c',''); "
      "PRAGMA writable_schema=ON; "
      "UPDATE sqlite_schema SET sql='CREATE INDEX idx_project_folders_project ON project_folders(project_id)' "
      "WHERE name='idx_project_folders_project'; PRAGMA writable_schema=RESET;");
  const std::string good_manifest = manifest;
  const std::string upper = Manifest(Json{{"sha256", Upper(Hex(db))}});
  // The case that uses this declares total_bytes + 1, which exceeds the free space however full
  // the volume is, since free space cannot be larger than the total.
  auto space = platform::VolumeSpace(tmp.path());
  ASSERT_TRUE(space);

  // A manifest padded with spaces to exactly the cap, and one byte more.
  std::string at_cap = good_manifest;
  // The spaces go in before the last character, so the text stays valid JSON. A 400-byte manifest
  // would get 1048576 - 400 = 1048176 of them. This size must pass, and the case with one more
  // space must fail.
  at_cap.insert(at_cap.size() - 1, (1 << 20) - at_cap.size(), ' ');
  ASSERT_EQ(at_cap.size(), 1u << 20);

  // The snapshot stored, with one byte of its data flipped in the zip.
  const fs::path flipped =
      Zip({{"zandoric.db", db}, {"manifest.json", good_manifest}}, fsops::CompressionLevel::kStore);
  {
    std::string bytes = testutil::ReadFile(flipped);
    // The header text can be found only because this zip stores its entries; deflated data would
    // not contain it verbatim.
    const size_t at = bytes.find("SQLite format 3");
    ASSERT_NE(at, std::string::npos);
    // Changes a byte 4106 past the start of the data, leaving the header and all lengths alone, so
    // the zip still opens and only the entry's checksum disagrees.
    bytes[at + 4096 + 10] ^= 0x01;
    testutil::WriteFile(flipped, bytes);
  }
  const fs::path truncated = tmp / "truncated.zip";
  {
    std::string bytes = testutil::ReadFile(good);
    // A zip keeps its directory at the end, so the first half has none and already fails to open.
    testutil::WriteFile(truncated, bytes.substr(0, bytes.size() / 2));
  }
  // A symbolic-link entry named zandoric.db: its bytes (the link text) are only data.
  const fs::path link = tmp / "link.zip";
  {
    const std::string target = "/etc/passwd";
    // Python's zipfile is used because it can set the Unix file type of an entry. The manifest
    // declares the 11 bytes of the link text and their digest, so the size and digest checks pass
    // and the failure comes from reading those bytes as a database.
    auto r =
        testutil::RunProcess({"python3", "-c",
                              "import sys,zipfile\n"
                              "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                              "i=zipfile.ZipInfo('zandoric.db'); i.external_attr=(0o120777<<16); i.create_system=3\n"
                              "z.writestr(i, sys.argv[2]); z.writestr('manifest.json', sys.argv[3]); z.close()",
                              link.string(), target, Manifest({}, target)});
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
  }

  // An empty want means the backup must be accepted. The name is more than a label: the loop below
  // looks at its ending.
  struct Case {
    std::string name;
    fs::path zip;
    std::string want;  // exact, or a prefix when it ends with "…"
  } cases[] = {
      {"truncated", truncated, "бэкап: zip: open …"},
      {"not a zip",
       [&] {
         testutil::WriteFile(tmp / "text.zip", "hello");
         return tmp / "text.zip";
       }(),
       "бэкап: zip: open …"},
      {"crc flipped", flipped, "бэкап: zip: zandoric.db: CRC error"},
      {"manifest at the cap", Zip({{"zandoric.db", db}, {"manifest.json", at_cap}}), ""},
      {"manifest over the cap", Zip({{"zandoric.db", db}, {"manifest.json", at_cap + " "}}),
       "бэкап: manifest.json слишком большой"},
      {"manifest not json", Zip({{"zandoric.db", db}, {"manifest.json", "{\"db_file\":"}}),
       "бэкап: manifest.json: json: …"},
      {"manifest not an object", Zip({{"zandoric.db", db}, {"manifest.json", "[]"}}),
       "бэкап: manifest.json: json: ожидается объект"},
      {"size of the wrong type", Zip({{"zandoric.db", db}, {"manifest.json", Manifest(Json{{"size_bytes", "12"}})}}),
       "бэкап: manifest.json: json: size_bytes: ожидается integer"},
      {"size beyond 64 bits",
       Zip({{"zandoric.db", db}, {"manifest.json", Manifest(Json{{"size_bytes", uint64_t{1} << 63}})}}),
       "бэкап: manifest.json: json: size_bytes: число вне диапазона"},
      {"wrong db_file", Zip({{"zandoric.db", db}, {"manifest.json", Manifest(Json{{"db_file", "other.db"}})}}),
       "бэкап: некорректный manifest.json"},
      {"negative size", Zip({{"zandoric.db", db}, {"manifest.json", Manifest(Json{{"size_bytes", -1}})}}),
       "бэкап: некорректный manifest.json"},
      {"no digest", Zip({{"zandoric.db", db}, {"manifest.json", Manifest(Json{{"sha256", nullptr}})}}),
       "бэкап: некорректный manifest.json"},
      {"size at the 64-bit limit",
       Zip({{"zandoric.db", db},
            {"manifest.json", Manifest(Json{{"size_bytes", std::numeric_limits<int64_t>::max()}})}}),
       fmt::format("бэкап: размер базы {} больше свободного места (…", std::numeric_limits<int64_t>::max())},
      {"size above free space",
       Zip({{"zandoric.db", db}, {"manifest.json", Manifest(Json{{"size_bytes", space->total_bytes + 1}})}}),
       fmt::format("бэкап: размер базы {} больше свободного места (…", space->total_bytes + 1)},
      {"size one short", Zip({{"zandoric.db", db}, {"manifest.json", Manifest(Json{{"size_bytes", db.size() - 1}})}}),
       fmt::format("бэкап: размер базы {} не совпадает с manifest.json ({})", db.size(), db.size() - 1)},
      {"other digest", Zip({{"zandoric.db", db}, {"manifest.json", Manifest(Json{{"sha256", Hex("x")}})}}),
       "бэкап: SHA-256 базы не совпадает с manifest.json"},
      {"upper-case digest", Zip({{"zandoric.db", db}, {"manifest.json", upper}}), ""},
      {"schema one above in the manifest",
       Zip({{"zandoric.db", db}, {"manifest.json", Manifest(Json{{"schema_version", latest + 1}})}}),
       fmt::format("бэкап: схема {} новее поддерживаемой {}", latest + 1, latest)},
      {"schema one above only in the database", Zip({{"zandoric.db", newer}, {"manifest.json", Manifest({}, newer)}}),
       fmt::format("бэкап: схема {} новее поддерживаемой {}", latest + 1, latest)},
      {"older schema", Zip({{"zandoric.db", older}, {"manifest.json", Manifest(Json{{"schema_version", 37}}, older)}}),
       ""},
      {"a trigger", Zip({{"zandoric.db", trigger}, {"manifest.json", Manifest({}, trigger)}}),
       "бэкап: база не похожа на каталог Zandoric: лишний объект: trigger t"},
      {"integrity", Zip({{"zandoric.db", broken}, {"manifest.json", Manifest({}, broken)}}), "integrity check: …"},
      {"duplicates: the last counts",
       Zip({{"zandoric.db", "junk"}, {"manifest.json", "junk"}, {"zandoric.db", db}, {"manifest.json", good_manifest}}),
       ""},
      {"duplicates: a bad last one",
       Zip({{"zandoric.db", db}, {"manifest.json", good_manifest}, {"zandoric.db", "junk"}}),
       fmt::format("бэкап: размер базы 4 не совпадает с manifest.json ({})", db.size())},
      {"hostile names",
       Zip({{"../zandoric.db", db},
            {"/zandoric.db", db},
            {"a/zandoric.db", db},
            {"ZANDORIC.DB", db},
            {std::string("zandoric.db\0x", 13), db},
            {"manifest.json", good_manifest}}),
       "бэкап: нет manifest.json или zandoric.db"},
      {"a manifest in a folder", Zip({{"zandoric.db", db}, {"b/manifest.json", good_manifest}}),
       "бэкап: нет manifest.json или zandoric.db"},
      {"a link entry", link, "бэкап: открытие базы: …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = Work();
    auto v = ValidateBackup(ctx, c.zip, work);
    if (c.want.empty()) {
      ASSERT_TRUE(v) << v.error().Text();
      // Holds for the older snapshot as well, which shows that validation leaves the copy
      // migrated; the next query fails if pending_receives was not recreated.
      EXPECT_EQ(Sqlite(v->path, "SELECT MAX(version) FROM schema_migrations"), fmt::format("{}\n", latest));
      EXPECT_EQ(Sqlite(v->path, "SELECT COUNT(*) FROM pending_receives"), "0\n");
      continue;
    }
    ASSERT_FALSE(v);
    if (c.want.ends_with("…")) {
      // "…" takes three bytes in UTF-8, so dropping three leaves just the prefix.
      EXPECT_THAT(v.error().Text(), StartsWith(c.want.substr(0, c.want.size() - 3)));
    } else {
      EXPECT_EQ(v.error().Text(), c.want);
    }
    // Nothing appears outside the work folder.
    EXPECT_FALSE(fs::exists(tmp / "zandoric.db"));
    EXPECT_FALSE(fs::exists(work.parent_path() / "a"));
    // Selects the single case where the manifest itself declares the newer schema; ValidateBackup
    // must refuse it before creating the output file. When only the database is newer, the file
    // has to be unpacked first.
    if (c.want.starts_with("бэкап: схема") && c.name.ends_with("manifest")) {
      EXPECT_FALSE(fs::exists(work / "zandoric.db")) << "unpacked before the schema check";
    }
    if (fs::exists(work / "zandoric.db")) {
      // symlink_status does not follow links, so a link created from the link entry would be
      // caught here.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / "zandoric.db")));
    }
  }
}

TEST_F(RestoreTest, AWorkFolderThatHoldsACatalogueAlready) {
  const fs::path work = Work();
  testutil::WriteFile(work / "zandoric.db", "mine");
  auto v = ValidateBackup(ctx, good, work);
  ASSERT_FALSE(v);
  EXPECT_THAT(v.error().Text(), StartsWith("бэкап: "));
  // O_EXCL makes the open fail with EEXIST, whose system text this is; the existing file is
  // neither truncated nor removed.
  EXPECT_THAT(v.error().Text(), HasSubstr("File exists"));
  EXPECT_EQ(testutil::ReadFile(work / "zandoric.db"), "mine");
}

TEST_F(RestoreTest, ConfigurationFiles) {
  const fs::path cfg = tmp / "data";
  fs::create_directories(cfg);
  testutil::WriteFile(cfg / "ui.json", "old ui");
  testutil::WriteFile(cfg / "worker.json", "old worker");
  // The prepared file is created with O_EXCL, so this restore succeeds only if the leftover is
  // unlinked first.
  testutil::WriteFile(cfg / "ui.json.restore", "leftover of an earlier run");
  // Letter case and folders never match; the last "ui.json" counts; no "worker.json".
  const fs::path z = Zip({{"ui.json", "first"},
                          {"UI.json", "upper"},
                          {"a/worker.json", "in a folder"},
                          {"ui.json", "{\"restored\":true}"},
                          {"zandoric.db", db}});
  ASSERT_TRUE(RestoreBackupConfigs(z, cfg));
  EXPECT_EQ(testutil::ReadFile(cfg / "ui.json"), "{\"restored\":true}");
  EXPECT_EQ(testutil::ReadFile(cfg / "worker.json"), "old worker");
  EXPECT_FALSE(fs::exists(cfg / "UI.json"));
  EXPECT_FALSE(fs::exists(cfg / "ui.json.restore"));
  struct stat st {};
  ASSERT_EQ(::stat((cfg / "ui.json").c_str(), &st), 0);
  // The mode is set by fchmod on the prepared file and survives the rename, so neither the umask
  // nor the mode of the replaced file matters.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder in the way of "worker.json" fails naming it; "ui.json" stays restored.
  fs::remove(cfg / "worker.json");
  // A file cannot be renamed over a directory, so preparing both files succeeds and the failure
  // comes in the commit step.
  fs::create_directories(cfg / "worker.json" / "inside");
  const fs::path both = Zip({{"ui.json", "new ui"}, {"worker.json", "new worker"}});
  auto st2 = RestoreBackupConfigs(both, cfg);
  ASSERT_FALSE(st2);
  EXPECT_THAT(st2.error().Text(), StartsWith("бэкап: worker.json: "));
  // Commits go one by one with "ui.json" first, so it is already in place when "worker.json"
  // fails.
  EXPECT_EQ(testutil::ReadFile(cfg / "ui.json"), "new ui");
  // A failed rename removes its own prepared file.
  EXPECT_FALSE(fs::exists(cfg / "worker.json.restore"));

  // Over the cap.
  const fs::path big = Zip({{"ui.json", std::string((1 << 20) + 1, 'x')}});
  // The size is refused while preparing, before any rename, so the current "ui.json" keeps its
  // content.
  auto st3 = RestoreBackupConfigs(big, cfg);
  ASSERT_FALSE(st3);
  EXPECT_EQ(st3.error().Text(), "бэкап: ui.json слишком большой");
  EXPECT_EQ(testutil::ReadFile(cfg / "ui.json"), "new ui");

  // Without configuration entries nothing happens.
  EXPECT_TRUE(RestoreBackupConfigs(good, cfg));
  auto bad = RestoreBackupConfigs(tmp / "absent.zip", cfg);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), StartsWith("бэкап: "));
}

}  // namespace
}  // namespace zandoric::app
