#pragma once

// Small zips of a few local files and generated documents (journal exports, configuration
// backups), through the archive writer: raw deflate entries whose sizes and CRC come from
// the bytes actually read, so a file that grows meanwhile still gives a valid entry. And
// their reading back, through libzip, with entries found by their exact stored names.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/level.h"

namespace zandoric::fsops {

class BundleWriter {
 public:
  // Writes from the start of fd, which the caller opened (and later syncs and commits);
  // path names it in errors, and its folder takes the scratch files of large entries.
  static Result<std::unique_ptr<BundleWriter>> Open(int fd, const std::filesystem::path& path,
                                                    CompressionLevel level = CompressionLevel::kNormal);
  ~BundleWriter();
  BundleWriter(const BundleWriter&) = delete;
  BundleWriter& operator=(const BundleWriter&) = delete;

  // The regular file at path under name, as read now; time and read-only bit from its status.
  Status AddFile(const Context& ctx, std::string_view name, const std::filesystem::path& path);
  // Several files in one pass, in order, compressed on all cores at once (small files gain
  // nothing from being packed one by one). A failure names the entry through on_error.
  struct Source {
    std::string name;
    std::filesystem::path path;
  };
  Status AddFiles(const Context& ctx, const std::vector<Source>& files,
                  const std::function<Error(const Source&, const Error&)>& on_error = {});
  Status AddBytes(std::string_view name, std::string_view bytes, int64_t mtime_unix);
  // The central directory; everything is handed to the file (no fsync).
  Status Finish();
  size_t Entries() const;

 private:
  struct Impl;
  explicit BundleWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A zip from anyone: opened without following a link, regular files only.
class BundleReader {
 public:
  // "zip: open <path>: <reason>" and the like.
  static Result<BundleReader> Open(const std::filesystem::path& path);
  BundleReader(BundleReader&&) noexcept;
  BundleReader& operator=(BundleReader&&) noexcept;
  ~BundleReader();

  // Every entry's name as stored, in directory order.
  const std::vector<std::string>& Names() const;
  // The index of the last entry whose stored name is exactly name (byte for byte, a NUL
  // inside a name included).
  std::optional<int64_t> Find(std::string_view name) const;
  // Whether the entry was stored as a symbolic link (Unix attributes of its directory
  // record): its content is the link's target, not a file's.
  bool IsLink(int64_t index) const;
  // At most cap + 1 bytes of the entry: more than cap means it is larger than allowed.
  // When the entry ends within that, it has been read to its end and its CRC checked.
  Result<std::string> Read(int64_t index, int64_t cap);

  // What CopyTo wrote.
  struct Copied {
    int64_t bytes = 0;
    std::string sha256;  // of the bytes written
  };
  // Writes at most limit + 1 bytes of the entry to fd (errors name shown); an entry that
  // ends within that is read to its end, so a damaged one fails its CRC check.
  Result<Copied> CopyTo(int64_t index, int fd, const std::filesystem::path& shown, int64_t limit);

 private:
  struct Impl;
  explicit BundleReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// SHA-256 of a whole file as 64 lower-case hexadecimal digits, with the context checked
// before each block.
Result<std::string> FileSHA256(const Context& ctx, const std::filesystem::path& path);

}  // namespace zandoric::fsops
