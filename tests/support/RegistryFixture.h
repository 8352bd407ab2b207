// One registry per test: on the host a .reg file of the test's own under
// TARVO_TEST_TMP; under Windows (Wine) the real registry, with the keys a
// test touches deleted before and after it.
#ifndef TARVOPALM_TESTS_REGISTRYFIXTURE_H
#define TARVOPALM_TESTS_REGISTRYFIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/RegistryApi.h"

#ifdef _WIN32
#include <windows.h>
// A constant rather than a macro, so SetUp's file branch is compiled on both platforms.
constexpr bool RegistryIsFile = false;
#else
constexpr bool RegistryIsFile = true;
#endif

inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  // The final 1 replaces a value that is already set.
  setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Gives each test a registry without its keys. A derived test passes the keys it may create; one
// that overrides SetUp or TearDown must still call these, or keys leak into the next test.
class RegistryTest : public ::testing::Test {
protected:
  using TRoot = RegistryApi::TRoot;

  // Keys (root, path with a parent) that the test may create; deleted
  // before and after it.
  explicit RegistryTest(std::vector<std::pair<TRoot, std::string>> keys) : m_keys(std::move(keys)) {}

  void SetUp() override {
    if (RegistryIsFile) {
      const char* tmp = std::getenv("TARVO_TEST_TMP");
      // An unset or empty variable falls back to the system's temporary folder.
      std::filesystem::path dir = tmp && *tmp ? tmp : std::filesystem::temp_directory_path();
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string name = std::string(info->test_suite_name()) + "." + info->name();
      // Parameterised tests have slashes in their names, which would read as folders:
      // "Rates/Report.Prints/0" becomes "Rates_Report.Prints_0".
      for (char& c : name)
        if (c == '/') c = '_';
      m_file = (dir / (name + ".reg")).string();
      std::filesystem::create_directories(dir);
      std::filesystem::remove(m_file);
      // Set before DeleteKeys below, so that its registry calls already go to this test's file.
      SetEnv("TARVO_REGISTRY", m_file);
    }
    UnsetEnv("TARVO_REGISTRY_FAIL_WRITE");
    DeleteKeys();
  }

  void TearDown() override {
    // Cleared first, so that a write failure the test asked for is not still in force while its
    // keys are deleted.
    UnsetEnv("TARVO_REGISTRY_FAIL_WRITE");
    DeleteKeys();
  }

  // The host file's text; empty when it does not exist.
  std::string FileText() const {
    std::ifstream in(m_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void WriteFile(const std::string& text) const {
    std::ofstream out(m_file, std::ios::binary | std::ios::trunc);
    out << text;
  }

  const std::string& FilePath() const { return m_file; }

  // Makes an existing key one that opens for reading only, as a key of
  // HKEY_LOCAL_MACHINE is for a user without administrator rights; and
  // gives it full access back.
  void DenyFullAccess(TRoot root, const std::string& path) { SetFullAccess(root, path, false); }
  void AllowFullAccess(TRoot root, const std::string& path) { SetFullAccess(root, path, true); }

private:
  // The line that opens a key's section in the file: "\Software\A" under the current user gives
  // "[HKEY_CURRENT_USER\Software\A]" and a line feed. Leading backslashes are dropped.
  std::string SectionLine(TRoot root, const std::string& path) const {
    std::string relative = path.substr(path.find_first_not_of('\\'));
    return std::string("[") + (root == TRoot::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
           relative + "]\n";
  }

  void SetFullAccess(TRoot root, const std::string& path, bool allowed) {
#ifdef _WIN32
    HKEY rootKey = root == TRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY key;
    // Only WRITE_DAC is requested, because a key's owner keeps that right even when the key is
    // otherwise restricted to reading. On failure the assertion leaves this function, not the
    // calling test.
    ASSERT_EQ(RegOpenKeyExA(rootKey, path.c_str() + path.find_first_not_of('\\'), 0, WRITE_DAC, &key), 0) << path;
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    alignas(8) char aclBuffer[256];
    PACL acl = reinterpret_cast<PACL>(aclBuffer);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!allowed) {
      InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION);
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
      // The list's single entry allows reading to everyone; what no entry allows is refused.
      AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, everyone);
    }
    // A null list that is marked present grants full access to everyone, whereas an empty list
    // would grant none.
    SetSecurityDescriptorDacl(&descriptor, TRUE, allowed ? nullptr : acl, FALSE);
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor), 0);
    if (everyone) FreeSid(everyone);
    RegCloseKey(key);
#else
    // The mark is a line of its own directly below the section line.
    const std::string section = SectionLine(root, path), marker = ";access=denied\n";
    std::string text = FileText();
    std::size_t at = text.find(section);
    ASSERT_NE(at, std::string::npos) << section;
    at += section.size();
    const bool denied = text.compare(at, marker.size(), marker) == 0;
    // The mark is added only when absent and removed only when present, so repeating a call
    // changes nothing.
    if (!allowed && !denied) text.insert(at, marker);
    if (allowed && denied) text.erase(at, marker.size());
    WriteFile(text);
#endif
  }

  void DeleteKeys() {
    for (const auto& [root, path] : m_keys) {
#ifdef _WIN32
      HKEY rootKey = root == TRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key;
      // Opened just to see whether the key exists, since AllowFullAccess asserts that it does. A
      // key still denied by an earlier run gets its access back before the deletion.
      if (RegOpenKeyExA(rootKey, path.c_str() + path.find_first_not_of('\\'), 0, WRITE_DAC, &key) == 0) {
        RegCloseKey(key);
        AllowFullAccess(root, path);
      }
#endif
      // Splits the path at its last backslash: "\Software\A\B" opens "\Software\A" and deletes the
      // tree "B". If the parent does not open, the key is skipped.
      std::size_t cut = path.find_last_of('\\');
      RegistryApi::THandle parent = nullptr;
      if (RegistryApi::OpenKey(root, path.substr(0, cut), false, &parent) == 0) {
        RegistryApi::DeleteKeyTree(parent, path.substr(cut + 1));
        RegistryApi::CloseKey(parent);
      }
    }
  }

  std::vector<std::pair<TRoot, std::string>> m_keys;
  // Set by SetUp for the file registry only; empty under Windows.
  std::string m_file;
};

#endif
