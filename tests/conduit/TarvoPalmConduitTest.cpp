// The information and configuration entry points, called as the HotSync
// Manager calls them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "conduit/ConduitEntry.h"
#include "conduit/Settings.h"
#include "support/DialogAnswer.h"
#include "support/SettingsFixture.h"

namespace {

const char* const FirstStartCaption = "TarvoPalm Conduit 1.01 Options (first start)";
const char* const OptionsCaption = "TarvoPalm 3.02 Conduit Options";
// The filler that marks bytes as not written. Expected output must not end in this value, or
// Written() would cut it off.
constexpr uint8_t Untouched = 0xCC;

using TBytes = std::vector<uint8_t>;

TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// The buffer's bytes up to the last one that was written.
TBytes Written(const uint8_t* buffer, std::size_t size) {
  // Scans from the end, so zeros count as written and a gap in the middle is kept. After a 17-byte
  // name the other 111 bytes of the buffer are still filler and fall away.
  std::size_t end = size;
  while (end > 0 && buffer[end - 1] == Untouched) --end;
  return TBytes(buffer, buffer + end);
}

class EntryPointTest : public SettingsKeyTest {
protected:
  // The base class goes first to prepare the settings key; the filler then lets each test tell
  // written bytes from untouched ones.
  void SetUp() override {
    SettingsKeyTest::SetUp();
    std::memset(buffer, Untouched, sizeof buffer);
  }

  static void CreateSettingsKey() {
    RegistryApi::THandle key = nullptr;
    ASSERT_EQ(RegistryApi::OpenKey(TRoot::LocalMachine, SettingsKeyPath, true, &key), 0);
    RegistryApi::CloseKey(key);
  }

  // The size is passed by the address of this function's own copy. As the tests expect, 4 is the
  // one size accepted for the answer, and 2 gives ConduitInfoBadSize.
  int32_t DefaultAction(uint32_t size) { return GetConduitInfo(eDefaultAction, args, buffer, &size); }

