// The registry class against the real backend of the build: the advapi32
// registry of the Wine prefix, or the registry file named by TARVO_REGISTRY.
// Every test works below a scratch key of its own and removes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/vcl/Registry.h"

namespace {

// Checks TRegistry against the live registry: its root and current key, relative paths, values,
// error texts and deletion. SetUp makes the scratch key and closes it, so a test opens what it
// needs through the fixture's registry object. Some tests look at the same keys through a second
// TRegistry or through RegistryApi, which shows that the data reached the backend. TearDown
// deletes the scratch tree, so tests can reuse names.
const std::string Scratch = "\\Software\\TarvoPalm Tests\\Registry";

class RegistryTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(registry.OpenKey(Scratch, true));
    // Each test has to begin with no key open; the first check of the failing writes depends on
    // it.
    registry.CloseKey();
  }
  void TearDown() override {
    // A fresh object starts at the default root, CurrentUser, where Scratch lies, so the root and
    // key that a test left in registry do not matter.
    TRegistry cleaner;
    cleaner.DeleteKey(Scratch);
  }

  // Expects fn to raise the registry class's error with exactly message.
  template <typename F>
  static void ExpectRegistryError(F fn, const std::string& message) {
    // Only ERegistryException is caught. Another exception leaves this function and fails the test
    // in the framework.
    try {
      fn();
      ADD_FAILURE() << "no ERegistryException, expected \"" << message << "\"";
    } catch (const ERegistryException& error) {
      EXPECT_EQ(error.what(), message);
    }
  }

  TRegistry registry;
};

TEST_F(RegistryTest, DefaultRootIsCurrentUserAndSettingItClosesTheKey) {
  EXPECT_EQ(registry.RootKey(), RegistryApi::TRoot::CurrentUser);
  ASSERT_TRUE(registry.OpenKey(Scratch, false));
  // The leading backslash marks a path that starts at the root. CurrentPath reports the path
  // without it, hence substr(1).
  EXPECT_EQ(registry.CurrentPath(), Scratch.substr(1));
  registry.SetRootKey(RegistryApi::TRoot::LocalMachine);
  EXPECT_EQ(registry.CurrentPath(), "");
  // With no key open, the query answers false instead of raising.
  EXPECT_FALSE(registry.ValueExists("anything"));
  registry.SetRootKey(RegistryApi::TRoot::CurrentUser);
}

TEST_F(RegistryTest, OpenKeyCreatesOnlyWhenAskedAndResolvesRelativePaths) {
  EXPECT_FALSE(registry.OpenKey(Scratch + "\\Missing", false));
  ASSERT_TRUE(registry.OpenKey(Scratch, false));
  // A failed open leaves the current key as it was.
  EXPECT_FALSE(registry.OpenKey("Missing", false));
  EXPECT_EQ(registry.CurrentPath(), Scratch.substr(1));

  // Without a leading backslash the path starts at the open key, and both missing levels are made
  // below Scratch.
  ASSERT_TRUE(registry.OpenKey("Made\\Deeper", true));
  EXPECT_EQ(registry.CurrentPath(), Scratch.substr(1) + "\\Made\\Deeper");
  registry.WriteString("Here", "yes");

  TRegistry other;
  // The absolute path finds the value only if the relative open above really resolved below
  // Scratch.
  ASSERT_TRUE(other.OpenKey(Scratch + "\\Made\\Deeper", false));
  EXPECT_EQ(other.ReadString("Here"), "yes");
}

