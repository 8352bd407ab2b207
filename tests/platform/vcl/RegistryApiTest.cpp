// The registry seam against the backend of the build: the .reg file on the
// host, advapi32 under Wine.
#include <gmock/gmock.h>

#include "support/RegistryFixture.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace RegistryApi;

// Exercises the key and value calls of RegistryApi directly, by handle and status code, mostly
// below one scratch key under CurrentUser. Tests on RegistryApiTest run against either backend;
// those on RegistryFileTest also write or read the file itself and are skipped where
// RegistryIsFile is false. A typical test creates the key through Open, closes it, opens it again
// without create and checks what was kept. Handles from successful opens go back through CloseKey.
const std::string TestKey = "\\Software\\TarvoPalmTest\\Seam";

class RegistryApiTest : public RegistryTest {
protected:
  RegistryApiTest() : RegistryTest({{TRoot::CurrentUser, TestKey}}) {}

  // A failed open is reported with EXPECT_EQ, so the test goes on and gets back whatever OpenKey
  // left in key, which starts as null.
  THandle Open(bool create, const std::string& path = TestKey) {
    THandle key = nullptr;
    EXPECT_EQ(OpenKey(TRoot::CurrentUser, path, create, &key), ErrorSuccess) << path;
    return key;
  }
};

TEST_F(RegistryApiTest, OpenWithoutCreateFindsOnlyExistingKeys) {
  THandle key = nullptr;
  // Relies on the scratch key not existing when the test starts: a leftover would turn this into a
  // success.
  EXPECT_EQ(OpenKey(TRoot::CurrentUser, TestKey, false, &key), ErrorFileNotFound);
  EXPECT_EQ(key, nullptr);

  key = Open(true, TestKey + "\\Inner");
  CloseKey(key);
  // Intermediate keys were made, and names compare without regard to case.
  CloseKey(Open(false, "SOFTWARE\\tarvopalmtest\\SEAM"));
  CloseKey(Open(false, TestKey + "\\inner"));

  THandle seam = Open(false);
  std::vector<std::string> names;
  EXPECT_EQ(EnumSubKeys(seam, &names), ErrorSuccess);
  // Only the direct child is listed, in the spelling it was created with, although it was last
  // opened as "inner".
  EXPECT_EQ(names, std::vector<std::string>{"Inner"});
  CloseKey(seam);
}

TEST_F(RegistryApiTest, ValuesKeepTypeAndExactData) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // The edge cases are mostly ones of size. "Empty" holds just the terminator and "NoData" no byte
  // at all, "Short" is a RegDword of two bytes, and the empty name is a value of its own. Each has
  // to come back byte for byte, with no terminator added and no padding to four bytes.
  const std::vector<Case> cases = {
      {"Text", RegSz, {'a', '\\', '"', 'b', 0}},
      {"Empty", RegSz, {0}},
      {"NoData", RegSz, {}},
      {"Number", RegDword, {0x1f, 0, 0, 0x80}},
      {"Blob", RegBinary, {1, 2, 0, 255}},
      {"Expand", RegExpandSz, {'%', 'X', '%', 0}},
      {"Multi", RegMultiSz, {'a', 0, 'b', 0, 0}},
      {"Short", RegDword, {7, 0}},
      {"", RegSz, {'d', 0}},
  };
  THandle key = Open(true);
  // For "NoData" the vector is empty, so the pointer may be null and goes with a size of 0.
  for (const Case& c : cases) EXPECT_EQ(SetValue(key, c.name, c.type, c.data.data(), c.data.size()), 0) << c.name;
  CloseKey(key);

  key = Open(false);
  for (const Case& c : cases) {
    // 99 is neither a type nor a size found in cases, so an output that the call leaves untouched
    // shows up.
    uint32_t type = 99, size = 99;
    std::vector<uint8_t> data;
    // Asks for the size alone, without a data vector; the second call leaves out the size and
    // fetches the bytes.
    EXPECT_EQ(QueryValue(key, c.name, &type, nullptr, &size), ErrorSuccess) << c.name;
    EXPECT_EQ(size, c.data.size()) << c.name;
    EXPECT_EQ(QueryValue(key, c.name, &type, &data), ErrorSuccess) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
  uint32_t type;
  EXPECT_EQ(QueryValue(key, "Missing", &type, nullptr), ErrorFileNotFound);
  std::vector<std::string> names;
  EXPECT_EQ(EnumValues(key, &names), ErrorSuccess);
  // The count and the searches below together rule out lost and extra names without relying on an
  // order of enumeration.
  EXPECT_EQ(names.size(), cases.size());
  for (const Case& c : cases) EXPECT_NE(std::find(names.begin(), names.end(), c.name), names.end()) << c.name;

  // A write replaces the value of that name, whatever its spelling.
  const uint8_t one[4] = {1, 0, 0, 0};
  // "Text" was stored as RegSz, so the type has to change along with the data. The key was opened
  // without create and still takes writes.
  EXPECT_EQ(SetValue(key, "TEXT", RegDword, one, 4), ErrorSuccess);
  std::vector<uint8_t> data;
  EXPECT_EQ(QueryValue(key, "text", &type, &data), ErrorSuccess);
  EXPECT_EQ(type, static_cast<uint32_t>(RegDword));
  EXPECT_EQ(data, std::vector<uint8_t>(one, one + 4));
  CloseKey(key);
}

