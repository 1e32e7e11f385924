#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zandoric {

// One decoded UTF-8 sequence. An invalid, overlong, surrogate or truncated sequence decodes as
// a single invalid byte (valid false, width 1, cp U+FFFD), the way a rune decoder steps.
struct DecodedRune {
  char32_t cp;
  size_t width;
  bool valid;
};
// Decodes the code point starting at text[pos] (pos < text.size()).
DecodedRune DecodeRune(std::string_view text, size_t pos);
// Appends the UTF-8 form of cp (U+FFFD for surrogates and values beyond U+10FFFF).
void AppendUTF8(std::string& out, char32_t cp);

// Unicode simple case folding, code point by code point (ICU). Invalid bytes pass through.
std::string FoldCase(std::string_view text);
// Unicode simple lower-case mapping, code point by code point (ICU).
std::string ToLower(std::string_view text);
// True when a and b are equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// Number of code points (an invalid byte counts as one).
size_t CodePointLen(std::string_view text);
// The first n code points of text.
std::string CutCodePoints(std::string_view text, size_t n);
bool ValidUTF8(std::string_view text);
// Each run of invalid bytes replaced by one U+FFFD.
std::string ToValidUTF8(std::string_view text);
// Trims Unicode white space at both ends (as the services' "trimmed" means).
std::string TrimSpace(std::string_view text);

}  // namespace zandoric