TEST_F(RegistryTest, ValuesRoundTripAndMissingOnesReadEmpty) {
  ASSERT_TRUE(registry.OpenKey(Scratch, false));
  registry.WriteString("Text", "C:\\Inst\\TarvoPalmConduit.dll");
  registry.WriteString("Empty", "");
  // As a 32-bit number -2 is 0xfffffffe, which gives the bytes fe, ff, ff, ff checked below.
  registry.WriteInteger("Number", -2);
  // The shorter text has to replace the longer one whole: nine characters and a zero are read
  // back, with no rest of the path.
  registry.WriteString("Text", "rewritten");

  EXPECT_EQ(registry.ReadString("Text"), "rewritten");
  // ReadString gives "" for an empty text and for a missing value alike; ValueExists tells them
  // apart.
  EXPECT_TRUE(registry.ValueExists("Empty"));
  EXPECT_EQ(registry.ReadString("Empty"), "");
  EXPECT_TRUE(registry.ValueExists("Number"));
  EXPECT_FALSE(registry.ValueExists("Missing"));
  EXPECT_EQ(registry.ReadString("Missing"), "");

  // What the registry holds: texts with their terminating zero counted,
  // numbers as four bytes, least significant first.
  RegistryApi::THandle key = nullptr;
  ASSERT_EQ(RegistryApi::OpenKey(RegistryApi::TRoot::CurrentUser, Scratch.substr(1), false, &key), 0);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(RegistryApi::QueryValue(key, "Text", &type, &data), 0);
  EXPECT_EQ(type, RegistryApi::RegSz);
  EXPECT_EQ(data, (std::vector<uint8_t>{'r', 'e', 'w', 'r', 'i', 't', 't', 'e', 'n', 0}));
  ASSERT_EQ(RegistryApi::QueryValue(key, "Number", &type, &data), 0);
  EXPECT_EQ(type, RegistryApi::RegDword);
  EXPECT_EQ(data, (std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff}));
  RegistryApi::CloseKey(key);
}

TEST_F(RegistryTest, ReadingANumberAsTextRaisesInvalidDataType) {
  ASSERT_TRUE(registry.OpenKey(Scratch, false));
  registry.WriteInteger("Name", 7);
  // A value of the wrong type raises, whereas a missing one reads as "".
  ExpectRegistryError([&] { registry.ReadString("Name"); }, "Invalid data type for 'Name'");
}

TEST_F(RegistryTest, WritingFailsWithTheValuesName) {
  // No key open.
  ExpectRegistryError([&] { registry.WriteString("Conduit", "x"); }, "Failed to set data for 'Conduit'");
  // The key behind the open one was deleted meanwhile.
  ASSERT_TRUE(registry.OpenKey(Scratch + "\\Doomed", true));
  TRegistry other;
  // The deletion goes through another object, so registry still has its key open and the write
  // fails only when it is tried.
  ASSERT_TRUE(other.DeleteKey(Scratch + "\\Doomed"));
  ExpectRegistryError([&] { registry.WriteInteger("Creator", 1); }, "Failed to set data for 'Creator'");
  // Reading in the same state does not raise but gives "".
  EXPECT_EQ(registry.ReadString("Creator"), "");
}

TEST_F(RegistryTest, GetKeyNamesListsDirectSubkeysOnly) {
  // The extra level below Application3 would show up as "Below" if the listing went deeper than
  // one level.
  ASSERT_TRUE(registry.OpenKey(Scratch + "\\Application3\\Below", true));
  ASSERT_TRUE(registry.OpenKey(Scratch + "\\Application0", true));
  ASSERT_TRUE(registry.OpenKey(Scratch, false));
  std::vector<std::string> names = registry.GetKeyNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Application0", "Application3"}));
  registry.CloseKey();
  // With no key open the list is empty and no error is raised.
  EXPECT_TRUE(registry.GetKeyNames().empty());
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeTree) {
  ASSERT_TRUE(registry.OpenKey(Scratch + "\\Application7\\Sub\\Deeper", true));
  registry.WriteString("Name", "deep");
  ASSERT_TRUE(registry.OpenKey(Scratch + "\\Application8", true));

  ASSERT_TRUE(registry.OpenKey(Scratch, false));
  EXPECT_TRUE(registry.DeleteKey("Application7"));
  // Deleting a key that is already gone is reported by false, not by an exception.
  EXPECT_FALSE(registry.DeleteKey("Application7"));
  EXPECT_EQ(registry.GetKeyNames(), std::vector<std::string>{"Application8"});
  EXPECT_FALSE(registry.OpenKey(Scratch + "\\Application7\\Sub\\Deeper", false));
}

}  // namespace