TEST_F(RegistryApiTest, DeleteKeyTreeRemovesEverythingBelow) {
  CloseKey(Open(true, TestKey + "\\A\\B\\C"));
  CloseKey(Open(true, TestKey + "\\D"));
  THandle key = Open(false);
  // The lower-case name finds "A" and removes it with B and C below it; the repeated call then has
  // nothing left to find.
  EXPECT_EQ(DeleteKeyTree(key, "a"), ErrorSuccess);
  EXPECT_EQ(DeleteKeyTree(key, "A"), ErrorFileNotFound);
  // An empty name is refused rather than taken to mean the open key itself, so "D" is still listed
  // below.
  EXPECT_EQ(DeleteKeyTree(key, ""), ErrorInvalidParameter);
  std::vector<std::string> names;
  EXPECT_EQ(EnumSubKeys(key, &names), ErrorSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"D"});
  CloseKey(key);
  THandle gone = nullptr;
  EXPECT_EQ(OpenKey(TRoot::CurrentUser, TestKey + "\\A\\B", false, &gone), ErrorFileNotFound);
}

// ---- the .reg file of the host backend ----

class RegistryFileTest : public RegistryApiTest {
protected:
  // GTEST_SKIP returns from SetUp, so neither the base set-up nor the test body runs where the
  // registry is not a file.
  void SetUp() override {
    if (!RegistryIsFile) GTEST_SKIP() << "the registry file exists on the host only";
    RegistryApiTest::SetUp();
  }
};

TEST_F(RegistryFileTest, WritesReadableRegedit4Text) {
  THandle key = Open(true);
  const char text[] = "C:\\a \"b\"";
  // sizeof counts the terminating zero, which the quoted form in the file leaves out.
  SetValue(key, "Name", RegSz, reinterpret_cast<const uint8_t*>(text), sizeof text);
  // Least significant byte first: 0x90, 0x1f, 0, 0 is 0x1f90, written as dword:00001f90.
  const uint8_t port[4] = {0x90, 0x1f, 0, 0};
  SetValue(key, "Port", RegDword, port, 4);
  const uint8_t blob[3] = {0, 0xab, 2};
  SetValue(key, "Blob", RegBinary, blob, 3);
  // The length 4 takes in the three characters and the terminator, hence the 00 that ends the
  // hex(2) list.
  SetValue(key, "Path", RegExpandSz, reinterpret_cast<const uint8_t*>("%A%"), 4);
  // A type without a form of its own is written as hex with the type number in hexadecimal: 11
  // becomes hex(b).
  SetValue(key, "Big", 11, blob, 3);
  CloseKey(key);
  EXPECT_EQ(FileText(),
            "REGEDIT4\n"
            "\n[HKEY_CURRENT_USER\\Software]\n"
            "\n[HKEY_CURRENT_USER\\Software\\TarvoPalmTest]\n"
            "\n[HKEY_CURRENT_USER\\Software\\TarvoPalmTest\\Seam]\n"
            "\"Name\"=\"C:\\\\a \\\"b\\\"\"\n"
            "\"Port\"=dword:00001f90\n"
            "\"Blob\"=hex:00,ab,02\n"
            "\"Path\"=hex(2):25,41,25,00\n"
            "\"Big\"=hex(b):00,ab,02\n");
}

TEST_F(RegistryFileTest, ReadsAFileWrittenByAPerson) {
  // Covers forms that the exact text above does not show: CRLF line ends, a comment, a root in
  // lower case, spaces around the equals sign, a hex list continued after a backslash, and "@".
  WriteFile(
      "REGEDIT4\r\n\r\n"
      "; settings for the demo\r\n"
      "[hkey_local_machine\\SOFTWARE\\Quenlis\\TarvoPalm]\r\n"
      "\"Proxy\" = \"cache.example\"\r\n"
      "\"Long\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "@=\"default\"\r\n");
  THandle key = nullptr;
  ASSERT_EQ(OpenKey(TRoot::LocalMachine, "Software\\quenlis\\tarvopalm", false, &key), ErrorSuccess);
  uint32_t type;
  std::vector<uint8_t> data;
  EXPECT_EQ(QueryValue(key, "proxy", &type, &data), ErrorSuccess);
  // "cache.example" has 13 characters; the length 14 takes in the literal's zero, because the
  // stored data ends with one.
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string("cache.example", 14));
  EXPECT_EQ(QueryValue(key, "Long", &type, &data), ErrorSuccess);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4}));
  // "@" in the file is the value with the empty name. Its data is the 7 characters of "default"
  // and a zero, so 8 bytes.
  EXPECT_EQ(QueryValue(key, "", &type, &data), ErrorSuccess);
  EXPECT_EQ(data.size(), 8u);
  CloseKey(key);
}

