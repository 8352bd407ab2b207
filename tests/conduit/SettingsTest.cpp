// The six settings against the registry of the build: the .reg file on the
// host, the real registry under Wine.
#include "support/SettingsFixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "conduit/PasswordScramble.h"
#include "support/WaitUntil.h"

namespace {

using namespace RegistryApi;

// Snapshot of the six settings variables, so that one comparison checks them all. The initialisers
// are the values a test starts from and a load from an empty key leaves, so a default-made state
// serves as an expected result. A new setting has to go into the comparison and the printer too.
struct TSettingsState {
  bool useProxy = false;
  std::string proxy = "proxy";
  uint16_t port = 8080;
  bool proxyAuthorize = false;
  std::string userName;
  std::string password;

  // Fills the fields by position: the order here must match the declarations, since swapping the
  // two bools or two of the strings would still compile.
  static TSettingsState Current() {
    return {Use_Proxy, Proxy, Port, Proxy_Authorize, UserName, Password};
  }
  bool operator==(const TSettingsState& o) const {
    return useProxy == o.useProxy && proxy == o.proxy && port == o.port && proxyAuthorize == o.proxyAuthorize &&
           userName == o.userName && password == o.password;
  }
};

// Lets EXPECT_EQ print both states in a readable form when they differ.
std::ostream& operator<<(std::ostream& out, const TSettingsState& s) {
  return out << "{" << s.useProxy << ",\"" << s.proxy << "\"," << s.port << "," << s.proxyAuthorize << ",\""
             << s.userName << "\",\"" << s.password << "\"}";
}

// One registry value in its raw form, used both to plant data and to describe what was found.
struct TStored {
  std::string name;
  uint32_t type;
  std::vector<uint8_t> data;
};

// Lowest byte first, as the registry keeps a RegDword: 3128 (0x0C38) becomes 38 0C 00 00.
std::vector<uint8_t> Dword(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// The closing zero is part of the stored data, so "80" makes three bytes.
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> data(s.begin(), s.end());
  data.push_back(0);
  return data;
}

// Reaches the key directly through the registry calls, so loads are tested on data that
// SaveSettings did not write, and saves are checked without LoadSettings.
class SettingsStoreTest : public SettingsKeyTest {
protected:
  // Works on a key that does not exist yet, which Store relies on at the start of a test. The
  // caller closes the handle.
  THandle OpenSettingsKey() {
    THandle key = nullptr;
    EXPECT_EQ(OpenKey(TRoot::LocalMachine, SettingsKeyPath, true, &key), ErrorSuccess);
    return key;
  }

  // Sets only the values given; others already under the key stay.
  void Store(const std::vector<TStored>& values) {
    THandle key = OpenSettingsKey();
    for (const TStored& v : values)
      ASSERT_EQ(SetValue(key, v.name, v.type, v.data.data(), v.data.size()), ErrorSuccess) << v.name;
    CloseKey(key);
  }

  // The stored value's type and data; type RegNone and no data when missing.
  TStored Stored(const std::string& name, TRoot root = TRoot::LocalMachine) {
    TStored v{name, RegNone, {}};
    THandle key = nullptr;
    if (OpenKey(root, SettingsKeyPath, false, &key, TAccess::Read) != 0) return v;
    // The query is handed a pointer to the type, so a failure puts RegNone back.
    if (QueryValue(key, name, &v.type, &v.data) != 0) v.type = RegNone;
    CloseKey(key);
    return v;
  }

