#include "shellwindow/property_key.h"

#include <gtest/gtest.h>

namespace zandoric::shellwindow {
namespace {

PropertyKey nameKey() {
  PropertyKey k;
  k.FmtID = {0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
  k.Pid = 10;
  return k;
}

TEST(PropertyKeyTest, TextRoundTrips) {
  EXPECT_EQ(propertyKeyID(nameKey()), "B725F130-47EF-101A-A5F1-02608C9EEBAC-10");
  PropertyKey odd;
  odd.FmtID = {0x0000000A, 0x0001, 0xFFFF, {0, 1, 2, 3, 4, 5, 6, 0xFF}};
  odd.Pid = 4294967295u;
  EXPECT_EQ(propertyKeyID(odd), "0000000A-0001-FFFF-0001-0203040506FF-4294967295");
  for (const PropertyKey& k : {nameKey(), odd, PropertyKey{}}) {
    auto back = parsePropertyKeyID(propertyKeyID(k));
    ASSERT_TRUE(back.has_value()) << propertyKeyID(k);
    EXPECT_EQ(*back, k);
  }
}

TEST(PropertyKeyTest, LowerCaseHexAndTrailingTextParse) {
  auto k = parsePropertyKeyID("b725f130-47ef-101a-a5f1-02608c9eebac-10");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(*k, nameKey());
  // What follows the property id is not examined.
  auto t = parsePropertyKeyID("B725F130-47EF-101A-A5F1-02608C9EEBAC-10 and more");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, nameKey());
  auto u = parsePropertyKeyID("B725F130-47EF-101A-A5F1-02608C9EEBAC-10-7");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Pid, 10u);
}

TEST(PropertyKeyTest, TextsThatAreNoKeys) {
  for (const char* text : {
           "",                                                 // empty
           "B725F1300-47EF-101A-A5F1-02608C9EEBAC-10",         // nine digits in the first field
           "B725F130-47EF0-101A-A5F1-02608C9EEBAC-10",         // five in the second
           "B725F130-47EF-101A-A5F1-02608C9EEBAC0-10",         // thirteen in the last group
           "B725F130-47EF-101A-A5F1-02608C9EEBAC",             // eleven fields: no pid
           "B725F130-47EF-101A-A5F1-02608C9EEBAC-",            // a hyphen, then nothing
           "B725F130-47EF-101A-A5F1-02608C9EEBAC-4294967296",  // pid over 32 bits
           "B725F130-47EF-101A-A5F1-02608C9EEBAC-99999999999999999999",
           "B725F130-47EF-101A-A5F1-02608C9EEBAC--1",    // no digits after the hyphen
           "{B725F130-47EF-101A-A5F1-02608C9EEBAC}-10",  // braces
           "B725F130-47EF-101A-A5F1-02608C9EEBXC-10",    // not a hex digit
           "B725F130 47EF-101A-A5F1-02608C9EEBAC-10",
       }) {
    EXPECT_FALSE(parsePropertyKeyID(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace zandoric::shellwindow
