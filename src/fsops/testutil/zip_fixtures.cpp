/*
 * Assembles zip archives field by field and wraps them into archive sets for tests of the readers.
 * RawZip writes local records, the central directory and the end record through Put16 and Put32,
 * and takes overrides from RawEntry even where they contradict the data. WriteSingleSet and
 * WritePartSet save given zip bytes and describe them in a JSON record, with hashes that Sha takes
 * from the saved files. Tree reads a folder back into sorted records that can be compared.
 */
#include "fsops/testutil/zip_fixtures.h"

#include <zlib.h>

#include <fmt/format.h>

#include "base/json.h"
#include "fsops/internal/file_hash.h"
#include "testing/testutil.h"

namespace zandoric::fsops::testlib {

// Writes the low byte first, as the zip format requires, and drops bits above the sixteenth:
// 0x4b50 becomes 50 4b.
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

std::string RawDeflate(const std::string& data) {
  z_stream zs{};
  // Negative window bits select a raw deflate stream without the zlib header and checksum, which
  // is the form zip entries hold.
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH can
  // complete the stream.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string RawZip(const std::vector<RawEntry>& entries) {
  std::string body, central;
  std::vector<uint32_t> offsets;
  for (const auto& e : entries) {
    // An explicit payload wins and is stored as given, even when deflate is set.
    std::string payload = e.payload ? *e.payload : e.deflate ? RawDeflate(e.data) : e.data;
    // The checksum covers the uncompressed data, not the payload, so a replaced payload does not
    // change it.
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    if (e.crc >= 0) crc = static_cast<uint32_t>(e.crc);
    uint32_t usize = e.declared >= 0 ? static_cast<uint32_t>(e.declared) : static_cast<uint32_t>(e.data.size());
    // All ones in the 32-bit size sends a reader to the zip64 field built below.
    if (e.declared64) usize = 0xFFFFFFFF;
    uint32_t offset = static_cast<uint32_t>(body.size());
    // offsets holds just the entries handled so far, so same_data_as must name an earlier index.
    // If that entry shares data itself, its stored offset already points at the real record.
    if (e.same_data_as >= 0) offset = offsets[static_cast<size_t>(e.same_data_as)];
    offsets.push_back(offset);
    uint16_t method = e.method >= 0 ? static_cast<uint16_t>(e.method) : e.deflate ? 8 : 0;
    std::string extra;
    if (e.declared64) {
      // Zip64 field: id 1, then a length of 16 for two 64-bit values, the uncompressed size before
      // the compressed one.
      Put16(extra, 0x0001);
      Put16(extra, 16);
      Put32(extra, static_cast<uint32_t>(*e.declared64));
      Put32(extra, static_cast<uint32_t>(*e.declared64 >> 32));
      Put32(extra, static_cast<uint32_t>(payload.size()));
      Put32(extra, 0);
    }
    // h holds the 26 bytes that local and central headers have in common, from the version needed
    // to the length of the extra field, so the two copies agree.
    std::string h;
    Put16(h, e.declared64 ? 45 : 20);
    Put16(h, 0);
    Put16(h, method);
    Put16(h, 0);
    // Packed MS-DOS date: day 1 in the low five bits, month 1 above them, year 0 counted from
    // 1980. A zero here would mean day 0 of month 0.
    Put16(h, 0x21);
    Put32(h, crc);
    Put32(h, e.declared64 ? 0xFFFFFFFF : static_cast<uint32_t>(payload.size()));
    Put32(h, usize);
    Put16(h, static_cast<uint32_t>(e.name.size()));
    Put16(h, static_cast<uint32_t>(extra.size()));
    // An entry that shares data adds nothing to body and exists in the central directory alone.
    if (e.same_data_as < 0) {
      Put32(body, 0x04034b50);
      body += h + e.name + extra + payload;
    }
    Put32(central, 0x02014b50);
    // The upper byte names the system that defines the attributes; the default 3 means Unix, which
    // makes readers look at the mode below.
    Put16(central, (static_cast<uint32_t>(e.opsys) << 8) | 20);
    central += h;
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    // The default mode 0100644 is 0x81A4 and becomes 0x81A40000, leaving the lower half to low.
    Put32(central, (e.mode << 16) | e.low);
    Put32(central, offset);
    central += e.name + extra;
  }
  std::string end;
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<uint32_t>(entries.size()));
  Put16(end, static_cast<uint32_t>(entries.size()));
  Put32(end, static_cast<uint32_t>(central.size()));
  // The central directory directly follows body, so its offset equals the size of body.
  Put32(end, static_cast<uint32_t>(body.size()));
  Put16(end, 0);
  return body + central + end;
}

std::string Sha(const std::filesystem::path& p) {
  auto d = hashFile(Context::Background(), p);
  // EXPECT_TRUE does not stop the test; after a failed read it goes on with an empty hash.
  EXPECT_TRUE(d) << (d ? "" : d.error().Text());
  return d ? d->sha256 : "";
}

// The files count comes from the caller and is not compared with the zip, so a manifest can
// disagree with its archive. The zip has to be written before Sha reads it.
std::filesystem::path WriteSingleSet(const std::filesystem::path& dir, const std::string& name,
                                     const std::string& zipBytes, int64_t files) {
  auto zip = dir / (name + ".zip");
  testutil::WriteFile(zip, zipBytes);
  Manifest m;
  m.schema = std::string(kManifestSchema);
  m.archive = name + ".zip";
  m.run_id = "r";
  m.size_bytes = static_cast<int64_t>(zipBytes.size());
  m.sha256 = Sha(zip);
  m.files = files;
  m.parts = 1;
  auto path = dir / (name + ".manifest.json");
  testutil::WriteFile(path, JsonIndent(ManifestToJson(m)));
  return path;
}

std::filesystem::path WritePartSet(const std::filesystem::path& dir, const std::string& base,
                                   const std::vector<std::pair<std::string, std::vector<std::string>>>& parts) {
  PartSet s;
  s.schema = std::string(kPartSetSchema);
  s.base = base;
  s.run_id = "r";
  int n = static_cast<int>(parts.size());
  for (int i = 0; i < n; ++i) {
    PartInfo p;
    p.index = i + 1;
    // Part numbers start at 1 and are padded to two digits: the first of three parts of "x" is
    // "x_part01of03.zip".
    p.name = fmt::format("{}_part{:02}of{:02}.zip", base, i + 1, n);
    testutil::WriteFile(dir / p.name, parts[i].first);
    p.size_bytes = static_cast<int64_t>(parts[i].first.size());
    p.sha256 = Sha(dir / p.name);
    p.files = parts[i].second;
    // The total counts the names passed in, not the entries really present in the zips.
    s.files += static_cast<int64_t>(p.files.size());
    s.size_bytes += p.size_bytes;
    s.parts.push_back(p);
  }
  auto path = dir / (base + ".parts.json");
  testutil::WriteFile(path, JsonIndent(PartSetToJson(s)));
  return path;
}

std::vector<TreeFile> Tree(const std::filesystem::path& dir) {
  std::vector<TreeFile> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    // lstat does not follow links, so links are left out along with folders.
    if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
    // 0100644 becomes 0644.
    out.push_back({e.path().lexically_relative(dir).string(), testutil::ReadFile(e.path()), st.st_mode & 07777});
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.rel < b.rel; });
  return out;
}
}  // namespace zandoric::fsops::testlib