  std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    THandle key = OpenSettingsKey();
    EnumValues(key, &names);
    CloseKey(key);
    // Makes the result independent of the enumeration order. Expected lists must be in byte order:
    // "Use_Proxy" comes before "UserName" because '_' sorts before 'r'.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SettingsStoreTest, MissingKeyIsCreatedEmptyByLoad) {
  EXPECT_FALSE(SettingsKeyExists());
  LoadSettings();
  EXPECT_EQ(TSettingsState::Current(), TSettingsState{});
  // Asked before StoredNames, which opens the key in the creating way and could hide a load that
  // made none.
  EXPECT_TRUE(SettingsKeyExists());
  EXPECT_TRUE(StoredNames().empty());
}

TEST_F(SettingsStoreTest, LoadReadsWhatIsStoredAndSkipsWhatDoesNotFit) {
  // Builds an expected state from the defaults, so a case names only the setting that should
  // change.
  auto with = [](auto change) {
    TSettingsState s;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    std::vector<TStored> stored;
    TSettingsState expected;
  };
  // Numbers: any nonzero flag reads as true, and a port keeps its low 16 bits, so 65536 gives 0
  // and 65537 gives 1. In the last case Proxy_Authorize has the right type but two bytes instead
  // of four, and is skipped as well.
  const std::vector<Case> cases = {
      {"only Port", {{"Port", RegDword, Dword(3128)}}, with([](auto& s) { s.port = 3128; })},
      {"Use_Proxy 2", {{"Use_Proxy", RegDword, Dword(2)}}, with([](auto& s) { s.useProxy = true; })},
      {"Port 65536", {{"Port", RegDword, Dword(65536)}}, with([](auto& s) { s.port = 0; })},
      {"Port 65537", {{"Port", RegDword, Dword(65537)}}, with([](auto& s) { s.port = 1; })},
      {"all six",
       {{"Use_Proxy", RegDword, Dword(1)},
        {"Proxy", RegSz, Text("10.0.0.1")},
        {"Port", RegDword, Dword(80)},
        {"Proxy_Authorize", RegDword, Dword(7)},
        {"UserName", RegSz, Text("ann")},
        {"Password", RegSz, Text(ScramblePassword("secret"))}},
       {true, "10.0.0.1", 80, true, "ann", "secret"}},
      {"expandable text, not expanded", {{"Proxy", RegExpandSz, Text("%HOST%")}},
       with([](auto& s) { s.proxy = "%HOST%"; })},
      {"text ends at its first zero", {{"UserName", RegSz, {'a', 'b', 0, 'c', 0}}},
       with([](auto& s) { s.userName = "ab"; })},
      {"text without data", {{"Proxy", RegSz, {}}}, with([](auto& s) { s.proxy = ""; })},
      {"empty Password", {{"Password", RegSz, Text("")}}, TSettingsState{}},
      {"wrong types skipped",
       {{"Port", RegSz, Text("80")},
        {"Use_Proxy", RegSz, Text("1")},
        {"Proxy", RegDword, Dword(1)},
        {"UserName", RegBinary, {'x'}},
        {"Password", RegDword, Dword(0)},
        {"Proxy_Authorize", RegDword, {1, 0}}},
       TSettingsState{}},
  };
  for (const Case& c : cases) {
    // Each case needs an empty key and default settings, or values from the case before would show
    // through. The framework also calls SetUp and TearDown around the whole test, so both must
    // bear being repeated.
    SetUp();
    Store(c.stored);
    LoadSettings();
    EXPECT_EQ(TSettingsState::Current(), c.expected) << c.what;
    TearDown();
  }
}

TEST_F(SettingsStoreTest, LoadLeavesSettingsThatAreNotStored) {
  Store({{"Port", RegDword, Dword(1)}});
  Use_Proxy = true;
  Proxy = "kept";
  Password = "kept too";
  LoadSettings();
  EXPECT_EQ(TSettingsState::Current(), (TSettingsState{true, "kept", 1, false, "", "kept too"}));
}

TEST_F(SettingsStoreTest, SaveWritesExactlySixValuesWithTheirTypesAndSizes) {
  // The stored 2 loads as true and must be saved back as 1, not as the number found.
  Store({{"Use_Proxy", RegDword, Dword(2)}});
  LoadSettings();
  Proxy = "cache.example";
  Port = 3128;
  UserName = "bob";
  Password = "pw";
  SaveSettings();
  EXPECT_EQ(StoredNames(),
            (std::vector<std::string>{"Password", "Port", "Proxy", "Proxy_Authorize", "Use_Proxy", "UserName"}));
  EXPECT_EQ(Stored("Use_Proxy").type, RegDword);
  EXPECT_EQ(Stored("Use_Proxy").data, Dword(1));
  EXPECT_EQ(Stored("Proxy").type, RegSz);
  EXPECT_EQ(Stored("Proxy").data, Text("cache.example"));
  EXPECT_EQ(Stored("Port").data, Dword(3128));
  EXPECT_EQ(Stored("Proxy_Authorize").data, Dword(0));
  EXPECT_EQ(Stored("UserName").data, Text("bob"));
  TStored password = Stored("Password");
  EXPECT_EQ(password.type, RegSz);
  // 23 characters and the closing zero, though the password has only two: the stored length does
  // not reveal the password's. The loop below relies on this size.
  ASSERT_EQ(password.data.size(), 24u);
  EXPECT_EQ(password.data.back(), 0);
  for (std::size_t i = 0; i < 23; ++i) {
    EXPECT_GE(password.data[i], '0');
    EXPECT_LE(password.data[i], 'o');
  }
}

TEST_F(SettingsStoreTest, PasswordsRoundTripThroughTheStore) {
  // Passwords are cut to 16 characters, so the 20-character one comes back as "twenty-character".
  // The last case holds bytes above 127, a control character, and the quote, backslash, semicolon
  // and equals sign that have a meaning in .reg text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"sixteen-chars-16", "sixteen-chars-16"},
      {"twenty-characters-20", "twenty-character"},
      {"\xE4\xF6\xFC\x01 ;=\"\\", "\xE4\xF6\xFC\x01 ;=\"\\"},
  };
  for (const auto& [saved, loaded] : cases) {
    Password = saved;
    SaveSettings();
    // A load that left the variable alone would otherwise pass.
    Password = "other";
    LoadSettings();
    EXPECT_EQ(Password, loaded) << saved;
  }
}

