#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zandoric::fsops {

// File names of an archive set asked for under the archive path D.
std::string manifestPathFor(std::string_view archivePath);  // X + ".manifest.json"
std::string partSetPathFor(std::string_view archivePath);   // X + ".parts.json"
std::string notePathFor(std::string_view archivePath);      // X + ".txt"
// "%s_part%02dof%02d.zip".
std::string partName(std::string_view base, int index, int count);
// B: the last element of D without its extension.
std::string partBaseFor(std::string_view archivePath);

// The entry name of a file: the source folder's own name, "/" and the relative path; the
// relative path alone when the folder has no usable name (a root, ".", "..").
std::string archiveEntryName(const std::filesystem::path& sourceDir, std::string_view rel);
// The folder prefix archiveEntryName puts before relative paths ("" or "Name/").
std::string archiveEntryPrefix(const std::filesystem::path& sourceDir);

}  // namespace zandoric::fsops
