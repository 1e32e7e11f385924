#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zandoric::fsops {

// Something exists at path and it is not a folder.
bool fileExists(const std::filesystem::path& path);
// Equal as multisets of byte strings.
bool sameNames(std::vector<std::string> a, std::vector<std::string> b);

}  // namespace zandoric::fsops
