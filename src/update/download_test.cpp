/*
 * Runs Download against offers in a local folder and against a test server, and checks fileSHA256
 * and verifySetup on plain files. The fixture serves from dir/feed and downloads into a folder
 * under dir/data, so a listing of the latter shows leftover temporaries as well as files that
 * landed outside their place. Archives are described as JSON and built by a Python script, so
 * python3 and the source tree have to be within reach.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/testutil.h"
#include "update/internal/update_internal.h"
#include "update/testutil/feed.h"

namespace zandoric::update {
namespace {

namespace fs = std::filesystem;
using testutil::Sha256Hex;
using zandoric::testutil::ReadFile;
using zandoric::testutil::RunProcess;
using zandoric::testutil::TempDir;
using zandoric::testutil::WriteFile;

// The tests compare these bytes and their digest but do not run them.
const char* kSetup = "#!/bin/sh\nexit 0\n";

// Without the variable the path is relative, so the tests then have to start from the top of the
// source tree to find make_zip.py.
std::string sourceDir() {
  const char* s = std::getenv("ZANDORIC_SOURCE_DIR");
  return s ? s : ".";
}

// A zip made by Python's zipfile, names exactly as given.
void makeZip(const fs::path& out, const Json& entries) {
  // A fatal assertion returns from makeZip alone: the test is marked as failed, but zipOffer
  // carries on and reads the archive.
  auto r = RunProcess({"python3", sourceDir() + "/tests/update/make_zip.py", out.string(), entries.dump()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
}

// Folders are listed too, which is why Zips expects "update" and "update/1.1" among the names. The
// walk has no fixed order, hence the sort. A root that does not exist throws.
std::vector<std::string> filesUnder(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  // An offer of file from the folder source, whose bytes are served as they are.
  Info offer(const std::string& file, const std::string& bytes, std::string sha = "") {
    WriteFile(dir / "feed" / file, bytes);
    Info info;
    info.available = true;
    info.version = "1.1";
    info.source_base = (dir / "feed").string();
    info.manifest.file = file;
    // With no sha given the offer carries the true digest of the bytes, so a test that wants a
    // mismatch passes its own. The setup's digest is left for the tests to set.
    info.manifest.sha256 = sha.empty() ? Sha256Hex(bytes) : sha;
    return info;
  }
  Info zipOffer(const Json& entries) {
    // Built outside both feed and data, so it does not show up in the listings; offer then writes
    // its bytes to the feed under the served name.
    makeZip(dir / "made.zip", entries);
    return offer("Zandoric-setup.zip", ReadFile(dir / "made.zip"));
  }
  // Calls within one test share the folder, so files from an earlier download are still there for
  // the next.
  Result<SetupFile> download(const Info& info) { return Download(Context::Background(), folder, info, cfg); }

  TempDir dir;
  // Has to stay below dir, which its initialiser reads. The fixture makes none of the three
  // levels, so Download must.
  fs::path folder = dir / "data" / "update" / "1.1";
  Config cfg;
};

TEST_F(DownloadTest, ExeIsWrittenPrivateAndReplacesAnEarlierOne) {
  Info info = offer("Zandoric-setup.exe", kSetup);
  info.manifest.setup_sha256 = Sha256Hex(kSetup);
  // This also makes the folder exist before Download runs, so the check of its rights below covers
  // the chmod and not just the creation.
  WriteFile(folder / "Zandoric-setup.exe", "older");
  auto setup = download(info);
  ASSERT_TRUE(setup) << setup.error().Text();
  EXPECT_EQ(setup->path, folder / "Zandoric-setup.exe");
  EXPECT_EQ(setup->sha256, Sha256Hex(kSetup));
  EXPECT_EQ(ReadFile(setup->path), kSetup);
  // perms::all is 0777, so the mask leaves out the set-id and sticky bits; owner_all is 0700.
  EXPECT_EQ(fs::status(setup->path).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // A single name shows that the temporary was renamed and not copied.
  EXPECT_EQ(filesUnder(folder), std::vector<std::string>{"Zandoric-setup.exe"});
}

TEST_F(DownloadTest, Refusals) {
  Info none;
  auto r = download(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "update: обновление недоступно");
  // The offer is refused before the folder is made, so Download must keep that check first.
  EXPECT_FALSE(fs::exists(folder));

  r = download(offer("Zandoric-setup.exe", kSetup, std::string(64, '0')));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "update: SHA-256 файла не совпадает");
  EXPECT_TRUE(filesUnder(folder).empty());  // neither the file nor its temporary

  // The digest is right here, which leaves the extension as the one reason to refuse.
  r = download(offer("Zandoric-setup.msi", kSetup));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "update: поддерживаются только .exe и .zip");

  Info upper = offer("Zandoric-setup.exe", kSetup);
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : upper.manifest.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(download(upper));

  // The setup's own digest differs: refused, and the file stays for a look.
  Info changed = offer("Zandoric-setup.exe", kSetup);
  // The manifest's sha256 still matches, so this gets past the first comparison and fails at the
  // second, after the rename.
  changed.manifest.setup_sha256 = std::string(64, 'f');
  r = download(changed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "update: SHA-256 установщика не совпадает");
  EXPECT_TRUE(fs::exists(folder / "Zandoric-setup.exe"));

  Info too_big = offer("Zandoric-setup.exe", "");
  // One byte past the limit, made by resizing so that the test need not write that much. The
  // digest offered is that of an empty file, so the expected text also shows that the size is
  // refused before digests are compared.
  fs::resize_file(dir / "feed" / "Zandoric-setup.exe", kSetupLimit + 1);
  r = download(too_big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "update: Zandoric-setup.exe слишком большой");
}

TEST_F(DownloadTest, Zips) {
  const std::string setup_sha = Sha256Hex(kSetup);
  // Each row gives the archive's entries in order and what extractSetup should make of them. With
  // "a.EXE" ahead of "b.exe" both would do, so the row shows that the first wins and that the
  // extension's case does not matter. In the hostile row the one good entry comes last, and the
  // wrong files hold other bytes, so a bad choice would show in the content as well.
  struct Row {
    const char* name;
    Json entries;
    const char* want_name;  // the setup taken, or "" for an error
    const char* want_error;
  } rows[] = {
      {"top level",
       Json::array({{{"name", "readme.txt"}, {"data", "r"}}, {{"name", "Zandoric-setup.exe"}, {"data", kSetup}}}),
       "Zandoric-setup.exe", ""},
      {"two at the top", Json::array({{{"name", "a.EXE"}, {"data", kSetup}}, {{"name", "b.exe"}, {"data", "other"}}}),
       "a.EXE", ""},
      {"only in a folder", Json::array({{{"name", "sub/"}, {"data", ""}}, {{"name", "sub/x.exe"}, {"data", kSetup}}}),
       "", "update: в ZIP нет установщика"},
      {"backslash folder", Json::array({{{"name", "sub\\x.exe"}, {"data", kSetup}}}), "",
       "update: в ZIP нет установщика"},
      {"hostile names skipped",
       Json::array({{{"name", "../x.exe"}, {"data", "evil"}},
                    {{"name", "/x.exe"}, {"data", "evil"}},
                    {{"name", "..\\x.exe"}, {"data", "evil"}},
                    {{"name", "l.exe"}, {"link", "/bin/sh"}},
                    {{"name", "x.exe"}, {"data", kSetup}}}),
       "x.exe", ""},
      {"only a link", Json::array({{{"name", "l.exe"}, {"link", "/bin/sh"}}}), "", "update: в ZIP нет установщика"},
      {"no exe", Json::array({{{"name", "setup.msi"}, {"data", kSetup}}}), "", "update: в ZIP нет установщика"},
  };
  for (const Row& r : rows) {
    // Each row starts without the folder, so the names listed later come from that row alone.
    fs::remove_all(folder);
    auto setup = download(zipOffer(r.entries));
    if (std::string(r.want_name).empty()) {
      ASSERT_FALSE(setup) << r.name;
      EXPECT_EQ(setup.error().Text(), r.want_error) << r.name;
      // The archive got its final name before it was opened, so it stays after a refusal; a
      // temporary of the extraction must not.
      EXPECT_EQ(filesUnder(folder), std::vector<std::string>{"Zandoric-setup.zip"}) << r.name;
      continue;
    }
    ASSERT_TRUE(setup) << r.name << ": " << setup.error().Text();
    EXPECT_EQ(setup->path, folder / r.want_name) << r.name;
    EXPECT_EQ(ReadFile(setup->path), kSetup) << r.name;
    EXPECT_EQ(setup->sha256, setup_sha) << r.name;
    EXPECT_EQ(fs::status(setup->path).permissions() & fs::perms::all, fs::perms::owner_all) << r.name;
    std::vector<std::string> want = {r.want_name, "Zandoric-setup.zip"};
    // filesUnder sorts by byte, so "Zandoric-setup.zip" comes before "a.EXE": 'Z' is 0x5A and 'a'
    // is 0x61.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(filesUnder(folder), want) << r.name;
    // Nothing of the hostile entries landed beside the folder.
    EXPECT_EQ(filesUnder(dir / "data"),
              (std::vector<std::string>{"update", "update/1.1", "update/1.1/" + want[0], "update/1.1/" + want[1]}));
  }
}

TEST_F(DownloadTest, ZipEntriesThatLie) {
  // The entry holds 4096 bytes but declares 10. The copy itself fails, so the message carries the
  // entry's name and both sizes, and x.exe does not appear.
  auto r = download(zipOffer(Json::array({{{"name", "x.exe"}, {"data", std::string(4096, 'a')}, {"shrink", 10}}})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "update: ZIP x.exe: zip: x.exe: размер 4096, ожидался 10");
  EXPECT_EQ(filesUnder(folder), std::vector<std::string>{"Zandoric-setup.zip"});

  // One byte over the limit; the JSON carries just the count, and the script makes the zeros.
  r = download(zipOffer(Json::array({{{"name", "big.exe"}, {"zeros", kSetupLimit + 1}}})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "update: установщик слишком большой");
  // Still one name, because the second archive replaced the first under the same name.
  EXPECT_EQ(filesUnder(folder), std::vector<std::string>{"Zandoric-setup.zip"});

  // offer hashes these very bytes, so the download is accepted and the failure comes from opening
  // it as an archive.
  r = download(offer("Zandoric-setup.zip", "not a zip"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("update: ZIP: ")) << r.error().Text();

  Info wrong = zipOffer(Json::array({{{"name", "x.exe"}, {"data", kSetup}}}));
  // The archive's own digest stays right, so x.exe is extracted and renamed before the comparison
  // fails, which is why it exists below.
  wrong.manifest.setup_sha256 = std::string(64, '1');
  r = download(wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "update: SHA-256 установщика не совпадает");
  EXPECT_TRUE(fs::exists(folder / "x.exe"));
}

TEST_F(DownloadTest, VerifySetupAndDigest) {
  WriteFile(dir / "s.exe", kSetup);
  EXPECT_EQ(fileSHA256(dir / "s.exe").value(), Sha256Hex(kSetup));
  EXPECT_TRUE(verifySetup(dir / "s.exe", " "));
  EXPECT_TRUE(verifySetup(dir / "s.exe", Sha256Hex(kSetup)));
  auto bad = verifySetup(dir / "s.exe", std::string(64, '0'));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "update: SHA-256 установщика не совпадает");
  // A digest that is not blank is needed here, since verifySetup returns before it touches the
  // file otherwise. The prefix tells a file that could not be hashed from one with the wrong
  // digest.
  auto gone = verifySetup(dir / "none.exe", std::string(64, '0'));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Text().starts_with("update: хеш установщика: ")) << gone.error().Text();
}

TEST(DownloadHTTPSTest, StreamsTheSetupFromTheServer) {
  TempDir dir;
  fs::create_directories(dir / "srv");
  testutil::FeedServer server(dir / "srv");
  ASSERT_TRUE(server.ok());
  WriteFile(dir / "Zandoric setup.exe", kSetup);
  // The request carries the space as %20, while the file saved under out keeps the plain space
  // from the manifest.
  server.SetRoutes({{"/feed/Zandoric%20setup.exe", {{"file", (dir / "Zandoric setup.exe").string()}}}});
  Config cfg;
  cfg.ca_file = server.ca();
  Info info;
  info.available = true;
  info.source_base = server.Url("/feed/");
  info.manifest.file = "Zandoric setup.exe";
  info.manifest.sha256 = Sha256Hex(kSetup);
  auto setup = Download(Context::Background(), dir / "out", info, cfg);
  ASSERT_TRUE(setup) << setup.error().Text();
  EXPECT_EQ(ReadFile(setup->path), kSetup);
  EXPECT_EQ(setup->path, dir / "out" / "Zandoric setup.exe");
}

}  // namespace
}  // namespace zandoric::update