TEST_F(RegistryFileTest, MissingFileIsEmptyAndItsDirectoryIsMade) {
  std::string nested = FilePath() + ".d/deeper/registry.reg";
  std::filesystem::remove_all(FilePath() + ".d");
  SetEnv("TARVO_REGISTRY", nested);
  THandle key = nullptr;
  // Without create, a missing file reads as an empty registry and the disk stays untouched. Only
  // the creating open below makes the directories and the file.
  EXPECT_EQ(OpenKey(TRoot::CurrentUser, TestKey, false, &key), ErrorFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(nested));
  EXPECT_EQ(OpenKey(TRoot::CurrentUser, TestKey, true, &key), ErrorSuccess);
  CloseKey(key);
  EXPECT_TRUE(std::filesystem::exists(nested));
  std::filesystem::remove_all(FilePath() + ".d");
}

TEST_F(RegistryFileTest, DefaultFileLivesInTheConfigDirectory) {
  std::string config = FilePath() + ".config";
  std::filesystem::remove_all(config);
  // With TARVO_REGISTRY unset, the file goes below XDG_CONFIG_HOME, in a directory that the open
  // itself has to make.
  UnsetEnv("TARVO_REGISTRY");
  SetEnv("XDG_CONFIG_HOME", config);
  CloseKey(Open(true));
  EXPECT_TRUE(std::filesystem::exists(config + "/tarvopalm/registry.reg"));
  std::filesystem::remove_all(config);
}

TEST_F(RegistryFileTest, MalformedFileFailsEveryOperationAndIsKept) {
  // The last body fails on its one-digit bytes: "hex:1,2" is refused where "hex:01,02" is read.
  const std::vector<std::string> bodies = {
      "REGEDIT5\n",
      "REGEDIT4\n\"Orphan\"=\"value before any section\"\n",
      "REGEDIT4\n[HKEY_NOWHERE\\Software]\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"Bad\"=dword:xyz\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"Bad\"=\"unterminated\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"Bad\"=hex:1,2\n",
  };
  for (const std::string& body : bodies) {
    WriteFile(body);
    THandle key = nullptr;
    // The open asks for creation, which would rewrite the file on success. A text that cannot be
    // parsed has to stay as it is, or its contents would be lost.
    EXPECT_EQ(OpenKey(TRoot::CurrentUser, TestKey, true, &key), ErrorBadDb) << body;
    EXPECT_EQ(FileText(), body);
  }
}

TEST_F(RegistryFileTest, DeniedKeyCannotBeOpenedCreatedBelowOrDeleted) {
  WriteFile("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\TarvoPalmTest\\Seam]\n;access=denied\n\"A\"=\"b\"\n");
  THandle key = nullptr;
  EXPECT_EQ(OpenKey(TRoot::CurrentUser, TestKey, false, &key), ErrorAccessDenied);
  EXPECT_EQ(OpenKey(TRoot::CurrentUser, TestKey, true, &key), ErrorAccessDenied);
  EXPECT_EQ(OpenKey(TRoot::CurrentUser, TestKey + "\\Below", true, &key), ErrorAccessDenied);
  // The file has no section for this parent, yet it opens, because the section of "Seam" implies
  // the keys above it.
  THandle parent = Open(false, "Software\\TarvoPalmTest");
  EXPECT_EQ(DeleteKeyTree(parent, "Seam"), ErrorAccessDenied);
  // Changes elsewhere keep the knob.
  const uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(SetValue(parent, "Other", RegDword, one, 4), ErrorSuccess);
  CloseKey(parent);
  EXPECT_THAT(FileText(), ::testing::HasSubstr("[HKEY_CURRENT_USER\\Software\\TarvoPalmTest\\Seam]\n;access=denied\n"));
  // Leaves a registry without the denied key, which DeleteKeyTree could not have removed.
  WriteFile("REGEDIT4\n");
}

TEST_F(RegistryFileTest, FailWriteKnobFailsOnlyThatValue) {
  // The knob is compared with the whole value name and without regard to case: "port" is refused,
  // "Ports" is not.
  SetEnv("TARVO_REGISTRY_FAIL_WRITE", "Port");
  THandle key = Open(true);
  const uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(SetValue(key, "port", RegDword, one, 4), ErrorAccessDenied);
  EXPECT_EQ(SetValue(key, "Ports", RegDword, one, 4), ErrorSuccess);
  // Both outputs may be null when only the value's existence matters. The refused write left
  // nothing behind.
  EXPECT_EQ(QueryValue(key, "Port", nullptr, nullptr), ErrorFileNotFound);
  CloseKey(key);
}

}  // namespace
