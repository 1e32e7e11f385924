// A deterministic mutation fuzzer of the readers of archive sets: restore and set copy.
//
// It builds two small sets with the archiver (a single archive and a three-part set),
// then, iteration after iteration, copies one into a fresh folder, mutates it (bit flips,
// truncations, insertions, and field-aware lies in the zip records: sizes, CRCs, methods,
// offsets, counts, name lengths; or lies in the manifest and part list), records the
// mutated files' digests in the sidecar again so that the entries themselves are what is
// hostile, and runs restore and copy on it into fresh folders.
//
// A finding is: anything written outside the target or the copy's destination, a staging
// folder or temporary left behind, a call that runs past its time bound, a restore that
// reports success with a tree the mutated archive does not hold (checked against Python's
// zipfile as an independent reader), or a copy that reports success with bytes other than
// the set's. Sanitizer reports end the run on their own.
//
// usage: zandoric-fuzz-sets [--seed N] [--iterations N] [--seconds S] [--work DIR] [--keep]

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/json.h"
#include "fsops/build.h"
#include "fsops/copy_set.h"
#include "fsops/manifest.h"
#include "fsops/restore.h"

namespace {

namespace fs = std::filesystem;
using namespace zandoric;

constexpr auto kCallBound = std::chrono::seconds(30);

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string Sha256(const std::string& data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), sum, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", sum[i]);
  return out;
}

// Every entry below dir: "rel kind [size sha]".
std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::string rel = it->path().lexically_relative(dir).string();
    if (S_ISREG(st.st_mode)) {
      out[rel] = fmt::format("f {:o} {}", st.st_mode & 0777, Sha256(ReadAll(it->path())));
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "d";
    } else {
      out[rel] = "o";
      it.disable_recursion_pending();
    }
  }
  return out;
}

void MakeSource(const fs::path& root, std::mt19937_64& rng) {
  auto text = [&](size_t n) {
    std::string s(n, ' ');
    for (auto& c : s) c = "abcdefgh \n<>=0123"[rng() % 17];
    return s;
  };
  WriteAll(root / "readme.txt", "hello\n");
  WriteAll(root / "Проект" / "схема.xml", "<a>" + text(20000) + "</a>");
  WriteAll(root / "img" / "photo.png", text(3000));
  WriteAll(root / "deep" / "a" / "b" / "c.txt", "c");
  WriteAll(root / "empty.dat", "");
  WriteAll(root / "data.bin", text(70000));
  WriteAll(root / "ro.txt", "read only\n");
  chmod((root / "ro.txt").c_str(), 0444);
}

uint32_t Get32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xffff);
  Put16(s, at + 2, v >> 16);
}

// Positions of the record signatures in a zip: local headers, central records, the end.
std::vector<size_t> Find(const std::string& z, uint32_t sig) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 4 <= z.size(); ++i) {
    if (Get32(z, i) == sig) out.push_back(i);
  }
  return out;
}

