#include "cmd/zandoric-ui/shell/guides.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace zandoric::ui {
namespace fs = std::filesystem;

namespace {

// Larger than any page we ship; a file beyond it is not ours and gets rewritten.
constexpr size_t kMaxGuideBytes = size_t{16} << 20;

bool sameBytes(const fs::path& p, const std::string& bytes) {
  auto have = platform::ReadRegularCapped(p, kMaxGuideBytes);
  return have && *have == bytes;
}

Status explorerError(const Error& e) { return std::unexpected(Wrap("открыть проводник: ", e)); }

}  // namespace

std::optional<std::string> guideFile(std::string_view id) {
  const std::string key = TrimSpace(id);
  if (key == "index") return "index.html";
  if (key == "user") return "Zandoric_USER_GUIDE.html";
  if (key == "archive") return "Zandoric_ARCHIVE_GUIDE.html";
  if (key == "scenarios") return "Zandoric_SCENARIOS.html";
  if (key == "glossary") return "Zandoric_GLOSSARY.html";
  return std::nullopt;
}

std::string safeVersion(std::string_view version) {
  const std::string v = TrimSpace(version);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('_');
    // The continuation bytes of a multi-byte character belong to the one replaced.
    while (c >= 0xC0 && i + 1 < v.size() && (static_cast<unsigned char>(v[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return out.empty() ? "dev" : out;
}

Result<fs::path> extractDocsTo(const fs::path& data_dir, std::string_view version,
                               const std::vector<EmbeddedFile>& files) {
  const fs::path dir = data_dir / "docs" / safeVersion(version);
  if (auto st = platform::MkdirAll(dir, 0755); !st) return std::unexpected(Wrap("папка руководств: ", st.error()));
  if (files.empty()) return std::unexpected(Error("встроенные руководства не найдены"));
  for (const auto& f : files) {
    const fs::path target = dir / f.name;
    if (sameBytes(target, f.bytes)) continue;
    auto fail = [&](const Error& e) -> Result<fs::path> {
      return std::unexpected(Wrap(fmt::format("запись руководства {}: ", target.string()), e));
    };
    auto tmp = platform::TempFile::Create(dir, ".guide-", ".tmp", 0644);
    if (!tmp) return fail(tmp.error());
    if (auto st = tmp->Write(f.bytes); !st) return fail(st.error());
    if (auto st = tmp->Close(); !st) return fail(st.error());
    if (auto st = platform::RenameOver(tmp->path(), target); !st) return fail(st.error());
    tmp->Release();
  }
  return dir;
}

Status openArchiveInExplorer(FolderOpener& opener, std::string_view path, bool select) {
  const fs::path p = TrimSpace(path);
  if (p.empty()) return std::unexpected(Error("путь архива не задан"));
  if (select) {
    auto st = platform::StatFollowStat(p);
    if (!st) return std::unexpected(Wrap("файл архива недоступен: ", st.error()));
    if (auto r = S_ISDIR(st->st_mode) ? opener.ShowFolder(p) : opener.ShowItem(p); !r) return explorerError(r.error());
    return Ok();
  }
  fs::path folder = p;
  auto st = platform::StatFollowStat(folder);
  if (!st || !S_ISDIR(st->st_mode)) {
    folder = p.parent_path();
    st = platform::StatFollowStat(folder);
  }
  if (!st) return std::unexpected(Wrap("папка архива недоступна: ", st.error()));
  if (!S_ISDIR(st->st_mode)) return std::unexpected(Error("папка архива недоступна: " + p.string()));
  if (auto r = opener.ShowFolder(folder); !r) return explorerError(r.error());
  return Ok();
}

}  // namespace zandoric::ui
