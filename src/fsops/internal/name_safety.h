#pragma once

// Checks for names that come from archives, manifests and part lists written on other
// machines: nothing they name may reach outside the folder it is meant for.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zandoric::fsops {

// Joins a relative name under root, refusing ".", "..", absolute names and anything that
// climbs out of root: "trash: путь вне проекта: %q" (rel as passed).
Result<std::filesystem::path> safeJoin(const std::filesystem::path& root, std::string_view rel);

// The key of a zip entry name: backslashes read as separators, cleaned lexically, "/"
// separators. Refused (same error as safeJoin) when the name is empty, holds NUL or another
// control character, is absolute (also "C:..." drive forms), or climbs out of its folder.
Result<std::string> entryKey(std::string_view name);

// What a zip entry's external attributes make of it.
enum class EntryKind { kFile, kDir, kSymlink };
EntryKind entryKind(std::string_view name, uint8_t opsys, uint32_t attrs);

// The permissions of a restored file: 0644, or 0444 when the entry records a read-only
// file (Unix mode without the owner-write bit, or the MS-DOS read-only bit), with the
// execute bits of a Unix mode. Never set-uid, set-gid or sticky bits: an archive from
// another machine must not hand out another user's rights. The process umask still applies
// at creation.
mode_t restoredMode(uint8_t opsys, uint32_t attrs);

// safeArchiveName: a file name recorded in a manifest or part list, trimmed and cleaned.
// "пустое имя файла", "имя должно быть без путей: %q", "недопустимое имя: %q".
Result<std::string> safeArchiveName(std::string_view name);

}  // namespace zandoric::fsops
