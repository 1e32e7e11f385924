#pragma once

#include <string>
#include <string_view>

namespace zandoric {

// The message form of "%q": double quotes; backslash escapes for the quote, the backslash
// and control characters (\a \b \f \n \r \t \v, \xNN below 0x20 and for DEL, \uNNNN /
// \UNNNNNNNN for other non-printable code points); invalid UTF-8 bytes as \xNN; printable
// non-ASCII kept as it is.
std::string Quote(std::string_view text);

}  // namespace zandoric
