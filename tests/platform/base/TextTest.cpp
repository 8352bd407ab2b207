// The text helpers whose edges matter: what a trim takes away and what a
// prefix test accepts.
#include <gtest/gtest.h>

#include "platform/base/Text.h"

namespace {

TEST(Text, TrimsTakeTheirOwnBlanksFromTheEnds) {
  const struct {
    const char* Text;
    const char* Trim;            // spaces and tabs, and a CR at the end
    const char* TrimWhitespace;  // spaces, tabs, CR and LF at both ends
  } cases[] = {
      {"  value\t", "value", "value"},
      {"value\r\n", "value\r\n", "value"},
      {"value\r", "value", "value"},
      {"\r\nvalue", "\r\nvalue", "value"},
      {" two words ", "two words", "two words"},
      {" \t\r\n", "\r\n", ""},
      {"", "", ""},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(Text::Trim(test.Text), test.Trim) << test.Text;
    EXPECT_EQ(Text::TrimWhitespace(test.Text), test.TrimWhitespace) << test.Text;
  }
}

TEST(Text, PrefixesWithAndWithoutCase) {
  EXPECT_TRUE(Text::StartsWith("--config=x", "--config="));
  EXPECT_TRUE(Text::StartsWith("abc", ""));
  EXPECT_FALSE(Text::StartsWith("--conf", "--config"));
  EXPECT_FALSE(Text::StartsWith("HTTP/1.0", "http/"));
  EXPECT_TRUE(Text::StartsWithNoCase("HTTPS://host", "https://"));
  EXPECT_TRUE(Text::StartsWithNoCase("etag: x", "ETag:"));
  EXPECT_FALSE(Text::StartsWithNoCase("ET", "ETag:"));
  EXPECT_FALSE(Text::StartsWithNoCase("ftp://", "file://"));
}

}  // namespace
