/*
 * Makes signed update offers and runs a server for them, for tests. MakeKey and Sign call the
 * openssl program, and WriteOffer leaves latest.json and its signature in a folder. FeedServer
 * starts a Python script on a folder and learns its port from the script's first output line;
 * after that, routes.json is written to that folder and log.jsonl is read from it. Failed openssl
 * runs are recorded as test failures and the helpers carry on.
 */
#include "update/testutil/feed.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/testutil.h"

extern char** environ;

namespace zandoric::update::testutil {

namespace fs = std::filesystem;
using zandoric::testutil::ReadFile;
using zandoric::testutil::RunProcess;
using zandoric::testutil::WriteFile;

std::string Base64(std::string_view bytes) {
  // Four characters for each started group of three, plus the NUL that EVP_EncodeBlock adds: 32
  // bytes need 45, and resize cuts that to 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char d[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[d[i] >> 4]);
    out.push_back(hex[d[i] & 15]);
  }
  return out;
}

Key MakeKey(const fs::path& dir, std::string_view name) {
  Key k;
  k.pem = dir / (std::string(name) + ".pem");
  const fs::path der = dir / (std::string(name) + ".pub.der");
  auto r = RunProcess({"openssl", "genpkey", "-algorithm", "ed25519", "-out", k.pem.string()});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  r = RunProcess({"openssl", "pkey", "-in", k.pem.string(), "-pubout", "-outform", "DER", "-out", der.string()});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  const std::string spki = ReadFile(der);
  // The raw key is the last 32 bytes of its SubjectPublicKeyInfo.
  if (spki.size() >= 32) k.public_b64 = Base64(std::string_view(spki).substr(spki.size() - 32));
  return k;
}

std::string Sign(const Key& key, std::string_view doc) {
  // The pid keeps test processes that share the key's folder apart; within one process the names
  // repeat, so calls with keys from one folder must not overlap.
  const fs::path in = key.pem.parent_path() / ("doc-" + std::to_string(::getpid()) + ".bin");
  const fs::path out = key.pem.parent_path() / ("sig-" + std::to_string(::getpid()) + ".bin");
  WriteFile(in, doc);
  // -rawin makes openssl take the document itself, not a digest of it.
  auto r = RunProcess(
      {"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key.pem.string(), "-in", in.string(), "-out", out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  const std::string sig = ReadFile(out);
  fs::remove(in);
  fs::remove(out);
  return Base64(sig);
}

std::string OfferText(std::string_view version, std::string_view file, std::string_view sha256,
                      std::string_view extra_members) {
  // The values are not escaped, and extra_members must be finished JSON members without a leading
  // comma.
  std::string s = "{\"schema\": \"zandoric.update/1\", \"version\": \"" + std::string(version) +
                  "\", \"mandatory\": false, \"file\": \"" + std::string(file) + "\", \"sha256\": \"" +
                  std::string(sha256) + "\"";
  if (!extra_members.empty()) s += ", " + std::string(extra_members);
  return s + "}\n";
}

void WriteOffer(const fs::path& dir, const Key& key, std::string_view doc) {
  WriteFile(dir / "latest.json", doc);
  // The signature covers doc byte for byte, its last newline too.
  WriteFile(dir / "latest.json.sig", Sign(key, doc) + "\n");
}

FeedServer::FeedServer(const fs::path& dir) : dir_(dir) {
  const char* src = std::getenv("ZANDORIC_SOURCE_DIR");
  const std::string script = std::string(src ? src : ".") + "/tests/update/feed_server.py";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only the child's copy on stdout survives exec; O_CLOEXEC closes both original ends there.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::vector<std::string> args = {"python3", script, dir.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int e = posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (e != 0) {
    ::close(fds[0]);
    // Keeps the destructor from signalling or waiting.
    pid_ = -1;
    return;
  }
  std::string line;
  // The parent's write end is closed by now; otherwise a child that died early would leave this
  // read waiting for ever.
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  if (line.starts_with("port ")) port_ = std::atoi(line.c_str() + 5);
}

FeedServer::~FeedServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

std::string FeedServer::Url(std::string_view path, bool numeric) const {
  return std::string(numeric ? "https://127.0.0.1:" : "https://localhost:") + std::to_string(port_) + std::string(path);
}

void FeedServer::SetRoutes(const Json& routes) const {
  const fs::path tmp = dir_ / "routes.json.tmp";
  WriteFile(tmp, routes.dump());
  // A rename within one folder replaces the file in one step, so a reader sees the old routes or
  // the new, never half.
  fs::rename(tmp, dir_ / "routes.json");
}

std::vector<JsonDoc> FeedServer::Log() const {
  std::vector<JsonDoc> out;
  // A log that does not exist yet gives an empty list.
  std::ifstream in(dir_ / "log.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(JsonDoc::parse(line));
  }
  return out;
}

}  // namespace zandoric::update::testutil