TEST_F(SettingsStoreTest, TwoSavesOfOnePasswordDifferAndBothLoad) {
  Password = "same";
  SaveSettings();
  TStored first = Stored("Password");
  // The padding is drawn from the clock's millisecond: the second save comes
  // at a later one.
  const auto millisecond = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // Read after the first save, so any later millisecond is also later than the one that save used.
  const auto savedAt = millisecond();
  ASSERT_TRUE(TestWait::WaitUntil([&] { return millisecond() > savedAt; }));
  SaveSettings();
  TStored second = Stored("Password");
  EXPECT_NE(first.data, second.data);
  // The second save replaced the first value, so each is put back in turn before loading.
  for (const TStored& stored : {first, second}) {
    Store({stored});
    Password.clear();
    LoadSettings();
    EXPECT_EQ(Password, "same");
  }
}

TEST_F(SettingsStoreTest, FailingWriteLeavesTheOtherValuesWritten) {
  if (!RegistryIsFile) GTEST_SKIP() << "a failing write is made by the host registry's knob";
  SetEnv("TARVO_REGISTRY_FAIL_WRITE", "Port");
  Port = 1;
  UserName = "after the failure";
  SaveSettings();
  // Only Port is missing: the failed write neither stops the save nor undoes the rest.
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Password", "Proxy", "Proxy_Authorize", "Use_Proxy", "UserName"}));
  EXPECT_EQ(Stored("UserName").data, Text("after the failure"));
}

// A machine key that the user may read but not write, as HKEY_LOCAL_MACHINE
// is without elevation: it is read; the save goes to the user's copy under
// the same path, which every later load reads instead, and the machine's
// key stays as it was.
TEST_F(SettingsStoreTest, KeyThatCannotBeWrittenIsReadAndTheSaveGoesToTheUser) {
  Store({{"Port", RegDword, Dword(1)}, {"Proxy", RegSz, Text("machine")}});
  // Comes after Store, which needs to write to the key.
  DenyFullAccess(TRoot::LocalMachine, SettingsKeyPath);
  // False although the machine's key holds two values; it turns true once the save has made the
  // user's copy.
  EXPECT_FALSE(SettingsKeyExists());
  LoadSettings();
  EXPECT_EQ(Port, 1);
  EXPECT_EQ(Proxy, "machine");

  Port = 2;
  Proxy = "user";
  Password = "secret";
  SaveSettings();
  EXPECT_TRUE(SettingsKeyExists());
  EXPECT_EQ(Stored("Port", TRoot::CurrentUser).data, Dword(2));
  EXPECT_EQ(Stored("Proxy", TRoot::CurrentUser).data, Text("user"));
  EXPECT_EQ(Stored("Password", TRoot::CurrentUser).data.size(), 24u);

  // The variables still hold what was just saved, so without a reset the checks below would pass
  // even if nothing were read.
  ResetSettings();
  LoadSettings();
  EXPECT_EQ(Port, 2);
  EXPECT_EQ(Proxy, "user");
  EXPECT_EQ(Password, "secret");

  // Once there, the user's copy is where saves go, even with the machine's
  // key writable again.
  AllowFullAccess(TRoot::LocalMachine, SettingsKeyPath);
  Port = 3;
  SaveSettings();
  EXPECT_EQ(Stored("Port", TRoot::CurrentUser).data, Dword(3));
  // The machine's key still has its two original values, with no Password or other name added by
  // either save.
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Port", "Proxy"}));
  EXPECT_EQ(Stored("Port").data, Dword(1));
}

}  // namespace