// One mutation of zip bytes; returns what it did.
std::string MutateZip(std::string& z, std::mt19937_64& rng) {
  auto pick = [&](const std::vector<size_t>& v) { return v[rng() % v.size()]; };
  auto locals = Find(z, 0x04034b50), centrals = Find(z, 0x02014b50), ends = Find(z, 0x06054b50);
  auto lie = [&]() -> uint32_t {
    switch (rng() % 6) {
      case 0: return 0;
      case 1: return 0xFFFFFFFF;
      case 2: return static_cast<uint32_t>(rng());
      case 3: return static_cast<uint32_t>(z.size());
      case 4: return 1;
      default: return static_cast<uint32_t>(rng() % 100000);
    }
  };
  switch (rng() % 10) {
    case 0: {  // bit flips
      int n = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n && !z.empty(); ++i) z[rng() % z.size()] ^= static_cast<char>(1 << (rng() % 8));
      return "flip";
    }
    case 1:  // truncation
      z.resize(rng() % (z.size() + 1));
      return "truncate";
    case 2: {  // insertion
      size_t at = rng() % (z.size() + 1);
      z.insert(at, std::string(1 + rng() % 64, static_cast<char>(rng())));
      return "insert";
    }
    case 3:
    case 4: {  // central record field lie
      if (centrals.empty()) return "none";
      size_t c = pick(centrals);
      static const size_t fields[] = {10, 16, 20, 24, 42};  // method, crc, comp, size, offset
      size_t f = fields[rng() % 5];
      if (c + f + 4 > z.size()) return "none";
      if (f == 10)
        Put16(z, c + f, static_cast<uint32_t>(rng() % 20));
      else
        Put32(z, c + f, lie());
      return fmt::format("central+{}", f);
    }
    case 5: {  // local header field lie
      if (locals.empty()) return "none";
      size_t l = pick(locals);
      static const size_t fields[] = {8, 14, 18, 22, 26, 28};
      size_t f = fields[rng() % 6];
      if (l + f + 4 > z.size()) return "none";
      if (f == 8 || f == 26 || f == 28)
        Put16(z, l + f, static_cast<uint32_t>(rng() % 70000));
      else
        Put32(z, l + f, lie());
      return fmt::format("local+{}", f);
    }
    case 6: {  // name or extra length in the directory
      if (centrals.empty()) return "none";
      size_t c = pick(centrals);
      if (c + 32 > z.size()) return "none";
      Put16(z, c + 28 + 2 * (rng() % 3), static_cast<uint32_t>(rng() % 70000));
      return "central-lengths";
    }
    case 7: {  // counts and directory size or offset
      if (ends.empty()) return "none";
      size_t e = ends.back();
      if (e + 20 > z.size()) return "none";
      static const size_t fields[] = {8, 10, 12, 16};
      size_t f = fields[rng() % 4];
      if (f < 12)
        Put16(z, e + f, static_cast<uint32_t>(rng() % 70000));
      else
        Put32(z, e + f, lie());
      return fmt::format("end+{}", f);
    }
    case 8: {  // external attributes: modes, links, folders
      if (centrals.empty()) return "none";
      size_t c = pick(centrals);
      if (c + 42 > z.size()) return "none";
      static const uint32_t modes[] = {0120777, 040755, 0104755, 0100000, 0010644};
      Put32(z, c + 38, modes[rng() % 5] << 16);
      return "attrs";
    }
    default: {  // a name byte: a separator, a dot, a NUL
      if (centrals.empty()) return "none";
      size_t c = pick(centrals);
      if (c + 46 > z.size()) return "none";
      size_t n = static_cast<unsigned char>(z[c + 28]);
      if (n == 0 || c + 46 + n > z.size()) return "none";
      static const char chars[] = {'/', '.', '\\', '\0', ':', 'x'};
      z[c + 46 + rng() % n] = chars[rng() % 6];
      return "name";
    }
  }
}

// One lie in a manifest or part list (the document stays JSON).
std::string MutateDoc(std::string& doc, bool parts, std::mt19937_64& rng) {
  auto j = JsonParseDoc(doc);
  if (!j || !j->is_object()) return "none";
  JsonDoc& d = *j;
  switch (rng() % 6) {
    case 0: d["files"] = static_cast<int64_t>(rng() % 20) - 2; break;
    case 1: d["size_bytes"] = static_cast<int64_t>(rng() % 1000000); break;
    case 2:
      if (parts && !d["parts"].empty()) {
        auto& p = d["parts"][rng() % d["parts"].size()];
        switch (rng() % 4) {
          case 0: p["index"] = static_cast<int64_t>(rng() % 5); break;
          case 1: p["name"] = std::string("../") + p["name"].get<std::string>(); break;
          case 2: p["files"].push_back("extra.txt"); break;
          default: p["files"] = JsonDoc::array(); break;
        }
      } else {
        d["archive"] = rng() % 2 ? "../x.zip" : "";
      }
      break;
    case 3: d["schema"] = "zandoric.other/1"; break;
    case 4: {
      size_t at = doc.empty() ? 0 : rng() % doc.size();
      doc.insert(at, std::string(1, "{}[],:\"0"[rng() % 8]));
      return "doc-byte";
    }
    default: d["note_file"] = rng() % 2 ? "missing.txt" : "../../etc/passwd"; break;
  }
  doc = d.dump(2);
  return "doc-lie";
}

// Records the current size and digest of the set's archives in its sidecar.
void Rehash(const fs::path& dir, const fs::path& sidecar, bool parts) {
  auto j = JsonParseDoc(ReadAll(sidecar));
  if (!j || !j->is_object()) return;
  JsonDoc& d = *j;
  if (parts) {
    if (!d["parts"].is_array()) return;
    for (auto& p : d["parts"]) {
      if (!p.is_object() || !p["name"].is_string()) continue;
      std::string bytes = ReadAll(dir / p["name"].get<std::string>());
      p["size_bytes"] = static_cast<int64_t>(bytes.size());
      p["sha256"] = Sha256(bytes);
    }
  } else {
    if (!d["archive"].is_string()) return;
    std::string bytes = ReadAll(dir / d["archive"].get<std::string>());
    d["size_bytes"] = static_cast<int64_t>(bytes.size());
    d["sha256"] = Sha256(bytes);
  }
  WriteAll(sidecar, d.dump(2));
}

