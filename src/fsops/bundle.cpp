/*
 * Writes small zips entry by entry and reads zips back through libzip. On the writing side, files
 * are streamed through Pack while in-memory bytes are encoded in one go; both routes end in the
 * same BeginEntry, WriteData, EndEntry sequence on one ZipWriter, and Finish comes last. On the
 * reading side, Open loads the stored names beside the libzip handle, and a position in that list
 * serves as the libzip index in the other calls. Read and CopyTo share readEntry, which compares
 * the inflated bytes with the size the directory states, and differ in where the blocks go.
 */
#include "fsops/bundle.h"

#include <zlib.h>

#include <algorithm>

#include "fsops/internal/file_hash.h"
#include "fsops/internal/pack.h"
#include "fsops/internal/sha256.h"
#include "fsops/internal/zip_reader.h"
#include "fsops/internal/zip_writer.h"
#include "platform/file_io.h"
#include "platform/locked_file.h"
#include "platform/stat.h"

namespace zandoric::fsops {
namespace fs = std::filesystem;

// Entries of a bundle are few and mostly small: a modest buffer keeps small zips cheap.
constexpr size_t kBundleBuffer = size_t{1} << 20;

struct BundleWriter::Impl {
  Impl(const fs::path& p, CompressionLevel l, std::unique_ptr<HashingFile> f)
      : path(p), level(l), file(std::move(f)), zip(*file) {}
  fs::path path;
  CompressionLevel level;
  // Must stay declared before zip, which is built on *file: members are initialised in declaration
  // order and destroyed in reverse, so the file outlives its writer.
  std::unique_ptr<HashingFile> file;
  ZipWriter zip;
};

BundleWriter::BundleWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<BundleWriter>> BundleWriter::Open(int fd, const fs::path& path, CompressionLevel level) {
  Z_ASSIGN_OR_RETURN(auto file, HashingFile::Open(fd, path, kBundleBuffer));
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<BundleWriter>(new BundleWriter(std::make_unique<Impl>(path, level, std::move(file))));
}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
BundleWriter::~BundleWriter() = default;

size_t BundleWriter::Entries() const { return impl_->zip.Entries(); }

Status BundleWriter::AddFile(const Context& ctx, std::string_view name, const fs::path& path) {
  return AddFiles(ctx, {Source{std::string(name), path}});
}

Status BundleWriter::AddFiles(const Context& ctx, const std::vector<Source>& files,
                              const std::function<Error(const Source&, const Error&)>& on_error) {
  size_t next = 0;
  const Source* current = nullptr;
  // For errors raised in the walk itself, where current is the file being examined.
  auto named = [&](const Error& e) { return current && on_error ? on_error(*current, e) : e; };
  PackOptions po;
  po.level = impl_->level;
  po.scratch_dir = impl_->path.parent_path();
  // Read errors surface on the reader's thread, after the walk may have moved on.
  po.file_error = [&](const PackFile& f, const Error& e) {
    // Matches by name and path rather than using current, which may already point at a later file.
    for (const Source& s : files) {
      if (s.name == f.name && s.path == f.path) return on_error ? on_error(s, e) : e;
    }
    return e;
  };
  auto st = Pack(
      ctx, po,
      [&]() -> Result<std::optional<PackFile>> {
        // An empty optional tells Pack that the list is exhausted.
        if (next == files.size()) return std::optional<PackFile>();
        current = &files[next++];
        auto info = platform::StatFollowStat(current->path);
        if (!info) return std::unexpected(named(info.error()));
        if (!S_ISREG(info->st_mode)) {
          return std::unexpected(named(Errorf("{}: not a regular file", current->path.string())));
        }
        PackFile f;
        f.name = current->name;
        f.path = current->path;
        f.size = info->st_size;
        f.mtime = info->st_mtim.tv_sec;
        // Keeps the permission bits alone: 0100644 becomes 0644.
        f.mode = info->st_mode & 0777;
        return std::optional<PackFile>(std::move(f));
      },
      [&](PackedEntry& e) -> Status {
        ZipEntryHeader h;
        h.name = e.file.name;
        // ZIP method 0 is stored and 8 is deflate; it has to agree with the level handed to Pack,
        // or readers would decode the data wrongly.
        h.method = impl_->level == CompressionLevel::kStore ? 0 : 8;
        h.crc32 = e.crc32;
        h.compressed = e.compressed;
        h.uncompressed = e.uncompressed;
        h.mtime_unix = e.file.mtime;
        h.mode = e.file.mode;
        Z_RETURN_IF_ERROR(impl_->zip.BeginEntry(h));
        Z_RETURN_IF_ERROR(e.WriteTo([&](const void* p, size_t n) { return impl_->zip.WriteData(p, n); }));
        return impl_->zip.EndEntry();
      });
  return st;
}

Status BundleWriter::AddBytes(std::string_view name, std::string_view bytes, int64_t mtime_unix) {
  ZipEntryHeader h;
  h.name = std::string(name);
  h.mtime_unix = mtime_unix;
  h.uncompressed = bytes.size();
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt: feed it in pieces.
  for (size_t off = 0; off < bytes.size();) {
    // Pieces of at most 1 GiB fit uInt: 2.5 GiB goes in as 1, 1 and 0.5 GiB. Empty input skips the
    // loop and keeps the initial CRC.
    const size_t n = std::min<size_t>(bytes.size() - off, size_t{1} << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + off), static_cast<uInt>(n));
    off += n;
  }
  h.crc32 = static_cast<uint32_t>(crc);
  std::string data;
  if (impl_->level == CompressionLevel::kStore) {
    h.method = 0;
    data = std::string(bytes);
  } else {
    h.method = 8;
    data = DeflateLikePack(bytes, impl_->level);
  }
  // The body is encoded in full before BeginEntry, because the header passed there carries its
  // compressed size.
  h.compressed = data.size();
  Z_RETURN_IF_ERROR(impl_->zip.BeginEntry(h));
  Z_RETURN_IF_ERROR(impl_->zip.WriteData(data.data(), data.size()));
  return impl_->zip.EndEntry();
}

