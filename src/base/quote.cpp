/*
 * Turns arbitrary bytes into one double-quoted line of text. Quote decodes one code point at a
 * time, copies the printable ones and escapes the rest, with IsPrint deciding by Unicode category
 * and AppendHex writing the digits.
 */
#include "base/quote.h"

#include <unicode/uchar.h>

#include "base/unicode.h"

namespace zandoric {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Letters, marks, numbers, punctuation, symbols and the ASCII space: what may appear
// unescaped in a quoted text.
bool IsPrint(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // The no-break space U+00A0 is a space separator, so it is escaped although it looks like a
  // plain space.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED: return false;
    default: return true;
  }
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  // Highest digit first, padded with zeros: 0xA0 with four digits gives 00a0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    auto r = DecodeRune(text, i);
    if (!r.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      // Only one byte is skipped, so decoding resumes right after it: the bytes e2 82 78 give
      // \xe2, \x82 and then a plain x.
      i += 1;
      continue;
    }
    char32_t c = r.cp;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (IsPrint(c)) {
      out.append(text.substr(i, r.width));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            AppendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            AppendHex(out, c, 4);
          } else {
            out += "\\U";
            AppendHex(out, c, 8);
          }
      }
    }
    i += r.width;
  }
  out.push_back('"');
  return out;
}

}  // namespace zandoric
