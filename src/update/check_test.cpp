/*
 * Tests the reading of update sources and the decision made from them, against a local HTTPS
 * server and against plain folders. The FeedTest fixture makes a signing key, serves signed offers
 * through routes and reads the server's log, which shows both what was asked and what was not. The
 * tests without the fixture cover the choice of sources, the default configuration and the folder
 * source. Error texts are mostly compared literally, so a changed message in the update code needs
 * a change here too.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/testutil.h"
#include "update/internal/update_internal.h"
#include "update/testutil/feed.h"

namespace zandoric::update {
namespace {

namespace fs = std::filesystem;
using testutil::FeedServer;
using testutil::Key;
using testutil::MakeKey;
using zandoric::testutil::TempDir;
using zandoric::testutil::WriteFile;

// Has the 64 hex digits that validateManifest asks for. Check reads only the manifest and its
// signature, so no file has to match this digest.
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Each test gets its own folder, server and key. Tests set base_url, mirror_url or env_url
// themselves, since SetUp leaves the sources empty.
class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "srv");
    server = std::make_unique<FeedServer>(dir / "srv");
    ASSERT_TRUE(server->ok());
    key = MakeKey(dir.path(), "key");
    cfg.keys = key.public_b64;
    cfg.ca_file = server->ca();
    // Appears in the User-Agent header that OneHTTP11RequestWithOurHeaders expects.
    cfg.site_url = "https://zandoric.example";
  }
  // Serves an offer signed by key under prefix.
  Json offerRoutes(const std::string& prefix, const std::string& doc) {
    // A numbered folder for each offer, "offer0", "offer1" and so on, keeps a second offer from
    // overwriting files that a route still serves.
    const fs::path d = dir / ("offer" + std::to_string(offers++));
    testutil::WriteOffer(d, key, doc);
    Json r = Json::object();
    r[prefix + "/latest.json"] = {{"file", (d / "latest.json").string()}};
    r[prefix + "/latest.json.sig"] = {{"file", (d / "latest.json.sig").string()}};
    return r;
  }
  // The requested paths in log order, redirect targets included.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& l : server->Log()) out.push_back(l["path"]);
    return out;
  }
  // Calls the reader directly, without the signature and manifest steps of Check, so that a test
  // can look at the transfer alone.
  Result<std::string> read(const std::string& base, const std::string& name, int64_t limit = kManifestLimit) {
    return readResourceFrom(Context::Background(), cfg, base, name, limit);
  }

  // Declared before server, so it is destroyed after it: the folder is still there while the
  // server shuts down.
  TempDir dir;
  std::unique_ptr<FeedServer> server;
  Key key;
  Config cfg;
  int offers = 0;
};

TEST_F(FeedTest, OneHTTP11RequestWithOurHeaders) {
  server->SetRoutes({{"/feed/latest.json", {{"body", "{}"}}},
                     {"/feed/%20a%20b", {{"body", "blank"}}},
                     {"/q/latest.json?k=v", {{"body", "query"}}}});
  // The base ends in a slash here and has none in the next read; both must give exactly one slash
  // before the name.
  auto body = read(server->Url("/feed/"), "latest.json");
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*body, "{}");
  // The name is percent-encoded: " a b" is requested as "%20a%20b".
  auto blank = read(server->Url("/feed"), " a b");
  ASSERT_TRUE(blank) << blank.error().Text();
  EXPECT_EQ(*blank, "blank");
  // Slashes before the query are dropped and the query moves behind the name, so "/q//?k=v"
  // becomes "/q/latest.json?k=v".
  auto query = read(server->Url("/q//?k=v"), "latest.json");
  ASSERT_TRUE(query) << query.error().Text();
  EXPECT_EQ(*query, "query");
  const auto log = server->Log();
  // Three reads and three log entries: no read asks twice or probes first.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["alpn"], "http/1.1");
  EXPECT_EQ(log[0]["user_agent"], "Zandoric-update/1.0 (+https://zandoric.example)");
  EXPECT_EQ(log[0]["accept"], "application/json, application/octet-stream");
}

TEST_F(FeedTest, Redirects) {
  Json routes = Json::object();
  // Builds a chain in which /r0 leads to /r1 and so on up to /r5. A read from /r1 takes four
  // redirects, one from /r0 takes five.
  for (int i = 0; i < 5; ++i) {
    routes["/r" + std::to_string(i) + "/latest.json"] = {
        {"status", 302}, {"location", server->Url("/r" + std::to_string(i + 1) + "/latest.json")}};
  }
  routes["/r5/latest.json"] = {{"body", "end"}};
  routes["/host/latest.json"] = {{"status", 302}, {"location", server->Url("/r5/latest.json", true)}};
  routes["/plain/latest.json"] = {
      {"status", 301}, {"location", "http://localhost:" + std::to_string(server->port()) + "/r5/latest.json"}};
  server->SetRoutes(routes);
  auto four = read(server->Url("/r1"), "latest.json");
  ASSERT_TRUE(four) << four.error().Text();
  EXPECT_EQ(*four, "end");
  for (const std::string base : {"/r0", "/host", "/plain"}) {
    auto r = read(server->Url(base), "latest.json");
    ASSERT_FALSE(r) << base;
    EXPECT_EQ(r.error().Text(), "update: загрузка latest.json: update: недопустимый redirect") << base;
  }
  // The fifth redirect, the other host and plain HTTP are refused before they are followed.
  const auto seen = paths();
  // The single hit comes from the permitted read through /r1. Had one of the refused redirects
  // been followed, /r5 would have been counted again.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/r5/latest.json"), 1) << ::testing::PrintToString(seen);
}

TEST_F(FeedTest, StatusesAndLimits) {
  const std::string mib = std::to_string(kManifestLimit);
  // The sizes sit on both sides of each limit: exactly the limit must pass and one byte more must
  // fail. The 404 comes with a 64 MiB body, so its answer has to be judged by the status and not
  // by the size.
  server->SetRoutes({{"/busy/latest.json", {{"status", 429}}},
                     {"/gone/latest.json", {{"status", 404}, {"zeros", int64_t{64} << 20}}},
                     {"/full/latest.json", {{"zeros", kManifestLimit}}},
                     {"/over/latest.json", {{"zeros", kManifestLimit + 1}}},
                     {"/full/latest.json.sig", {{"zeros", kSignatureLimit}}},
                     {"/over/latest.json.sig", {{"zeros", kSignatureLimit + 1}}}});
  auto busy = read(server->Url("/busy"), "latest.json");
  ASSERT_FALSE(busy);
  // The resource name is added to the text, yet the error still counts as kErrRateLimited, which
  // ViewOf relies on.
  EXPECT_TRUE(IsError(busy.error(), kErrRateLimited));
  EXPECT_EQ(busy.error().Text(), "update: rate limited: latest.json");
  auto gone = read(server->Url("/gone"), "latest.json");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "update: latest.json: HTTP 404");
  EXPECT_FALSE(IsError(gone.error(), kErrRateLimited));

  auto full = read(server->Url("/full"), "latest.json");
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->size(), size_t(kManifestLimit));
  auto over = read(server->Url("/over"), "latest.json");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "update: latest.json слишком большой");
  // The signature is read with its own limit, not with the default one of the read helper.
  auto sig = read(server->Url("/full"), "latest.json.sig", kSignatureLimit);
  ASSERT_TRUE(sig) << sig.error().Text();
  auto sig_over = read(server->Url("/over"), "latest.json.sig", kSignatureLimit);
  ASSERT_FALSE(sig_over);
  EXPECT_EQ(sig_over.error().Text(), "update: latest.json.sig слишком большой");
}

TEST_F(FeedTest, StallEndsByRequestTimeout) {
  server->SetRoutes({{"/stall/latest.json", {{"delay", 60}}}});
  // Far shorter than the delay of the route, so the read has to end by its own time limit; the
  // context used here has no deadline.
  cfg.short_timeout = std::chrono::milliseconds(300);
  auto r = read(server->Url("/stall"), "latest.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("update: загрузка latest.json: ")) << r.error().Text();
}

TEST_F(FeedTest, RefusedBeforeAsking) {
  // Path parts and separators of either kind are refused as a resource name.
  for (const std::string name : {"..", "a/b", "a\\b", "."}) {
    auto r = read(server->Url("/feed"), name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "update: недопустимое имя ресурса");
  }
  // The upper-case scheme shows that plain HTTP is recognised whatever its case.
  auto plain = read("HTTP://localhost:" + std::to_string(server->port()) + "/feed", "latest.json");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "update: HTTP не поддерживается; используйте HTTPS или локальную папку");
  // The same refusal has to come through Check when the address is an override with blanks around
  // it.
  cfg.env_url = " http://localhost:" + std::to_string(server->port()) + " ";
  auto out = Check(Context::Background(), "1.0.76", cfg);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Text(), "update: HTTP не поддерживается; используйте HTTPS или локальную папку");
  // An empty log proves that the names and addresses above were refused before a request went out.
  EXPECT_TRUE(server->Log().empty());
}

TEST_F(FeedTest, CheckOffers) {
  // The offer 1.1 is newer than the running 1.0.76, and its min 1.0.80 is above it, which makes
  // the update mandatory.
  Json routes =
      offerRoutes("/feed", testutil::OfferText("1.1", "Zandoric-setup.exe", kDigest,
                                               R"("min": "1.0.80", "notes": "n", "published_at": "2026-12-01")"));
  // The byte order mark is part of the signed text, so this offer passes only if the signature is
  // checked before the mark is removed. Version 1.0.8 is older than 1.0.76, since 8 is less than
  // 76.
  routes.update(offerRoutes("/old", "\xEF\xBB\xBF" + testutil::OfferText("1.0.8", "Zandoric-setup.exe", kDigest)));
  server->SetRoutes(routes);
  cfg.base_url = server->Url("/feed");
  auto out = Check(Context::Background(), "1.0.76", cfg);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_TRUE(out.info.available);
  EXPECT_TRUE(out.info.mandatory);  // below min
  EXPECT_EQ(out.info.source_base, server->Url("/feed"));
  EXPECT_EQ(out.info.manifest.file, "Zandoric-setup.exe");
  // Comparing the dumped text also fixes the order of the members and shows that false or empty
  // ones are left out, apart from available.
  EXPECT_EQ(
      UpdateViewToJson(ViewOf(out)).dump(),
      R"({"available":true,"current":"1.0.76","version":"1.1","mandatory":true,"notes":"n","published_at":"2026-12-01"})");

  cfg.base_url = server->Url("/old");
  out = Check(Context::Background(), "1.0.76", cfg);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_FALSE(out.info.available);
  // An older offer leaves no trace: its version is not shown either.
  EXPECT_EQ(InfoToJson(out.info).dump(), R"({"available":false,"current":"1.0.76"})");

  // Another key list: the signature no longer counts, and nothing is offered.
  cfg.base_url = server->Url("/feed");
  // The served files are still signed by the first key; only the accepted key changes.
  cfg.keys = MakeKey(dir.path(), "other").public_b64;
  out = Check(Context::Background(), "1.0.76", cfg);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Text(), "update: подпись не совпадает");
  // The running version is still shown, because Check fills it in before it asks any source.
  EXPECT_EQ(UpdateViewToJson(ViewOf(out)).dump(),
            R"({"available":false,"current":"1.0.76","error":"update: подпись не совпадает"})");
}

TEST_F(FeedTest, DeadlineCoversEverySource) {
  Json routes = offerRoutes("/mirror", testutil::OfferText("1.1", "s.exe", kDigest));
  // The mirror holds a good offer in both halves of this test. Only the way the first source fails
  // differs: it stalls here, and /gone answers at once.
  routes["/stall/latest.json"] = {{"delay", 60}};
  routes["/gone/latest.json"] = {{"status", 404}};
  server->SetRoutes(routes);
  cfg.mirror_url = server->Url("/mirror");

  cfg.base_url = server->Url("/stall");
  // This deadline belongs to the context and so spans all sources, unlike short_timeout, which
  // stays at its default here.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  auto out = Check(ctx, "1.0.76", cfg);
  cancel();
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(IsError(*out.error, kErrDeadlineExceeded)) << out.error->Text();
  // One entry means that neither the signature nor the mirror was asked after the deadline had
  // passed.
  EXPECT_EQ(paths(), std::vector<std::string>{"/stall/latest.json"});

  // A quick 404 leaves time on the context, so the mirror is asked and its offer counts.
  cfg.base_url = server->Url("/gone");
  auto [ctx2, cancel2] = WithTimeout(Context::Background(), std::chrono::seconds(60));
  out = Check(ctx2, "1.0.76", cfg);
  cancel2();
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_TRUE(out.info.available);
  EXPECT_EQ(out.info.source_base, server->Url("/mirror"));
}

TEST_F(FeedTest, RateLimitedSources) {
  server->SetRoutes({{"/a/latest.json", {{"status", 429}}},
                     {"/b/latest.json", {{"status", 429}}},
                     {"/c/latest.json", {{"status", 500}}}});
  // Both sources are rate limited, so the last error is a rate limit and the view shows only
  // retry_later.
  cfg.base_url = server->Url("/a");
  cfg.mirror_url = server->Url("/b");
  auto both = ViewOf(Check(Context::Background(), "1.0.76", cfg));
  EXPECT_TRUE(both.retry_later);
  EXPECT_EQ(both.error, "");
  EXPECT_EQ(UpdateViewToJson(both).dump(), R"({"available":false,"current":"1.0.76","retry_later":true})");

  // Now the mirror fails with HTTP 500. As the later error it replaces the rate limit, and the
  // view no longer asks to retry later.
  cfg.mirror_url = server->Url("/c");
  auto out = Check(Context::Background(), "1.0.76", cfg);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Text(), "update: latest.json: HTTP 500");
  EXPECT_FALSE(ViewOf(out).retry_later);
}

TEST_F(FeedTest, DisabledReadsNothing) {
  cfg.base_url = server->Url("/feed");
  // The blank version counts as empty because Check trims it before the comparison.
  for (const char* version : {"dev", "", " "}) {
    auto out = Check(Context::Background(), version, cfg);
    EXPECT_FALSE(out.error);
    EXPECT_TRUE(out.info.disabled) << version;
  }
  Config no_key = cfg;
  no_key.keys = "";
  auto out = Check(Context::Background(), "1.0.76", no_key);
  EXPECT_TRUE(out.info.disabled);
  EXPECT_EQ(UpdateViewToJson(ViewOf(out)).dump(), R"({"available":false,"disabled":true,"current":"1.0.76"})");
  // A mirror without a base address does not enable the check: sourceBase looks only at the
  // override and the base.
  Config no_source = cfg;
  no_source.base_url = " ";
  no_source.mirror_url = server->Url("/feed");
  EXPECT_TRUE(Check(Context::Background(), "1.0.76", no_source).info.disabled);
  // None of the five calls above sent a request.
  EXPECT_TRUE(server->Log().empty());
}

TEST(SourceTest, Bases) {
  Config c;
  c.base_url = " https://a.example/u ";
  // Differs from the base only in case once that is trimmed, so the list keeps one entry, in the
  // spelling of the base.
  c.mirror_url = "HTTPS://A.EXAMPLE/U";
  EXPECT_EQ(sourceBases(c), std::vector<std::string>{"https://a.example/u"});
  c.mirror_url = "https://b.example/u ";
  EXPECT_EQ(sourceBases(c), (std::vector<std::string>{"https://a.example/u", "https://b.example/u"}));
  EXPECT_EQ(sourceBase(c), "https://a.example/u");
  // The override replaces the whole list, so the mirror set above is gone from it as well.
  c.env_url = " /srv/feed ";
  EXPECT_EQ(sourceBases(c), std::vector<std::string>{"/srv/feed"});
  EXPECT_EQ(sourceBase(c), "/srv/feed");
  // A blank override counts as unset and the base address is used again.
  c.env_url = "  ";
  EXPECT_EQ(sourceBase(c), "https://a.example/u");
}

TEST(DefaultConfigTest, ABuildWithoutKeysNeverChecks) {
  // DefaultConfig keeps the blanks around the value; sourceBases trims them, as the expected list
  // shows.
  ASSERT_EQ(::setenv("ZANDORIC_UPDATE_URL", " /nowhere/feed ", 1), 0);
  const Config cfg = DefaultConfig();
  EXPECT_EQ(sourceBases(cfg), std::vector<std::string>{"/nowhere/feed"});
  EXPECT_EQ(cfg.keys, "");
  auto out = Check(Context::Background(), "1.0.76", cfg);
  EXPECT_FALSE(out.error);
  EXPECT_TRUE(out.info.disabled);
  ::unsetenv("ZANDORIC_UPDATE_URL");
}

TEST(FolderSourceTest, ReadsBothFilesAndRefusesOthersAtOnce) {
  TempDir dir;
  const Key key = MakeKey(dir.path(), "k");
  Config cfg;
  cfg.keys = key.public_b64;
  // A plain path instead of an address makes the source a folder, read without any server.
  cfg.env_url = (dir / "feed").string();
  testutil::WriteOffer(dir / "feed", key, testutil::OfferText("1.1", "s.exe", kDigest));
  auto out = Check(Context::Background(), "1.0.76", cfg);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_TRUE(out.info.available);
  EXPECT_EQ(out.info.source_base, (dir / "feed").string());

  // A FIFO would block a plain open, a sparse file would be read whole: both end at once.
  const fs::path fifo_dir = dir / "fifo";
  fs::create_directories(fifo_dir);
  // Nobody opens the other end of this FIFO, so a blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo((fifo_dir / "latest.json").c_str(), 0600), 0);
  auto fifo = readResourceFrom(Context::Background(), cfg, fifo_dir.string(), "latest.json", kManifestLimit);
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fifo.error().Text().starts_with("update: чтение latest.json: open ")) << fifo.error().Text();
  EXPECT_TRUE(fifo.error().Text().ends_with("не обычный файл (канал)")) << fifo.error().Text();

  const fs::path sparse_dir = dir / "sparse";
  fs::create_directories(sparse_dir);
  { std::ofstream(sparse_dir / "latest.json").put('x'); }
  // Makes the file 4 GiB long without writing that much data. The expected message is the same as
  // for an HTTP body over the limit.
  fs::resize_file(sparse_dir / "latest.json", uint64_t{4} << 30);
  auto sparse = readResourceFrom(Context::Background(), cfg, sparse_dir.string(), "latest.json", kManifestLimit);
  ASSERT_FALSE(sparse);
  EXPECT_EQ(sparse.error().Text(), "update: latest.json слишком большой");

  // A file of exactly the limit is still accepted, as it is over HTTP.
  WriteFile(dir / "exact" / "latest.json", std::string(kManifestLimit, ' '));
  EXPECT_TRUE(readResourceFrom(Context::Background(), cfg, (dir / "exact").string(), "latest.json", kManifestLimit));
  fs::create_directories(dir / "link");
  // The link points to the manifest that was read without error above, so the refusal is due to
  // the link and not to the content.
  fs::create_symlink(dir / "feed" / "latest.json", dir / "link" / "latest.json");
  EXPECT_FALSE(readResourceFrom(Context::Background(), cfg, (dir / "link").string(), "latest.json", kManifestLimit));
  // The folder itself does not exist; the error still names the resource that was asked for.
  auto missing = readResourceFrom(Context::Background(), cfg, (dir / "none").string(), "latest.json", kManifestLimit);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("update: чтение latest.json: ")) << missing.error().Text();
}

}  // namespace
}  // namespace zandoric::update
