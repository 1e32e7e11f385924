/*
 * Pins down how the updater reads versions, file names, manifests and signatures, mostly through
 * tables of input and expected result. The version and name tests are pure string checks. The
 * manifest tests start from one acceptable document and spoil it row by row, comparing the exact
 * error text. The signature tests make real key pairs in a temporary folder that each test gets
 * for itself, then check both the key list parser and the verification.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/testutil.h"
#include "update/internal/update_internal.h"
#include "update/testutil/feed.h"

namespace zandoric::update {
namespace {

using testutil::MakeKey;
using testutil::Sign;

// The first row shows that parts compare as numbers: 76 is above 8, though "1.0.8" sorts later as
// text. "garbage" and "1..2" do not parse, so they compare as an empty list, equal to any version
// made of zeros.
TEST(VersionTest, Compare) {
  struct Row {
    const char* a;
    const char* b;
    int want;
  } rows[] = {
      {"1.0.76", "1.0.8", 1},     {"1.1", "1.0.76", 1},     {"1.0.76.0", "1.0.76", 0}, {"v1.2.0", "1.2", 0},
      {"1.2.0-beta", "1.2.0", 0}, {"1.2+build", "1.2", 0},  {"garbage", "0.0", 0},     {"1..2", "0", 0},
      {" 2.0 ", "1.9.9", 1},      {"1.0.76", "1.0.80", -1},
  };
  for (const Row& r : rows) EXPECT_EQ(compareVersions(r.a, r.b), r.want) << r.a << " vs " << r.b;
}

TEST(VersionTest, Parse) {
  EXPECT_EQ(parseVersion("v1.2.0"), (std::vector<uint64_t>{1, 2, 0}));
  EXPECT_EQ(parseVersion("1.0.76"), (std::vector<uint64_t>{1, 0, 76}));
  // Each entry fails in its own way: "1." and ".1" have an empty part, "vv1" loses just one "v",
  // "1.-2" is empty once the suffix is cut, and the run of nines does not fit into uint64.
  for (const char* bad : {"", "v", "1.", ".1", "1.a", "vv1", "1.-2", "99999999999999999999999"}) {
    EXPECT_FALSE(parseVersion(bad)) << bad;
  }
}

TEST(VersionTest, SafeName) {
  for (const char* good : {"setup.exe", " Zandoric-setup.zip ", "a.b.c", "x y.exe"})
    EXPECT_TRUE(safeName(good)) << good;
  // The backslash rows must fail on every platform, because the check does not depend on the local
  // path separator.
  for (const char* bad : {"", " ", ".", "..", "a/b", "a\\b", "../x.exe", "/x.exe", "x..exe", "sub\\x.exe"}) {
    EXPECT_FALSE(safeName(bad)) << bad;
  }
}

// "я" takes two bytes in UTF-8 but gives a single "_", since the continuation byte is skipped.
// ".." consists of allowed characters and still becomes "unknown", because it would lead out of
// the update folder.
TEST(VersionTest, UpdateVersionDir) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"1.1.0", "1.1.0"}, {" 1.1 ", "1.1"}, {"1 1", "1_1"},    {"", "unknown"},      {"   ", "unknown"},
      {"a/b", "a_b"},     {"я.1", "_.1"},   {"..", "unknown"}, {"1-rc_2", "1-rc_2"}, {"1\\2", "1_2"},
  };
  for (const Row& r : rows) EXPECT_EQ(updateVersionDir(r.in), r.want) << r.in;
  EXPECT_EQ(DownloadFolder("/d", "1 1"), std::filesystem::path("/d/update/1_1"));
}

// Leaves min and setup_sha256 empty, which validation accepts, so a row that sets one of them
// tests that member alone.
Manifest goodManifest() {
  Manifest m;
  m.schema = "zandoric.update/1";
  m.version = "1.1.0";
  m.file = "Zandoric-setup.exe";
  m.sha256 = std::string(64, 'a');
  return m;
}

// Some rows spoil two members at once. The expected text belongs to the one checked first, which
// fixes the order: schema, version, min, file, sha256, setup_sha256.
TEST(ManifestTest, ValidateInOrder) {
  struct Row {
    const char* name;
    std::function<void(Manifest&)> change;
    const char* want;  // "" accepted
  } rows[] = {
      {"good", [](Manifest&) {}, ""},
      {"schema",
       [](Manifest& m) {
         m.schema = "zandoric.update/2";
         m.version = "x";
       },
       "update: неизвестная схема \"zandoric.update/2\""},
      {"v prefix",
       [](Manifest& m) {
         // parseVersion would accept this prefix; a manifest is held to the stricter form of
         // digits and dots.
         m.version = "v1.2.0";
         m.file = "..";
       },
       "update: неверная версия"},
      {"beta", [](Manifest& m) { m.version = "1.2.0-beta"; }, "update: неверная версия"},
      {"empty version", [](Manifest& m) { m.version = " "; }, "update: неверная версия"},
      {"bad min",
       [](Manifest& m) {
         m.min = "1.x";
         m.file = "";
       },
       "update: неверная минимальная версия"},
      {"min above",
       [](Manifest& m) {
         // Above the offered 1.1.0, so the pair contradicts itself. The empty file name shows that
         // this is found before the name is looked at.
         m.min = "1.2";
         m.file = "";
       },
       "update: минимальная версия выше предлагаемой"},
      {"min equal", [](Manifest& m) { m.min = " 1.1 "; }, ""},
      {"file ..",
       [](Manifest& m) {
         m.file = "..";
         m.sha256 = "";
       },
       "update: недопустимое имя файла"},
      {"file a/b", [](Manifest& m) { m.file = "a/b"; }, "update: недопустимое имя файла"},
      {"file a\\b", [](Manifest& m) { m.file = "a\\b"; }, "update: недопустимое имя файла"},
      {"file .", [](Manifest& m) { m.file = "."; }, "update: недопустимое имя файла"},
      {"sha short",
       [](Manifest& m) {
         // One digit short of the 64 that a SHA-256 takes in hexadecimal.
         m.sha256 = std::string(63, 'a');
         m.setup_sha256 = "x";
       },
       "update: неверная SHA-256 файла"},
      {"sha not hex", [](Manifest& m) { m.sha256 = std::string(63, 'a') + "g"; }, "update: неверная SHA-256 файла"},
      {"sha upper", [](Manifest& m) { m.sha256 = std::string(64, 'F'); }, ""},
      {"setup sha", [](Manifest& m) { m.setup_sha256 = std::string(65, '0'); }, "update: неверная SHA-256 установщика"},
      {"setup sha good", [](Manifest& m) { m.setup_sha256 = std::string(64, '0'); }, ""},
  };
  for (const Row& r : rows) {
    Manifest m = goodManifest();
    r.change(m);
    auto st = validateManifest(m);
    if (std::string(r.want).empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(st) << r.name << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << r.name;
      EXPECT_EQ(st.error().Text(), r.want) << r.name;
    }
  }
}

// A wrong JSON type is an error, while a missing or unknown member is not. Whether the values make
// sense is left to validateManifest, so the schema "s" passes here.
TEST(ManifestTest, StrictTypes) {
  auto bad = ManifestFromJson(JsonDoc::parse(R"({"schema":"zandoric.update/1","version":1.1})"));
  EXPECT_FALSE(bad);
  auto mand = ManifestFromJson(JsonDoc::parse(R"({"mandatory":"yes"})"));
  EXPECT_FALSE(mand);
  EXPECT_FALSE(ManifestFromJson(JsonDoc::parse("[]")));
  auto ok = ManifestFromJson(JsonDoc::parse(R"({"schema":"s","unknown":[1],"notes":"n"})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->notes, "n");
  // Empty strings such as min and notes are left out of the output, but mandatory is written even
  // when false.
  EXPECT_EQ(
      ManifestToJson(goodManifest()).dump(),
      R"({"schema":"zandoric.update/1","version":"1.1.0","mandatory":false,"file":"Zandoric-setup.exe","sha256":")" +
          std::string(64, 'a') + "\"}");
}

class SignatureTest : public ::testing::Test {
 protected:
  zandoric::testutil::TempDir dir;
};

TEST_F(SignatureTest, ParsePublicKeys) {
  const auto a = MakeKey(dir.path(), "a");
  const auto b = MakeKey(dir.path(), "b");
  // Valid base64 of 31 bytes, one short of a key, so it must be dropped without spoiling the good
  // key after it.
  const std::string short_key = testutil::Base64(std::string(31, 'x'));
  struct Row {
    std::string text;
    size_t want;
  } rows[] = {
      {"", 0},
      {a.public_b64, 1},
      {a.public_b64 + "\n" + b.public_b64, 2},
      {" " + a.public_b64 + " ;\r\n," + b.public_b64 + ";", 2},
      {short_key + "," + a.public_b64, 1},
      {"not base64!," + a.public_b64.substr(0, 43), 0},
      {a.public_b64 + a.public_b64, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(ParsePublicKeys(r.text).size(), r.want) << r.text;
  // The count alone would not show a swapped order, so the second key is encoded again and
  // compared.
  EXPECT_EQ(testutil::Base64(ParsePublicKeys(a.public_b64 + "," + b.public_b64)[1]), b.public_b64);
}

TEST_F(SignatureTest, Verify) {
  const auto a = MakeKey(dir.path(), "a");
  const auto b = MakeKey(dir.path(), "b");
  const auto other = MakeKey(dir.path(), "other");
  const std::string keys = a.public_b64 + "\n" + b.public_b64;
  const std::string doc = "{\"schema\":\"zandoric.update/1\"}\n";
  // The signature covers the exact bytes, so a document signed with its byte order mark verifies
  // only while the mark is still there.
  const std::string bom_doc = "\xEF\xBB\xBF" + doc;
  const std::string sig_a = Sign(a, doc);
  // Decodes well but is one byte short of an Ed25519 signature, which has 64. It must be reported
  // as undecodable, not as a mismatch.
  const std::string sig63 = testutil::Base64(std::string(63, 'x'));
  struct Row {
    const char* name;
    std::string doc, sig, keys;
    const char* want;
  } rows[] = {
      {"first key", doc, sig_a, keys, ""},
      {"second key", doc, Sign(b, doc), keys, ""},
      {"blanks around", doc, "  \n" + sig_a + "\r\n", keys, ""},
      {"bom signed", bom_doc, Sign(a, bom_doc), keys, ""},
      {"bom stripped", doc, Sign(a, bom_doc), keys, "update: подпись не совпадает"},
      {"wrong key", doc, Sign(other, doc), keys, "update: подпись не совпадает"},
      {"changed doc", doc + " ", sig_a, keys, "update: подпись не совпадает"},
      {"no key", doc, sig_a, "", "update: подпись не совпадает"},
      {"63 bytes", doc, sig63, keys, "update: подпись не декодируется"},
      {"bad base64", doc, "!!" + sig_a.substr(2), keys, "update: подпись не декодируется"},
      {"no padding", doc, sig_a.substr(0, sig_a.size() - 2), keys, "update: подпись не декодируется"},
      {"line break inside", doc, sig_a.substr(0, 40) + "\n" + sig_a.substr(40), keys,
       "update: подпись не декодируется"},
  };
  // Blanks around a signature are tolerated, but a line break inside it or missing "==" padding is
  // not.
  for (const Row& r : rows) {
    auto st = VerifySignature(r.doc, r.sig, r.keys);
    if (std::string(r.want).empty()) {
      EXPECT_TRUE(st) << r.name << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << r.name;
      EXPECT_EQ(st.error().Text(), r.want) << r.name;
    }
  }
}

}  // namespace
}  // namespace zandoric::update
