#pragma once

// Waiting for a child process's files without sleeping: the folder is watched with inotify
// and the condition tested at every change. The time limit only guards against a child
// that hangs; it paces nothing.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zandoric::testutil {

// Waits until `ready` holds, testing it at once and after every change inside dir (which
// must exist). False when the guard time passed first.
bool WaitInFolder(const std::filesystem::path& dir, const std::function<bool()>& ready,
                  std::chrono::seconds guard = std::chrono::seconds(60));

// Waits until the file holds `text`; its content then, or nullopt after the guard time.
std::optional<std::string> WaitForText(const std::filesystem::path& file, std::string_view text,
                                       std::chrono::seconds guard = std::chrono::seconds(60));

}  // namespace zandoric::testutil
