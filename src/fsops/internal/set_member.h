#pragma once

// The files of an archive set as their readers meet them: written by someone else, so
// only a regular file, never a link, FIFO or device, is a member of a set.

#include <filesystem>
#include <string>

#include "base/error.h"
#include "platform/stat.h"

namespace zandoric::fsops {

// lstat of a member: absent is the platform's "does not exist" error, anything but a
// regular file "stat <path>: не обычный файл (<kind>)" (platform::kErrNotRegular).
Result<struct stat> statSetMember(const std::filesystem::path& path);

// Reads a manifest, part list or note of at most kMaxDocumentBytes, opened without
// following a link or waiting on a FIFO; larger: "файл больше %d байт: %s".
Result<std::string> readSetDocument(const std::filesystem::path& path);

// An entry or file name as messages show it: whole up to 256 bytes, else its start and its
// length ("…" and " (N байт)"), so a name of 60,000 bytes does not fill the message.
std::string shownName(std::string_view name);

}  // namespace zandoric::fsops
