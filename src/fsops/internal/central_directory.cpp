/*
 * Reads a ZIP's end records, central directory and local headers through a descriptor, checking
 * their numbers against the file before relying on them. readDirectoryRecords searches the tail
 * for the end record, turns to the zip64 one when a field is saturated, then loads and parses the
 * directory in one piece. Its result feeds entryDataOffset, which checks an entry's local header
 * and finds its data, and entryModTime, which needs the record alone. Contradictions and short
 * reads become brokenDirectory; other read errors pass through unchanged.
 */
#include "fsops/internal/central_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/time.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/stat.h"

namespace zandoric::fsops {
namespace {

// Signatures as le32 reads them: the bytes "PK\x03\x04" (50 4B 03 04) give 0x04034b50.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
// The lengths here cover only the fixed part of each record; names, extra fields and comments
// follow it.
constexpr uint64_t kEndLen = 22;
constexpr uint64_t kMaxCommentLen = 65535;
constexpr uint64_t kZip64LocatorLen = 20;
constexpr uint64_t kZip64EndLen = 56;
constexpr uint64_t kCentralLen = 46;
constexpr uint64_t kLocalLen = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kExtTimeExtraId = 0x5455;

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Fills the fields the record marks as stored in its zip64 extra field, in the order the
// format fixes them.
bool applyZip64(const unsigned char* extra, size_t len, DirectoryRecord& e, bool wantSize, bool wantComp,
                bool wantOffset) {
  size_t pos = 0;
  while (pos + 4 <= len) {
    uint16_t id = le16(extra + pos);
    uint16_t n = le16(extra + pos + 2);
    // A field claiming more than the extra area holds would be read out of bounds.
    if (pos + 4 + n > len) return false;
    if (id == kZip64ExtraId) {
      const unsigned char* p = extra + pos + 4;
      size_t left = n;
      // The field holds only the values that were saturated, packed without gaps: if just the
      // offset is wanted, it is the first eight bytes.
      auto take = [&](uint64_t& out) {
        if (left < 8) return false;
        out = le64(p);
        p += 8;
        left -= 8;
        return true;
      };
      if (wantSize && !take(e.size)) return false;
      if (wantComp && !take(e.comp_size)) return false;
      if (wantOffset && !take(e.local_offset)) return false;
      return true;
    }
    pos += 4 + n;
  }
  // Having no zip64 field is fine only if nothing was to be taken from it.
  return !(wantSize || wantComp || wantOffset);
}

// The modification time of an extended-timestamp field, when its flags say it is there.
// Anything malformed is simply no time: the field only refines the DOS time.
std::optional<int64_t> extendedMtime(const unsigned char* extra, size_t len) {
  size_t pos = 0;
  while (pos + 4 <= len) {
    uint16_t id = le16(extra + pos);
    uint16_t n = le16(extra + pos + 2);
    if (pos + 4 + n > len) return std::nullopt;
    if (id == kExtTimeExtraId) {
      // One flags byte, whose lowest bit announces the modification time, then four bytes of time:
      // five at least.
      if (n < 5 || !(extra[pos + 4] & 0x01)) return std::nullopt;
      // Goes through int32_t to keep the sign: 0xFFFEAE80 is -86400, a day before 1970.
      return static_cast<int64_t>(static_cast<int32_t>(le32(extra + pos + 5)));
    }
    pos += 4 + n;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> entryModTime(const DirectoryRecord& e) {
  if (e.unix_mtime) return e.unix_mtime;
  // For example, date 0x58A1 is year 44 (2024), month 5, day 1, and time 0x5000 is 10:00:00.
  const uint32_t date = e.dos_time >> 16, time = e.dos_time & 0xFFFF;
  // Plain arithmetic: the C library's time functions take its time-zone lock, which libzip's
  // reader holds on another thread meanwhile.
  Time::Civil c{};
  c.year = 1980 + static_cast<int64_t>(date >> 9);
  c.month = static_cast<int>((date >> 5) & 0x0F);
  c.day = static_cast<int>(date & 0x1F);
  c.hour = static_cast<int>(time >> 11);
  c.minute = static_cast<int>((time >> 5) & 0x3F);
  // DOS time counts in steps of two seconds, so the stored 30 and 31 give 60 and 62, which are
  // refused below.
  c.second = static_cast<int>(time & 0x1F) * 2;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  return Time::FromCivilUTC(c).UnixSec();
}

Error brokenDirectory(const std::filesystem::path& path) {
  return Errorf("zip: {}: каталог архива повреждён", path.string());
}

Status preadExact(int fd, void* buf, size_t n, uint64_t off, const std::filesystem::path& path) {
  Z_ASSIGN_OR_RETURN(size_t got, platform::PreadFull(fd, buf, n, off, path));
  if (got != n) return std::unexpected(brokenDirectory(path));
  return Ok();
}

Result<DirectoryRecords> readDirectoryRecords(int fd, const std::filesystem::path& path) {
  auto broken = [&] { return std::unexpected(brokenDirectory(path)); };
  Z_ASSIGN_OR_RETURN(struct stat st, platform::StatFd(fd, path));
  DirectoryRecords cd;
  cd.file_size = static_cast<uint64_t>(st.st_size);
  const uint64_t size = cd.file_size;
  if (size < kEndLen) return broken();
  // The comment's length is a 16-bit field, so the end record starts within the last 65535 + 22 =
  // 65557 bytes.
  uint64_t tailLen = std::min<uint64_t>(size, kMaxCommentLen + kEndLen);
  std::vector<unsigned char> tail(tailLen);
  Z_RETURN_IF_ERROR(preadExact(fd, tail.data(), tailLen, size - tailLen, path));
  int64_t eocd = -1;
  // Runs backwards from the last place a whole record fits, so the signature nearest the end of
  // the file wins.
  for (int64_t i = static_cast<int64_t>(tailLen - kEndLen); i >= 0; --i) {
    if (le32(&tail[static_cast<size_t>(i)]) == kEndSig) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return broken();
  const unsigned char* end = &tail[static_cast<size_t>(eocd)];
  // Back from tail index to file offset: in a file of 100000 bytes the tail starts at 34443, so
  // index 65535 is offset 99978.
  uint64_t eocdPos = size - tailLen + static_cast<uint64_t>(eocd);
  uint64_t count = le16(end + 10);
  uint64_t cdSize = le32(end + 12);
  uint64_t cdOff = le32(end + 16);
  uint64_t cdEnd = eocdPos;
  // A saturated field means the real value is in the zip64 end record, found through the locator
  // right before this one.
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOff == 0xFFFFFFFF) {
    if (eocdPos < kZip64LocatorLen) return broken();
    unsigned char loc[kZip64LocatorLen];
    Z_RETURN_IF_ERROR(preadExact(fd, loc, sizeof loc, eocdPos - kZip64LocatorLen, path));
    if (le32(loc) != kZip64LocatorSig) return broken();
    uint64_t z64 = le64(loc + 8);
    // Compared without a sum that could wrap.
    if (z64 > eocdPos - kZip64LocatorLen || eocdPos - kZip64LocatorLen - z64 < kZip64EndLen) return broken();
    unsigned char rec[kZip64EndLen];
    Z_RETURN_IF_ERROR(preadExact(fd, rec, sizeof rec, z64, path));
    if (le32(rec) != kZip64EndSig) return broken();
    count = le64(rec + 32);
    cdSize = le64(rec + 40);
    cdOff = le64(rec + 48);
    // With zip64 the directory ends where that record begins, not at the classic end record.
    cdEnd = z64;
  }
  // Keeps the subtraction below from wrapping, and bounds the buffer allocated later by the file's
  // size.
  if (cdSize > cdEnd) return broken();
  // Data put before the archive shifts every offset; the directory ends where the end
  // records begin, as other readers assume too.
  cd.start = cdEnd - cdSize;
  // Data in front can only push the directory further back than the recorded offset, so a larger
  // recorded offset is a contradiction.
  if (cdOff > cd.start) return broken();
  // With a 7-byte stub in front, shift is 7, and an entry recorded at offset 0 is really at 7.
  const uint64_t shift = cd.start - cdOff;
  // Every record takes at least 46 bytes: a count the directory cannot hold is a lie.
  if (count > cdSize / kCentralLen) return broken();
  std::vector<unsigned char> buf(cdSize);
  Z_RETURN_IF_ERROR(preadExact(fd, buf.data(), cdSize, cd.start, path));
  cd.entries.reserve(count);
  uint64_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // pos never passes cdSize, since each record is checked whole before pos moves on, so the
    // subtraction cannot wrap.
    if (cdSize - pos < kCentralLen || le32(&buf[pos]) != kCentralSig) return broken();
    const unsigned char* r = &buf[pos];
    DirectoryRecord e;
    // The high byte of "version made by" names the host system; the low byte is the version.
    e.opsys = static_cast<uint8_t>(le16(r + 4) >> 8);
    e.flags = le16(r + 8);
    e.method = le16(r + 10);
    e.dos_time = (static_cast<uint32_t>(le16(r + 14)) << 16) | le16(r + 12);
    e.crc = le32(r + 16);
    e.comp_size = le32(r + 20);
    e.size = le32(r + 24);
    uint64_t nameLen = le16(r + 28), extraLen = le16(r + 30), commentLen = le16(r + 32);
    e.attrs = le32(r + 38);
    e.local_offset = le32(r + 42);
    // Three 16-bit lengths summed in 64 bits cannot overflow; this must hold before the name and
    // extra field are read.
    if (cdSize - pos - kCentralLen < nameLen + extraLen + commentLen) return broken();
    e.name.assign(reinterpret_cast<const char*>(r + kCentralLen), nameLen);
    // The 32-bit fields must already be in e: a value of 0xFFFFFFFF in one is what asks for its
    // zip64 replacement.
    if (!applyZip64(r + kCentralLen + nameLen, extraLen, e, e.size == 0xFFFFFFFF, e.comp_size == 0xFFFFFFFF,
                    e.local_offset == 0xFFFFFFFF)) {
      return broken();
    }
    e.unix_mtime = extendedMtime(r + kCentralLen + nameLen, extraLen);
    // Compared before the shift is added, in the archive's own terms: cd.start - shift is the
    // directory's recorded offset. The sum below therefore stays within cd.start.
    if (e.local_offset > cd.start - shift) return broken();
    e.local_offset += shift;
    cd.entries.push_back(std::move(e));
    pos += kCentralLen + nameLen + extraLen + commentLen;
  }
  return cd;
}

Result<uint64_t> entryDataOffset(int fd, const DirectoryRecords& cd, const DirectoryRecord& e,
                                 const std::filesystem::path& path) {
  // The first test keeps the subtraction in the second from wrapping.
  if (e.local_offset > cd.start || cd.start - e.local_offset < kLocalLen) {
    return std::unexpected(brokenDirectory(path));
  }
  // The header and its name in one read: the name must be the directory's, as other
  // readers (Python's zipfile, 7-Zip) insist too.
  std::vector<unsigned char> h(kLocalLen + e.name.size());
  if (cd.start - e.local_offset < h.size()) return std::unexpected(brokenDirectory(path));
  Z_RETURN_IF_ERROR(preadExact(fd, h.data(), h.size(), e.local_offset, path));
  // The name lengths are compared first, so memcmp covers the complete local name and not just a
  // matching beginning.
  if (le32(h.data()) != kLocalSig || le16(h.data() + 26) != e.name.size() ||
      std::memcmp(h.data() + kLocalLen, e.name.data(), e.name.size()) != 0) {
    return std::unexpected(brokenDirectory(path));
  }
  // The extra field's length is taken from the local header, as it may differ from the
  // directory's. For "a.txt" at offset 7 with no extra field, the data starts at 7 + 30 + 5 = 42.
  uint64_t data = e.local_offset + kLocalLen + le16(h.data() + 26) + le16(h.data() + 28);
  // The compressed data must end before the directory begins; again the order of the tests avoids
  // a wrap.
  if (data > cd.start || cd.start - data < e.comp_size) return std::unexpected(brokenDirectory(path));
  return data;
}

}  // namespace zandoric::fsops
