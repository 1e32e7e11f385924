/*
 * Checks the size text of whole files against a table of language, byte count and exact expected
 * string, one row per rule or boundary. The rows pin the plural forms below 1024, the decimal mark
 * and unit names of each language, and the rounding at the edge of a unit.
 */
#include "shellwindow/size_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zandoric::shellwindow {
namespace {

TEST(SizeTextTest, SizesInEachLanguage) {
  struct Case {
    const char* lang;
    uint64_t bytes;
    std::string want;
  };
  // 22 and 1023 take the "few" form by their last digit, while 12 and 112 do not, because their
  // last two digits are 12. For 1'048'524 the sum gives 10239 tenths and stays in КБ; one byte
  // more gives 10240 and moves up to 1,0 МБ.
  const Case cases[] = {
      {"ru", 0, "0 байт"},
      {"ru", 1, "1 байт"},
      {"ru", 2, "2 байта"},
      {"ru", 4, "4 байта"},
      {"ru", 5, "5 байт"},
      {"ru", 11, "11 байт"},
      {"ru", 12, "12 байт"},
      {"ru", 21, "21 байт"},
      {"ru", 22, "22 байта"},
      {"ru", 112, "112 байт"},
      {"ru", 999, "999 байт"},
      {"ru", 1023, "1023 байта"},
      {"ru", 1024, "1,0\u00A0КБ"},
      {"ru", 1536, "1,5\u00A0КБ"},
      // The page's and the status line's rule: 40,000,000 bytes are 38.1 MiB, 25,000,000 are 23.8.
      {"ru", 40'000'000, "38,1\u00A0МБ"},
      {"ru", 25'000'000, "23,8\u00A0МБ"},
      {"ru", 1'048'524, "1023,9\u00A0КБ"},
      {"ru", 1'048'525, "1,0\u00A0МБ"},  // rounds up into the next unit
      {"ru", 3'221'225'472, "3,0\u00A0ГБ"},
      {"ru", UINT64_MAX, "16,0\u00A0ЭБ"},
      {"en", 1, "1 byte"},
      {"en", 2, "2 bytes"},
      {"en", 21, "21 bytes"},
      {"en", 1536, "1.5\u00A0KB"},
      {"en", 2'621'440, "2.5\u00A0MB"},
      {"en", 7'696'581'394'432, "7.0\u00A0TB"},
      {"zh-CN", 1, "1 字节"},
      {"zh-CN", 22, "22 字节"},
      {"zh-CN", 1536, "1.5\u00A0KB"},
      {"zh-CN", 4'728'779'608'739'021, "4.2\u00A0PB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSizeText(c.bytes, NativeStringsFor(c.lang)), c.want) << c.lang << " " << c.bytes;
  }
}

}  // namespace
}  // namespace zandoric::shellwindow
