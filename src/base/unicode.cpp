/*
 * Decodes and encodes UTF-8 and builds case mapping, comparison, counting, cutting, repair and
 * trimming on top. The loops over text step by the width DecodeRune returns, which is at least 1,
 * so they end on any input. A byte that starts no valid sequence is a unit of its own, and each
 * function decides what to do with it. ICU supplies the case mappings and, beyond ASCII, the white
 * space property.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>

namespace zandoric {
namespace {

// Applies a per-code-point mapping; invalid bytes are copied unchanged.
template <class Map>
std::string MapCodePoints(std::string_view text, Map map) {
  std::string out;
  // Only a first guess, as a mapping can change the length: the three-byte U+212A folds to the
  // one-byte "k".
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto r = DecodeRune(text, i);
    if (!r.valid) {
      out.push_back(text[i]);
    } else if (r.cp < 0x80) {
      // One byte is enough only because Fold and Lower keep ASCII within ASCII; a map that left
      // that range would be cut short here.
      out.push_back(static_cast<char>(map(r.cp)));
    } else {
      AppendUTF8(out, map(r.cp));
    }
    i += r.width;
  }
  return out;
}

// The default option leaves out the Turkic mappings, so "I" folds to "i" whatever the locale.
char32_t Fold(char32_t c) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)); }
char32_t Lower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

// The ASCII white space (tab to carriage return, and the space) answered without the table
// look: trimming walks every code point of a text.
bool IsWhite(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

}  // namespace

DecodedRune DecodeRune(std::string_view s, size_t pos) {
  // Width 1 even when a longer sequence breaks off, so the caller resumes at the very next byte
  // and a valid character there is not swallowed.
  constexpr DecodedRune kBad{0xFFFD, 1, false};
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  // Tests the bound before reading, so a sequence cut off by the end of the text is invalid and
  // nothing past the end is read.
  auto cont = [&](size_t k) { return pos + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1, true};
  if (c0 < 0xC2) return kBad;  // continuation byte or overlong two-byte lead
  if (c0 < 0xE0) {
    if (!cont(1)) return kBad;
    return {static_cast<char32_t>((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2, true};
  }
  if (c0 < 0xF0) {
    if (!cont(1) || !cont(2)) return kBad;
    char32_t cp = (c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    // Refuses overlong forms and surrogates: ED A0 80 has well-formed continuation bytes but
    // yields 0xD800.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
    return {cp, 3, true};
  }
  if (c0 < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return kBad;
    char32_t cp = (c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    // The lead byte alone does not bound the value: F4 90 80 80 yields 0x110000.
    if (cp < 0x10000 || cp > 0x10FFFF) return kBad;
    return {cp, 4, true};
  }
  return kBad;
}

void AppendUTF8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so such a value takes the three-byte branch as EF BF BD.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // For example U+1F600 gives F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string FoldCase(std::string_view text) { return MapCodePoints(text, Fold); }

std::string ToLower(std::string_view text) { return MapCodePoints(text, Lower); }

// Keeps a position for each text, since equal characters may differ in width: "k" takes one byte
// and U+212A three. Nothing is allocated.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto ra = DecodeRune(a, i);
    auto rb = DecodeRune(b, j);
    if (ra.valid != rb.valid) return false;
    if (!ra.valid) {
      // Both sides decode to U+FFFD here, so the raw bytes must be compared.
      if (a[i] != b[j]) return false;
    } else if (ra.cp != rb.cp && Fold(ra.cp) != Fold(rb.cp)) {
      return false;
    }
    i += ra.width;
    j += rb.width;
  }
  // If one text is left over, the other is only a prefix of it.
  return i == a.size() && j == b.size();
}

size_t CodePointLen(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += DecodeRune(text, i).width) ++n;
  return n;
}

std::string CutCodePoints(std::string_view text, size_t n) {
  size_t i = 0;
  // Steps by whole code points, so the cut never splits a valid sequence; an n beyond the length
  // gives the whole text.
  for (; i < text.size() && n > 0; --n) i += DecodeRune(text, i).width;
  return std::string(text.substr(0, i));
}

bool ValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto r = DecodeRune(text, i);
    if (!r.valid) return false;
    i += r.width;
  }
  return true;
}

std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_bad_run = false;
  for (size_t i = 0; i < text.size();) {
    auto r = DecodeRune(text, i);
    if (r.valid) {
      out.append(text.substr(i, r.width));
      // A valid code point ends the run, so the next invalid byte gets a U+FFFD of its own.
      in_bad_run = false;
    } else if (!in_bad_run) {
      out.append("\xEF\xBF\xBD");
      in_bad_run = true;
    }
    i += r.width;
  }
  return out;
}

std::string TrimSpace(std::string_view text) {
  // Most texts begin and end with ASCII that is not white: an ASCII byte is always a code
  // point of its own, so there is nothing to trim and nothing to decode.
  auto asciiInk = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && !IsWhite(b);
  };
  if (!text.empty() && asciiInk(text.front()) && asciiInk(text.back())) return std::string(text);
  size_t begin = 0;
  while (begin < text.size()) {
    auto r = DecodeRune(text, begin);
    // An invalid byte counts as text and stops the trimming.
    if (!r.valid || !IsWhite(r.cp)) break;
    begin += r.width;
  }
  // Starts at begin, so a text of white space alone comes out empty.
  size_t end = begin;
  // Scan forward, remembering where the last non-space code point ends.
  for (size_t i = begin; i < text.size();) {
    auto r = DecodeRune(text, i);
    i += r.width;
    if (!r.valid || !IsWhite(r.cp)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace zandoric