Status BundleWriter::Finish() { return impl_->zip.Finish(); }

namespace {

Error zipError(std::string_view what, zip_t* z) { return Errorf("zip: {}: {}", what, zip_strerror(z)); }

}  // namespace

struct BundleReader::Impl {
  fs::path path;
  ZipReader zip;
  // names[i] belongs to libzip entry i; Open refuses an archive where the two counts differ.
  std::vector<std::string> names;
};

BundleReader::BundleReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BundleReader::BundleReader(BundleReader&&) noexcept = default;
BundleReader& BundleReader::operator=(BundleReader&&) noexcept = default;
BundleReader::~BundleReader() = default;

Result<BundleReader> BundleReader::Open(const fs::path& path) {
  // Without non_block, opening a FIFO would wait for a writer before the regular-file check below
  // could refuse it.
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::OpenRead(path, {.no_follow = true, .non_block = true}));
  Z_ASSIGN_OR_RETURN(struct stat st, platform::StatFd(fd.get(), path));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Errorf("zip: open {}: not a regular file", path.string()));
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  Z_ASSIGN_OR_RETURN(impl->zip, openZipReaderAt(fd.get(), path, 0));
  // The names as stored (libzip gives C strings, which end at a NUL), read from the same
  // file: /proc/self/fd names the open file whatever its path holds now.
  Z_ASSIGN_OR_RETURN(impl->names, rawEntryNames(fs::path("/proc/self/fd") / std::to_string(fd.get())));
  const zip_int64_t n = zip_get_num_entries(impl->zip.get(), 0);
  // The sign is tested first, since -1 cast to unsigned would be a huge count. With unequal
  // counts, an index found in names could address a different entry.
  if (n < 0 || static_cast<uint64_t>(n) != impl->names.size()) {
    return std::unexpected(Errorf("zip: {}: каталог архива повреждён", path.string()));
  }
  return BundleReader(std::move(impl));
}

const std::vector<std::string>& BundleReader::Names() const { return impl_->names; }

std::optional<int64_t> BundleReader::Find(std::string_view name) const {
  // Walks backwards so that a later duplicate wins: for a, b, a the result for "a" is 2. The test
  // comes before the decrement, so the unsigned index stops cleanly at 0.
  for (size_t i = impl_->names.size(); i-- > 0;) {
    if (impl_->names[i] == name) return static_cast<int64_t>(i);
  }
  return std::nullopt;
}