  // Larger than any size the tests pass, which is 100 at most, so a write somewhat past the given
  // size lands in filler and shows up in Written().
  uint8_t buffer[128];
  uint8_t args[16] = {};
};

TEST_F(EntryPointTest, GetConduitInfoAnswersByTypeAndArguments) {
  const TBytes none;
  // 17 bytes, 16 characters and the zero. The zero is appended as a character because a zero
  // inside a literal would end the string there.
  const TBytes wholeName = Bytes(std::string("TarvoPalmConduit") + '\0');
  struct Case {
    const char* what;
    int32_t type;
    bool withArgs, withBuffer, withSize;
    uint32_t size;
    int32_t result;
    TBytes written;
  };
  // A name is cut to size - 1 characters and always closed by a zero: 10 bytes take "TarvoPalm"
  // and the zero, 1 byte takes the zero alone, 0 bytes take nothing. A missing buffer is reported
  // before a missing size, and both before an unknown type, which otherwise answers 0 and writes
  // nothing. The full name is asked for again after the short copies to show that cutting did not
  // change the source.
  const Case cases[] = {
      {"name, 100 bytes", 0, true, true, true, 100, 0, wholeName},
      {"name, 17 bytes", 0, true, true, true, 17, 0, wholeName},
      {"name, 16 bytes", 0, true, true, true, 16, 0, Bytes(std::string("TarvoPalmCondui") + '\0')},
      {"name, 10 bytes", 0, true, true, true, 10, 0, Bytes(std::string("TarvoPalm") + '\0')},
      {"name, 1 byte", 0, true, true, true, 1, 0, TBytes{0}},
      {"name, 0 bytes", 0, true, true, true, 0, 0, none},
      {"name after a short copy", 0, true, true, true, 100, 0, wholeName},
      {"name without argument", 0, false, true, true, 100, ConduitInfoNoArgument, none},
      {"version, 4 bytes", 1, true, true, true, 4, 0, TBytes{0x00, 0x00, 0x00, 0x10}},
      {"version, 8 bytes", 1, true, true, true, 8, ConduitInfoBadSize, none},
      {"version, 2 bytes", 1, false, true, true, 2, ConduitInfoBadSize, none},
      {"type 7", 7, true, true, true, 4, 0, none},
      {"type -1", -1, true, true, true, 100, 0, none},
      {"no buffer, name", 0, true, false, true, 100, ConduitInfoNoBuffer, none},
      {"no buffer, version", 1, true, false, true, 4, ConduitInfoNoBuffer, none},
      {"no buffer, default action", 2, true, false, true, 4, ConduitInfoNoBuffer, none},
      {"no buffer, type 7", 7, true, false, true, 4, ConduitInfoNoBuffer, none},
      {"no buffer and no size", 0, true, false, false, 4, ConduitInfoNoBuffer, none},
      {"no size, name", 0, true, true, false, 100, ConduitInfoNoSize, none},
      {"no size, version", 1, true, true, false, 4, ConduitInfoNoSize, none},
      {"no size, default action", 2, true, true, false, 4, ConduitInfoNoSize, none},
      {"no size, type 7", 7, true, true, false, 4, ConduitInfoNoSize, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The filler is renewed for each case, or bytes of an earlier, longer answer would be taken
    // for this one's.
    std::memset(buffer, Untouched, sizeof buffer);
    uint32_t size = c.size;
    const int32_t result =
        GetConduitInfo(c.type, c.withArgs ? args : nullptr, c.withBuffer ? buffer : nullptr, c.withSize ? &size : nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Written(buffer, sizeof buffer), c.written);
    EXPECT_EQ(size, c.size);  // read, never written
  }
  EXPECT_FALSE(SettingsKeyExists());  // no case got as far as the default action
}

TEST_F(EntryPointTest, GetConduitNameCopiesAsMuchAsFits) {
  // The same cutting rule as above: 12 bytes take 11 characters and the zero. An expected string
  // of one zero byte differs from the empty one, which stands for no write at all. The last row
  // repeats the first, after the short copies.
  const struct {
    uint16_t size;
    std::string written;
  } cases[] = {
      {100, std::string("TarvoPalmConduit") + '\0'}, {17, std::string("TarvoPalmConduit") + '\0'},
      {12, std::string("TarvoPalmCo") + '\0'},      {1, std::string(1, '\0')},
      {0, ""},                                      {100, std::string("TarvoPalmConduit") + '\0'},
  };
  for (const auto& c : cases) {
    std::memset(buffer, Untouched, sizeof buffer);
    EXPECT_EQ(GetConduitName(reinterpret_cast<char*>(buffer), c.size), 0) << c.size;
    EXPECT_EQ(Written(buffer, sizeof buffer), Bytes(c.written)) << c.size;
  }
  // A null buffer is accepted and still answers 0.
  EXPECT_EQ(GetConduitName(nullptr, 100), 0);
  EXPECT_EQ(GetConduitVersion(), 256u);
}

TEST_F(EntryPointTest, DefaultActionWithTheSettingsKeyShowsNoDialog) {
  // A key without values is enough: it is the key's existence that decides whether the dialog is
  // due.
  CreateSettingsKey();
  if (!DialogsCanBeShown()) GTEST_SKIP() << "no display: a dialog shown by mistake could not be seen";
  TDialogAnswer answer(TAnswer::Cancel);
  EXPECT_EQ(DefaultAction(4), 0);
  // Four zero bytes, told from an untouched buffer by the filler. The answer is written even
  // though no dialog was shown.
  EXPECT_EQ(Written(buffer, sizeof buffer), TBytes(4, 0));
  EXPECT_EQ(DefaultAction(2), ConduitInfoBadSize);
  EXPECT_TRUE(answer.Shown().empty());
}

class FirstStartTest : public EntryPointTest {
protected:
  void SetUp() override {
    EntryPointTest::SetUp();
    // A skip in SetUp keeps the test body from running, so the derived tests need no check of
    // their own.
    if (!DialogsCanBeShown()) GTEST_SKIP() << "no display: the options dialog cannot be shown";
  }
};

TEST_F(FirstStartTest, DialogIsDueUntilTheKeyExists) {
  {
    // Each answer lives in its own block, so its list holds only the dialogs of that step. Cancel
    // leaves the key missing, hence the dialog is shown at both calls; Ok creates the key, and
    // after that no call shows it.
    TDialogAnswer answer(TAnswer::Cancel);
    EXPECT_EQ(DefaultAction(4), 0);
    EXPECT_EQ(Written(buffer, sizeof buffer), TBytes(4, 0));
    // The dialog comes before the size is looked at.
    std::memset(buffer, Untouched, sizeof buffer);
    EXPECT_EQ(DefaultAction(2), ConduitInfoBadSize);
    EXPECT_EQ(Written(buffer, sizeof buffer), TBytes());
    const std::vector<TShownDialog> shown = answer.Shown();
    // Ends the test here on a wrong count, before the list is indexed.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Caption, FirstStartCaption);
    EXPECT_EQ(shown[1].Caption, FirstStartCaption);
  }
  EXPECT_FALSE(SettingsKeyExists());
  {
    TDialogAnswer answer(TAnswer::Ok);
    EXPECT_EQ(DefaultAction(4), 0);
    EXPECT_EQ(answer.Shown().size(), 1u);
  }
  EXPECT_TRUE(SettingsKeyExists());
  TDialogAnswer answer(TAnswer::Ok);
  EXPECT_EQ(DefaultAction(4), 0);
  EXPECT_TRUE(answer.Shown().empty());
}

// The library stays loaded once loaded, so the settings in memory are what
// a load sets up, not what an earlier entry point left there.
TEST_F(FirstStartTest, DialogShowsTheSettingsALoadSetsUp) {
  // With the flag left true the proxy host and the "Port:" label would be visible. Their absence
  // shows that the flag was set back before the dialog was filled.
  Use_Proxy = true;
  Proxy = "left.over";
  TDialogAnswer answer(TAnswer::CloseBox);
  EXPECT_EQ(DefaultAction(4), 0);
  const std::vector<TShownDialog> shown = answer.Shown();
  ASSERT_EQ(shown.size(), 1u);
  const std::vector<std::string>& texts = shown[0].Texts;
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Use HTTP Proxy"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "left.over"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Port:"), texts.end());
  EXPECT_FALSE(SettingsKeyExists());
}