// What Python's zipfile makes of the archives: "name sha" for every file entry, after its
// own CRC check. Empty when it refuses them.
fs::path gViewScript;

constexpr const char* kViewScript = R"PY(import hashlib, posixpath, sys, zipfile
out = []
try:
    for p in sys.argv[1:]:
        with zipfile.ZipFile(p) as z:
            for i in z.infolist():
                # Folders as the archive's attributes mark them, as the restore reads them.
                unix = i.create_system == 3
                if i.is_dir() or (unix and (i.external_attr >> 16) & 0o170000 == 0o040000) or \
                        (not unix and i.external_attr & 0x10):
                    continue
                n = i.filename
                if not (i.flag_bits & 0x800):
                    n = n.encode("cp437").decode("utf-8", "surrogateescape")
                n = posixpath.normpath(n.replace("\\", "/"))
                out.append(n + " " + hashlib.sha256(z.read(i)).hexdigest())
except Exception as e:
    print("REFUSED", e)
    sys.exit(0)
sys.stdout.buffer.write(("\n".join(sorted(out)) + "\n").encode("utf-8", "surrogateescape"))
)PY";

// What Python's zipfile makes of the archives: "name sha" for every file entry, after its
// own CRC check; "REFUSED ..." when it refuses them.
std::string PythonView(const std::vector<fs::path>& zips) {
  std::string cmd = "python3 '" + gViewScript.string() + "'";
  for (const auto& z : zips) cmd += " '" + z.string() + "'";
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "REFUSED popen";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

std::string TreeView(const fs::path& dir) {
  std::vector<std::string> lines;
  for (auto& [rel, what] : Listing(dir)) {
    if (what.starts_with("f ")) lines.push_back(rel + " " + what.substr(what.rfind(' ') + 1));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out + "\n";
}

struct Base {
  fs::path dir;
  fs::path sidecar;
  bool parts;
  std::vector<std::string> files;  // the set's files
};

int Run(uint64_t seed, int64_t iterations, double seconds, const fs::path& work, bool keep) {
  std::mt19937_64 rng(seed);
  fs::remove_all(work);
  fs::create_directories(work);
  MakeSource(work / "src" / "Alpha", rng);
  gViewScript = work / "view.py";
  WriteAll(gViewScript, kViewScript);
  auto sourceTree = TreeView(work / "src");
  std::vector<Base> bases;
  for (bool parts : {false, true}) {
    fsops::Options o;
    if (parts) o.part_size = 30000;
    fs::path dir = work / (parts ? "base-parts" : "base-single");
    auto r = fsops::Build(Context::Background(), work / "src" / "Alpha", dir / "Alpha.zip", o);
    if (!r) {
      std::fprintf(stderr, "build: %s\n", r.error().Text().c_str());
      return 2;
    }
    Base b{dir, r->manifest_path, parts, {}};
    for (auto& e : fs::directory_iterator(dir)) b.files.push_back(e.path().filename().string());
    bases.push_back(b);
  }
  auto start = std::chrono::steady_clock::now();
  int64_t findings = 0, restored = 0, copied = 0, i = 0;
  std::map<std::string, int64_t> kinds;
  auto finding = [&](int64_t it, const std::string& what, const std::string& mutation) {
    ++findings;
    std::printf("FINDING iteration=%lld seed=%llu mutation=%s: %s\n", static_cast<long long>(it),
                static_cast<unsigned long long>(seed), mutation.c_str(), what.c_str());
    std::fflush(stdout);
  };
  for (; (iterations <= 0 || i < iterations) &&
         (seconds <= 0 || std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds);
       ++i) {
    const Base& b = bases[rng() % bases.size()];
    const int64_t findingsBefore = findings;
    fs::path it = work / "it";
    fs::remove_all(it);
    fs::path set = it / "set";
    fs::create_directories(set);
    for (const auto& f : b.files) fs::copy_file(b.dir / f, set / f);
    fs::path sidecar = set / b.sidecar.filename();
    std::vector<fs::path> zips;
    for (const auto& f : b.files) {
      if (f.ends_with(".zip")) zips.push_back(set / f);
    }
    std::sort(zips.begin(), zips.end());
    std::string mutation;
    int rounds = 1 + static_cast<int>(rng() % 3);
    bool docTouched = false;
    for (int k = 0; k < rounds; ++k) {
      if (rng() % 5 == 0) {
        std::string doc = ReadAll(sidecar);
        mutation += MutateDoc(doc, b.parts, rng) + ";";
        WriteAll(sidecar, doc);
        docTouched = true;
      } else {
        const fs::path& z = zips[rng() % zips.size()];
        std::string bytes = ReadAll(z);
        mutation += z.filename().string() + ":" + MutateZip(bytes, rng) + ";";
        WriteAll(z, bytes);
      }
    }
    // Mostly the digests are made to match again, so that the entries are what is hostile.
    if (!docTouched || rng() % 2) Rehash(set, sidecar, b.parts);
    kinds[mutation.substr(0, mutation.find(';'))]++;
    auto before = Listing(set);

    // Restore.
    fs::path target = it / "out" / "target";
    auto [ctx, cancel] = WithTimeout(Context::Background(), kCallBound);
    auto t0 = std::chrono::steady_clock::now();
    auto r = fsops::Restore(ctx, sidecar, target, {});
    cancel();
    if (std::chrono::steady_clock::now() - t0 > kCallBound) finding(i, "restore ran past its bound", mutation);
    if (Listing(set) != before) finding(i, "restore changed the set's folder", mutation);
    for (auto& [rel, what] : Listing(it / "out")) {
      if (rel.starts_with(".zandoric-restore-"))
        finding(i, "staging folder left: " + rel, mutation);
      else if (!r && rel != "")
        finding(i, "failed restore left " + rel, mutation);
      else if (r && !(rel == "target" || rel.starts_with("target/")))
        finding(i, "restore wrote outside the target: " + rel, mutation);
    }
    if (r) {
      ++restored;
      std::string ours = TreeView(target);
      if (ours != sourceTree) {
        std::vector<fs::path> used;
        for (const auto& z : zips) {
          if (fs::exists(z)) used.push_back(z);
        }
        std::string ref = PythonView(used);
        if (ref.starts_with("REFUSED")) {
          finding(i, "restore succeeded where Python's zipfile refuses: " + ref, mutation);
        } else if (ref != ours) {
          finding(i, "restore succeeded with a tree the archive does not hold", mutation);
        }
      }
    }

    // Copy.
    fs::path dest = it / "dest";
    fs::create_directories(dest);
    auto [cctx, ccancel] = WithTimeout(Context::Background(), kCallBound);
    t0 = std::chrono::steady_clock::now();
    auto c = fsops::CopyArchiveSet(cctx, sidecar, dest);
    ccancel();
    if (std::chrono::steady_clock::now() - t0 > kCallBound) finding(i, "copy ran past its bound", mutation);
    if (Listing(set) != before) finding(i, "copy changed the set's folder", mutation);
    auto got = Listing(dest);
    if (!c && !got.empty()) finding(i, "failed copy left " + got.begin()->first, mutation);
    if (c) {
      ++copied;
      for (const auto& name : c->names) {
        if (ReadAll(dest / name) != ReadAll(set / name)) finding(i, "copy differs from the set: " + name, mutation);
      }
      for (auto& [rel, what] : got) {
        if (std::find(c->names.begin(), c->names.end(), rel) == c->names.end()) {
          finding(i, "copy left a stray file: " + rel, mutation);
        }
      }
    }
    if (findings > findingsBefore && keep) {
      fs::rename(it, work / fmt::format("finding-{}", i));
    }
  }
  if (!keep) fs::remove_all(work);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz seed=%llu iterations=%lld seconds=%.1f restored=%lld copied=%lld findings=%lld\n",
              static_cast<unsigned long long>(seed), static_cast<long long>(i), secs, static_cast<long long>(restored),
              static_cast<long long>(copied), static_cast<long long>(findings));
  return findings == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  int64_t iterations = 0;
  double seconds = 0;
  fs::path work = fs::temp_directory_path() / fmt::format("zandoric-fuzz-{}", getpid());
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--seed")
      seed = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--iterations")
      iterations = std::strtoll(next().c_str(), nullptr, 10);
    else if (a == "--seconds")
      seconds = std::strtod(next().c_str(), nullptr);
    else if (a == "--work")
      work = next();
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr,
                   "usage: zandoric-fuzz-sets [--seed N] [--iterations N] [--seconds S] [--work DIR] [--keep]\n");
      return 2;
    }
  }
  if (iterations <= 0 && seconds <= 0) iterations = 200;
  if (const char* env = std::getenv("ZANDORIC_FUZZ_SECONDS")) seconds = std::strtod(env, nullptr), iterations = 0;
  return Run(seed, iterations, seconds, work, keep);
}
