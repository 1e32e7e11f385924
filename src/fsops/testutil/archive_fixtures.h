#pragma once

// Fixture trees and independent-reader checks shared by the archive tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/testutil.h"

namespace zandoric::fsops::testlib {

void SetMtime(const std::filesystem::path& p, int64_t sec);

// Deterministic bytes that compress moderately.
std::string Pseudo(size_t n, uint32_t seed);

// Deterministic bytes that do not compress.
std::string Noise(size_t n, uint64_t seed);

// A small tree like a project: text, XML, a stored image, a multi-chunk file, Cyrillic
// names, a read-only file, an empty file, nested and empty folders.
void MakeTree(const std::filesystem::path& root);

// Every file left in dir (recursively), relative names.
std::vector<std::string> Files(const std::filesystem::path& dir);

// unzip -t, 7zz t and python's zipfile all accept the archive.
void ExpectReadersAccept(const std::filesystem::path& zip);

}  // namespace zandoric::fsops::testlib
