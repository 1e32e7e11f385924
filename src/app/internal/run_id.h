#pragma once

// The run id rule of the receiving side: a run id becomes a folder name in the hub and a key
// in the catalogue, so only the characters of the ids the system makes are let through.

#include <string>
#include <string_view>

#include "base/unicode.h"

namespace zandoric::app {

// After trimming, 8 to 64 characters of "-", "0" to "9", "a" to "f" and "A" to "F".
inline bool validRunID(std::string_view text) {
  const std::string s = TrimSpace(text);
  if (s.size() < 8 || s.size() > 64) return false;
  for (const char c : s) {
    const bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                    (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

}  // namespace zandoric::app
