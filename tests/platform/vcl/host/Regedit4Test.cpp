// The registry file's text on its own: what is refused, on which line, and
// what a rewrite keeps. The file under the registry operations, its lock
// and its knobs are RegistryApiTest's.
#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/host/Regedit4.h"

namespace {

TEST(Regedit4Test, FaultsNameTheLineTheyAreOn) {
  struct Case {
    std::string Text;
    std::size_t Line;
    const char* Message;
  } cases[] = {
      {"\n\nREGEDIT5\n", 3, "the file does not begin with the line REGEDIT4"},
      {"REGEDIT4\n\"A\"=\"b\"\n", 2, "a value before the first key"},
      {"REGEDIT4\n;access=denied\n", 2, "\";access=denied\" before the first key"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A\n", 2, "a key line without its closing \"]\""},
      {"REGEDIT4\n[\\\\]\n", 2, "a key without a name"},
      {"REGEDIT4\n[HKEY_USERS\\A]\n", 2, "a key under neither HKEY_LOCAL_MACHINE nor HKEY_CURRENT_USER"},
      // A hex list that goes on is one line, counted from where it starts.
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=hex:01,\\\r\n  0x\r\n", 3, "neither a key, a value nor a comment"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"B\"=dword:123456789\n", 3, "neither a key, a value nor a comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto read = Regedit4::Parse(c.Text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.Error().Line, c.Line);
    EXPECT_EQ(read.Message(), c.Message);
  }
}

// A rewrite keeps every key, value and knob, and writes what it read in
// one form: names as first spelt, long hex lists over several lines.
TEST(Regedit4Test, RewriteKeepsWhatWasReadInTheFormItWrites) {
  std::string hex;
  for (int i = 0; i < 30; ++i) hex += (i ? "," : "") + std::string("0a");
  const auto read = Regedit4::Parse(
      "\xEF\xBB\xBFREGEDIT4\r\n"
      "[HKEY_CURRENT_USER]\r\n;access=denied\r\n"
      "[hkey_current_user\\Soft]\r\n\"Port\"=dword:1f90\r\n\"port\"=dword:22b8\r\n"
      "\"Long\"=hex:" + hex + "\r\n@=\"a \\\"b\\\" \\\\\"\r\n");
  ASSERT_TRUE(read) << read.Message();
  const std::string written = Regedit4::Format(read.Value());
  EXPECT_EQ(written,
            "REGEDIT4\n"
            "\n[HKEY_CURRENT_USER]\n;access=denied\n"
            "\n[HKEY_CURRENT_USER\\Soft]\n\"Port\"=dword:000022b8\n"
            "\"Long\"=hex:0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,0a,\\\n"
            "  0a,0a,0a,0a,0a,0a,0a,0a\n"
            "@=\"a \\\"b\\\" \\\\\"\n");
  const auto again = Regedit4::Parse(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(Regedit4::Format(again.Value()), written);
}

}  // namespace