TEST_F(FirstStartTest, CfgConduitShowsStoredSettingsAndAnswersZero) {
  // Use_Proxy stays false in the store, so the loaded host can't be seen in the dialog; it is
  // checked through the global Proxy at the end of the loop instead.
  Proxy = "stored.proxy";
  SaveSettings();
  // Takes the host out of memory, so that only a load by CfgConduit can bring it back.
  ResetSettings();
  for (TAnswer press : {TAnswer::Ok, TAnswer::Cancel, TAnswer::CloseBox}) {
    TDialogAnswer answer(press);
    uint32_t size = 0;
    EXPECT_EQ(CfgConduit(0, nullptr, &size), 0);
    const std::vector<TShownDialog> shown = answer.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, OptionsCaption);
    // The proxy host is hidden while "Use HTTP Proxy" is clear.
    const std::vector<std::string>& texts = shown[0].Texts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Use HTTP Proxy"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "stored.proxy"), texts.end());
    EXPECT_EQ(Proxy, "stored.proxy");
  }
}

TEST_F(FirstStartTest, CfgConduitCreatesTheKeySoTheFirstStartIsOver) {
  {
    // Cancel ends the first start here, unlike in the dialog of the default action, where a
    // cancelled dialog leaves the key missing and is shown again.
    TDialogAnswer answer(TAnswer::Cancel);
    EXPECT_EQ(CfgConduit(0, nullptr, nullptr), 0);
  }
  EXPECT_TRUE(SettingsKeyExists());
  TDialogAnswer answer(TAnswer::Cancel);
  EXPECT_EQ(DefaultAction(4), 0);
  EXPECT_TRUE(answer.Shown().empty());
}

}  // namespace
