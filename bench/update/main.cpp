// zandoric-update-bench: the update check, download and hand-off driven from outside.
//
//   verify DOC SIG KEYS                    "ok" or the error (KEYS: a file or the key text)
//   fetch URL CA                           one resource through the update reader, hashed
//   check BASE VERSION KEYS [CA]           the page's view of a check, as JSON
//   download BASE VERSION KEYS DIR [CA]    the setup's path after a check and its download
//   launch SETUP VERSION PID EXE           the hand-off for that process and old program

#include <openssl/evp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appenv/appenv.h"
#include "base/json.h"
#include "update/internal/update_internal.h"
#include "update/update.h"

namespace fs = std::filesystem;
using namespace zandoric;
using namespace zandoric::update;

namespace {

// A path that cannot be opened gives an empty string here rather than an error. Binary mode keeps
// the bytes exactly as they lie on disk, which a signature check depends on.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An argument that names a regular file is replaced by that file's content; any other text is
// taken as the keys themselves. The error_code form keeps key text that makes no usable path from
// throwing.
std::string keysFrom(const std::string& arg) {
  std::error_code ec;
  return fs::is_regular_file(arg, ec) ? readAll(arg) : arg;
}

// Errors go to stderr, so stdout holds results only. The 1 returned here becomes the exit status,
// apart from the 2 that usage() gives.
int fail(const Error& e) {
  std::cerr << e.Text() << "\n";
  return 1;
}

// On Linux ru_maxrss is in KiB and is the peak over the whole life of the process, so it never
// falls between two calls.
long maxRSSKiB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Starts from the defaults and replaces three fields. ca_file is set even when the optional CA
// argument was left out, and is then empty.
Config configFor(const std::string& base, const std::string& keys, const std::string& ca) {
  Config cfg = DefaultConfig();
  cfg.env_url = base;
  cfg.keys = keysFrom(keys);
  cfg.ca_file = ca;
  return cfg;
}

int usage() {
  std::cerr << "usage: zandoric-update-bench verify DOC SIG KEYS | fetch URL CA | check BASE VERSION KEYS [CA] |\n"
               "       download BASE VERSION KEYS DIR [CA] | launch SETUP VERSION PID EXE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, so a[0] is the command and the sizes tested below count it:
  // verify with its three operands has size 4.
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  const std::string cmd = a[0];
  if (cmd == "verify" && a.size() == 4) {
    // Unlike the other commands, this one prints the error text to stdout, as its answer; the exit
    // status still tells the two cases apart.
    auto st = VerifySignature(readAll(a[1]), readAll(a[2]), keysFrom(a[3]));
    std::cout << (st ? std::string("ok") : st.error().Text()) << "\n";
    return st ? 0 : 1;
  }
  if (cmd == "fetch" && a.size() == 3) {
    // The split is at the last slash: "a/b/c.bin" gives the base "a/b" and the name "c.bin".
    // Without a slash there is no base to read from.
    const size_t slash = a[1].rfind('/');
    if (slash == std::string::npos) return usage();
    Config cfg = DefaultConfig();
    cfg.ca_file = a[2];
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    int64_t bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The sink hashes each piece as it comes and keeps none of them, so the peak memory printed
    // below holds no whole copy made by this command.
    auto st = readResourceTo(Context::Background(), cfg, a[1].substr(0, slash), a[1].substr(slash + 1), kSetupLimit,
                             [&](std::string_view piece) -> Status {
                               EVP_DigestUpdate(md.get(), piece.data(), piece.size());
                               bytes += static_cast<int64_t>(piece.size());
                               return Ok();
                             });
    // Taken before the result is looked at. The time includes the hashing, since the sink runs
    // inside the read.
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!st) return fail(st.error());
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md.get(), d, &len);
    std::string hex;
    // Two digits with a leading zero for each byte: 10 becomes "0a", and the 32 bytes of SHA-256
    // become 64 characters.
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", d[i]);
    std::cout << fmt::format("bytes={} sha256={} seconds={:.3f} maxrss_kb={}\n", bytes, hex, secs, maxRSSKiB());
    return 0;
  }
  if (cmd == "check" && (a.size() == 4 || a.size() == 5)) {
    const Config cfg = configFor(a[1], a[3], a.size() == 5 ? a[4] : "");
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
    const auto t0 = std::chrono::steady_clock::now();
    // A failed check does not go through fail(): the view carries the error, is printed as JSON
    // all the same, and sets the exit status below.
    const UpdateView view = ViewOf(Check(ctx, a[2], cfg));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cancel();
    std::cout << UpdateViewToJson(view).dump() << "\n";
    std::cerr << fmt::format("seconds={:.3f} maxrss_kb={}\n", secs, maxRSSKiB());
    return view.error.empty() ? 0 : 1;
  }
  if (cmd == "download" && (a.size() == 5 || a.size() == 6)) {
    const Config cfg = configFor(a[1], a[3], a.size() == 6 ? a[5] : "");
    // One deadline of 600 seconds covers the check and the download together.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(600));
    const auto t0 = std::chrono::steady_clock::now();
    CheckOutcome out = Check(ctx, a[2], cfg);
    if (out.error) return fail(*out.error);
    // Having nothing to download ends with 1 as well, so a status of 0 means that stdout holds a
    // setup path.
    if (!out.info.available) {
      std::cerr << "no update offered\n";
      return 1;
    }
    auto setup = Download(ctx, a[4], out.info, cfg);
    cancel();
    if (!setup) return fail(setup.error());
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << setup->path.string() << "\n";
    std::cerr << fmt::format("seconds={:.3f} maxrss_kb={}\n", secs, maxRSSKiB());
    return 0;
  }
  if (cmd == "launch" && a.size() == 5) {
    HandOff h;
    h.pid = static_cast<pid_t>(std::atol(a[3].c_str()));
    // A pid can be used again once its process has ended; the start time beside it tells the two
    // processes apart.
    h.start_time = processStartTime(h.pid);
    h.setup = fs::absolute(a[1]);
    h.version = a[2];
    // An empty EXE stays an empty path and is not passed to absolute.
    h.old_exe = a[4].empty() ? fs::path() : fs::absolute(a[4]);
    // When there is no data folder, log keeps the value that HandOff gives it.
    if (const fs::path data = appenv::DataDir(); !data.empty()) h.log = data / "Zandoric" / "update-install.log";
    auto pid = launchHandOff(h);
    if (!pid) return fail(pid.error());
    std::cout << "script_pid=" << *pid << "\n";
    return 0;
  }
  // Reached by an unknown command and by a known one with the wrong number of operands.
  return usage();
}