bool BundleReader::IsLink(int64_t index) const {
  zip_uint8_t opsys = 0;
  zip_uint32_t attrs = 0;
  if (zip_file_get_external_attributes(impl_->zip.get(), static_cast<zip_uint64_t>(index), 0, &opsys, &attrs) != 0) {
    return false;
  }
  // Unix archivers keep st_mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, which is 0120777, a
  // link. For other systems those bits carry no such meaning.
  return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attrs >> 16);
}

namespace {

// Reads the entry in blocks, at most limit + 1 bytes, handing each block on; an entry that
// ends within that is closed with its result checked (libzip tests the CRC at the end).
Status readEntry(zip_t* z, int64_t index, std::string_view shown, int64_t limit,
                 const std::function<Status(const char*, size_t)>& sink) {
  // libzip inflates to the end of the compressed data whatever size the directory states
  // (the CRC covers what was stored, so it matches): the stated size is checked here.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return std::unexpected(zipError(shown, z));
  }
  const auto wrongSize = [&](uint64_t got) {
    return std::unexpected(Errorf("zip: {}: размер {}, ожидался {}", shown, got, st.size));
  };
  ZipFile f(zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0));
  if (!f) return std::unexpected(zipError(shown, z));
  // The extra byte tells an entry of exactly limit bytes from a longer one: limit 10 asks for up
  // to 11. A negative limit still asks for 1, which also keeps the buffer from being empty. Adding
  // after the cast avoids signed overflow.
  const uint64_t want = limit < 0 ? 1 : static_cast<uint64_t>(limit) + 1;  // limit < 2^63
  std::vector<char> buf(std::min<uint64_t>(want, uint64_t{1} << 20));
  uint64_t got = 0;
  while (got < want) {
    const uint64_t ask = std::min<uint64_t>(buf.size(), want - got);
    zip_int64_t n = zip_fread(f.get(), buf.data(), ask);
    if (n < 0) return std::unexpected(Errorf("zip: {}: {}", shown, zip_file_strerror(f.get())));
    // The end came within the limit, so the total is final: a short entry fails here, and closing
    // reports any error left.
    if (n == 0) {
      if (got != st.size) return wrongSize(got);
      return closeZipFile(std::move(f));
    }
    got += static_cast<uint64_t>(n);
    // Checked before the sink runs, so the block that exceeds the stated size is not passed on,
    // though earlier blocks already were.
    if (got > st.size) return wrongSize(got);
    Z_RETURN_IF_ERROR(sink(buf.data(), static_cast<size_t>(n)));
  }
  return Ok();  // past the limit: the caller refuses it, the rest is never read
}

}  // namespace

Result<std::string> BundleReader::Read(int64_t index, int64_t cap) {
  // Checked before names[index] is evaluated for the call below.
  if (index < 0 || static_cast<size_t>(index) >= impl_->names.size()) {
    return std::unexpected(Error("zip: no such entry"));
  }
  std::string out;
  Z_RETURN_IF_ERROR(
      readEntry(impl_->zip.get(), index, impl_->names[index], cap, [&](const char* p, size_t n) -> Status {
        out.append(p, n);
        return Ok();
      }));
  return out;
}

// Blocks reach fd as they are inflated, so after an error the file may hold part of the entry. An
// entry over the limit is not an error here: the caller has to compare bytes with limit.
Result<BundleReader::Copied> BundleReader::CopyTo(int64_t index, int fd, const fs::path& shown, int64_t limit) {
  if (index < 0 || static_cast<size_t>(index) >= impl_->names.size()) {
    return std::unexpected(Error("zip: no such entry"));
  }
  Z_ASSIGN_OR_RETURN(Sha256 sha, Sha256::New());
  Copied out;
  Z_RETURN_IF_ERROR(
      readEntry(impl_->zip.get(), index, impl_->names[index], limit, [&](const char* p, size_t n) -> Status {
        // Written first, so the digest and the count take in only blocks that reached the file.
        Z_RETURN_IF_ERROR(platform::WriteAll(fd, p, n, shown));
        sha.Update(p, n);
        out.bytes += static_cast<int64_t>(n);
        return Ok();
      }));
  out.sha256 = sha.HexDigest();
  return out;
}

Result<std::string> FileSHA256(const Context& ctx, const fs::path& path) {
  Z_ASSIGN_OR_RETURN(FileDigest d, hashFile(ctx, path));
  return d.sha256;
}

}  // namespace zandoric::fsops
