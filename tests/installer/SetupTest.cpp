// Runs of the installer against starting registries kept in the registry
// file, each checked by the whole file afterwards (so keys that the run must
// not touch are checked too), the message boxes shown and the exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "installer/Setup.h"

namespace {

// Runs RunSetup against a registry file named by an environment variable, with the message box's
// answer set the same way and its text captured from stdout. The constants and small builders put
// registry texts together from sections, so that a case's text before and after differs just in
// the slots the run should change. SetupRun goes through a table of such cases with one program
// path, while SetupPaths keeps the registry the same and varies the paths. Each fixture sets its
// variables before the run and clears them afterwards, because they would otherwise reach later
// tests in the same process.
const std::string Caption = "TarvoPalm Conduit installer";
const std::string Blanks(49, ' ');

// Compared with the printed text character by character, so spelling, double blanks and line ends
// all count.
const std::string InstalledText = "     TarvoPalm Conduit for currency updates\r\n"
                                  "sucessfully installed.\r\n" +
                                  Blanks + "\r\n" +
                                  "  Please, restart the HotSync manager\r\n"
                                  "and  check  your internet settings in\r\n"
                                  "conduit configaration window.\r\n"
                                  "\r\n";
const std::string UnregisterText = "  TarvoPalm Conduit is allready registered.\r\n"
                                   "Would you like to unregister it?\r\n" +
                                   Blanks + "\r\n" + "\r\n\r\n";

// What the host message box prints: the caption on its own line, then the
// text as it stands.
std::string Box(const std::string& text) { return Caption + "\n" + text; }

const std::string Installed = Box(InstalledText);
const std::string Question = Box(UnregisterText);
const std::string NoFreeSlot = Box(
    "  TarvoPalm Conduit could not be installed:\r\n"
    "all 256 conduit slots of the HotSync\r\n"
    "manager are taken by other conduits.\r\n"
    "\r\n"
    "  Please, remove a conduit you no longer use\r\n"
    "and run the installer again.\r\n");
// Names the value whose write is made to fail, so it belongs with the cases that set failWrite to
// "Priority".
const std::string PriorityNotWritten = Box(
    "  TarvoPalm Conduit could not be installed:\r\n"
    "the registry refused its registration.\r\n"
    "Failed to set data for 'Priority'.\r\n"
    "\r\n"
    "Nothing has been registered.\r\n");

const std::string NoHotSync = Box(
    "  TarvoPalm Conduit could not be installed:\r\n"
    "the HotSync manager was not found for this\r\n"
    "Windows user.\r\n"
    "\r\n"
    "  Please, install Palm Desktop with the HotSync\r\n"
    "manager (or start the HotSync manager once as\r\n"
    "this user) and run the installer again.\r\n");
// The installer's folder stands as /opt/inst/ in the cases.
const std::string NoConduitFile = Box(
    "  TarvoPalm Conduit could not be installed:\r\n"
    "TarvoPalmConduit.dll is not in the folder\r\n"
    "/opt/inst/\r\n"
    "\r\n"
    "  Setup.exe and TarvoPalmConduit.dll must be in\r\n"
    "the same folder. If you opened the zip file,\r\n"
    "please, unzip all of it to a folder first and\r\n"
    "run Setup.exe from there.\r\n");

// The reason is passed without its full stop, which is added here.
std::string Unreadable(const std::string& reason) {
  return Box("  TarvoPalm Conduit installer could not read\r\n"
             "the conduit slots of the HotSync manager.\r\n" +
             reason +
             ".\r\n"
             "\r\n"
             "Nothing has been changed.\r\n");
}

// Sections of the registry file as the backend writes them.
std::string Key(const std::string& path, const std::string& values = "") {
  // Starts with the blank line that parts two sections, so sections can be joined by simple
  // addition; values must therefore end in a line break of its own.
  return "\n[" + path + "]\n" + values;
}
std::string Named(const std::string& name) { return "\"Name\"=\"" + name + "\"\n"; }

const std::string HotSync = "HKEY_CURRENT_USER\\Software\\U.S. Robotics\\Pilot Desktop";
// The number is written without leading zeros: slot 0 is "Application0", so "Application00" can
// serve as a key that is not a slot.
std::string Slot(int slot, const std::string& values = "") {
  return Key(HotSync + "\\Application" + std::to_string(slot), values);
}

// Keys that no run may change: the conduit's settings, and the HotSync
// Manager's own values beside the slots.
const std::string Settings = Key("HKEY_LOCAL_MACHINE\\Software") + Key("HKEY_LOCAL_MACHINE\\Software\\Quenlis") +
                             Key("HKEY_LOCAL_MACHINE\\Software\\Quenlis\\TarvoPalm", "\"Proxy\"=\"proxy.example\"\n");
// Parent keys have sections of their own, and the local machine's keys stand before the current
// user's, since the file is compared as text after a write.
const std::string HotSyncKey = Key("HKEY_CURRENT_USER\\Software") +
                               Key("HKEY_CURRENT_USER\\Software\\U.S. Robotics") +
                               Key(HotSync, "\"Version\"=dword:00000003\n");
std::string Registry(const std::string& slots) { return "REGEDIT4\n" + Settings + HotSyncKey + slots; }

// The values stand in the order of their names and numbers as eight lower-case hex digits, as
// expected in the file. The folder is a placeholder that the test body replaces by the real one.
const std::string Registration = "\"Conduit\"=\"/opt/inst/TarvoPalmConduit.dll\"\n"
                                 "\"Creator\"=dword:4b58766e\n"
                                 "\"File0\"=\"TarvoPalmDB.pdb\"\n"
                                 "\"Name\"=\"TarvoPalm\"\n"
                                 "\"Priority\"=dword:00000002\n"
                                 "\"Remote0\"=\"TarvoPalmDB\"\n";

// Fills slots 0 to 255 with another conduit's name, which leaves no free one.
std::string AllSlotsTaken() {
  std::string slots;
  for (int slot = 0; slot < 256; ++slot) slots += Slot(slot, Named("Other"));
  return slots;
}

// Cases are filled in by position, so one that changes a late field has to spell out those before
// it: conduitFile = false needs status, answer and failWrite first.
struct TCase {
  // Also names the case's registry file and folder, so two cases must not share a title.
  const char* title;
  std::string before;  // empty: no registry file at all
  std::string after;   // empty: still no registry file
  std::string shown;
  int status = SetupDone;
  const char* answer = "no";
  // The name of the registry value whose write shall fail; null lets all writes through.
  const char* failWrite = nullptr;
  bool conduitFile = true;  // TarvoPalmConduit.dll beside the installer
};

// Leaves slot 2 as the lowest free one. The new key is expected after slot 3 in the file, since it
// is added at the end and not sorted in by number.
const std::string Taken013 = Slot(0, Named("Other")) + Slot(1, Named("Other")) + Slot(3, Named("Other"));
const std::string Taken0to6 = Slot(0, Named("A")) + Slot(1, Named("B")) + Slot(2, Named("C")) +
                              Slot(3, Named("D")) + Slot(4, Named("E")) + Slot(5, Named("F")) +
                              Slot(6, Named("G"));
// Has keys two levels below the slot, so unregistering must remove the whole tree and not just the
// slot's own values.
const std::string Ours7 = Slot(7, Named("TarvoPalm") + "\"Priority\"=dword:00000002\n") +
                          Key(HotSync + "\\Application7\\Sub") + Key(HotSync + "\\Application7\\Sub\\Deeper", Named("x"));

// The pairs also fix the order of the installer's decisions. An existing registration is looked
// for before the conduit file is, so a missing file still allows unregistering. With the conduit's
// name in slots 2 and 5, "yes" removes slot 2 and leaves slot 5. A HotSync key without subkeys
// counts as not found, but one holding just "Core" and "Application00" gets slot 0. Answering "no"
// to the question is still SetupDone.
const TCase Cases[] = {
    // Without the HotSync Manager's slots nothing can be registered; the
    // user is told so.
    {"NoRegistryAtAll", "", "", NoHotSync, SetupNotRegistered},
    {"NoHotSyncKey", "REGEDIT4\n" + Settings, "REGEDIT4\n" + Settings, NoHotSync, SetupNotRegistered},
    {"HotSyncKeyWithoutSlots", Registry(""), Registry(""), NoHotSync, SetupNotRegistered},
    // Only a conduit that is there is registered; one that is gone can
    // still be unregistered.
    {"MissingConduitFileIsNotRegistered", Registry(Taken013), Registry(Taken013), NoConduitFile, SetupNotRegistered,
     "no", nullptr, false},
    {"MissingConduitFileIsUnregistered", Registry(Taken0to6 + Ours7), Registry(Taken0to6), Question, SetupDone, "yes",
     nullptr, false},
    {"RegistersInTheLowestFreeSlot", Registry(Taken013), Registry(Taken013 + Slot(2, Registration)), Installed},
    {"OtherSubkeysAreNotSlots", Registry(Key(HotSync + "\\Core") + Key(HotSync + "\\Application00", Named("x"))),
     Registry(Key(HotSync + "\\Core") + Key(HotSync + "\\Application00", Named("x")) + Slot(0, Registration)),
     Installed},
    {"SlotWithoutNameIsTaken", Registry(Slot(0, "\"Priority\"=dword:00000001\n")),
     Registry(Slot(0, "\"Priority\"=dword:00000001\n") + Slot(1, Registration)), Installed},
    {"SlotThatCannotBeOpenedIsTaken", Registry(Slot(0, ";access=denied\n" + Named("TarvoPalm"))),
     Registry(Slot(0, ";access=denied\n" + Named("TarvoPalm")) + Slot(1, Registration)), Installed},
    {"SlotWhoseNameIsANumberIsTaken", Registry(Slot(0, "\"Name\"=dword:00000001\n")),
     Registry(Slot(0, "\"Name\"=dword:00000001\n") + Slot(1, Registration)), Installed},
    {"NameInOtherLetterCaseIsNotThisConduit", Registry(Slot(0, Named("tarvopalm"))),
     Registry(Slot(0, Named("tarvopalm")) + Slot(1, Registration)), Installed},
    {"RegistrationAbove255IsNotSeen", Registry(Slot(300, Named("TarvoPalm")) + Slot(0, Named("Other"))),
     Registry(Slot(300, Named("TarvoPalm")) + Slot(0, Named("Other")) + Slot(1, Registration)), Installed},
    {"RegisteredConduitRemovedOnYes", Registry(Taken0to6 + Ours7 + Slot(8, Named("H"))),
     Registry(Taken0to6 + Slot(8, Named("H"))), Question, SetupDone, "yes"},
    {"RegisteredConduitKeptOnNo", Registry(Taken0to6 + Ours7 + Slot(8, Named("H"))),
     Registry(Taken0to6 + Ours7 + Slot(8, Named("H"))), Question, SetupDone, "no"},
    {"FirstRegistrationDecides", Registry(Slot(2, Named("TarvoPalm")) + Slot(5, Named("TarvoPalm"))),
     Registry(Slot(5, Named("TarvoPalm"))), Question, SetupDone, "yes"},
    {"AllSlotsTakenWritesNothing", Registry(AllSlotsTaken()), Registry(AllSlotsTaken()), NoFreeSlot,
     SetupNotRegistered},
    {"FailedWriteLeavesNoPartialRegistration", Registry(Slot(0, Named("Other"))), Registry(Slot(0, Named("Other"))),
     PriorityNotWritten, SetupNotRegistered, "no", "Priority"},
    // Key names compare without regard to case: another program's
    // "application0" takes slot 0, and a failed registration removes only
    // the key it made.
    {"SlotNamedInOtherLetterCaseIsTaken", Registry(Key(HotSync + "\\application0", Named("Other"))),
     Registry(Key(HotSync + "\\application0", Named("Other")) + Slot(1, Registration)), Installed},
    {"FailedWriteKeepsAKeyNamedInOtherLetterCase", Registry(Key(HotSync + "\\APPLICATION0", Named("Other"))),
     Registry(Key(HotSync + "\\APPLICATION0", Named("Other"))), PriorityNotWritten, SetupNotRegistered, "no",
     "Priority"},
    // A registry that cannot be read is said, and nothing is written.
    {"DamagedRegistryIsSaid", Registry(Slot(0, Named("Other"))) + "\"Broken\"\n",
     Registry(Slot(0, Named("Other"))) + "\"Broken\"\n", Unreadable("The registry is damaged"), SetupNotRegistered},
    {"HotSyncKeyThatCannotBeOpenedIsSaid", "REGEDIT4\n" + Key(HotSync, ";access=denied\n") + Slot(0, Named("Other")),
     "REGEDIT4\n" + Key(HotSync, ";access=denied\n") + Slot(0, Named("Other")),
     Unreadable("Access to it was denied"), SetupNotRegistered},
};

// GoogleTest finds this by the argument's type and prints the title where it would otherwise dump
// the whole struct.
void PrintTo(const TCase& c, std::ostream* out) { *out << c.title; }

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again without end. The searched text must not be empty, as an empty one is
// found at every position.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class SetupRun : public testing::TestWithParam<TCase> {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TARVO_TEST_TMP");
    ASSERT_NE(tmp, nullptr);
    m_file = std::filesystem::path(tmp) / (std::string(GetParam().title) + ".reg");
    std::filesystem::create_directories(m_file.parent_path());
    // A file left by an earlier run would break the cases that start with no registry at all.
    std::filesystem::remove(m_file);
    setenv("TARVO_REGISTRY", m_file.c_str(), 1);
    // The installer's folder, with the conduit beside it when the case
    // has it.
    m_folder = std::filesystem::path(tmp) / (std::string(GetParam().title) + ".inst");
    // Clears a conduit left by an earlier run, which would make the cases with conduitFile = false
    // find one.
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
    // The content is just two letters, as the cases depend on the file being there; the temporary
    // stream closes it at the end of the statement.
    if (GetParam().conduitFile) std::ofstream(m_folder / "TarvoPalmConduit.dll") << "MZ";
  }
  void TearDown() override {
    unsetenv("TARVO_REGISTRY");
    unsetenv("TARVO_MESSAGE_BOX");
    // Set by few cases, but cleared after each, so that a failing write does not carry over to the
    // next.
    unsetenv("TARVO_REGISTRY_FAIL_WRITE");
  }

  // Reads the bytes without changing line ends. A missing file gives an empty text too, which is
  // why its absence is checked with exists instead.
  std::string ReadFile() const {
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Ends in a slash as the placeholder "/opt/inst/" does, so the two can be exchanged as they
  // stand.
  std::string Folder() const { return m_folder.string() + "/"; }

  std::filesystem::path m_file;
  std::filesystem::path m_folder;
};

TEST_P(SetupRun, LeavesTheRegistryAndShowsWhatItShould) {
  const TCase& c = GetParam();
  // Written without replacing the placeholder folder, which works because no case has a folder
  // path in its starting text.
  if (!c.before.empty()) std::ofstream(m_file, std::ios::binary) << c.before;
  setenv("TARVO_MESSAGE_BOX", c.answer, 1);
  if (c.failWrite) setenv("TARVO_REGISTRY_FAIL_WRITE", c.failWrite, 1);

  testing::internal::CaptureStdout();
  const int status = RunSetup(Folder() + "Setup");
  const std::string shown = testing::internal::GetCapturedStdout();

  EXPECT_EQ(status, c.status);
  // The whole output is compared, so a second message box or a missing one fails the case as well
  // as a wrong text.
  EXPECT_EQ(shown, ReplaceAll(c.shown, "/opt/inst/", Folder()));
  if (c.after.empty()) {
    EXPECT_FALSE(std::filesystem::exists(m_file));
  } else {
    EXPECT_EQ(ReadFile(), ReplaceAll(c.after, "/opt/inst/", Folder()));
  }
}

// The titles become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Registries, SetupRun, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.title); });

// Guards the expected texts themselves against an edit. The question, for one, has lines of 45 and
// 34 characters with their line ends, then 49 blanks and three line ends: 45 + 34 + 49 + 6 = 134.
TEST(SetupTexts, AreTheSpecifiedLengths) {
  EXPECT_EQ(InstalledText.size(), 231u);
  EXPECT_EQ(UnregisterText.size(), 134u);
}

}  // namespace

namespace {

// The forms of the program's path: the conduit is registered beside the
// first one the HotSync Manager can load it from (at most 259 characters);
// with none, the user is told and nothing is written.
class SetupPaths : public testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TARVO_TEST_TMP");
    ASSERT_NE(tmp, nullptr);
    // The running test's name goes into the file name, so the tests of this fixture do not share a
    // registry file.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    m_file = std::filesystem::path(tmp) / (std::string("SetupPaths.") + info->name() + ".reg");
    std::filesystem::create_directories(m_file.parent_path());
    std::filesystem::remove(m_file);
    setenv("TARVO_REGISTRY", m_file.c_str(), 1);
    setenv("TARVO_MESSAGE_BOX", "ok", 1);
    // Slot 0 is taken by another conduit, so the HotSync Manager counts as present and slot 1 is
    // free. The conduit file is left to each test, since its folder is what varies.
    std::ofstream(m_file, std::ios::binary) << Registry(Slot(0, Named("Other")));
    m_tmp = tmp;
  }
  void TearDown() override {
    unsetenv("TARVO_REGISTRY");
    unsetenv("TARVO_MESSAGE_BOX");
  }
  // A folder of the test's own whose path has length characters, with the
  // conduit in it; empty when the test's folder is too long for it.
  std::string FolderOfLength(std::size_t length, char letter) {
    const std::string base = m_tmp + "/";
    // There must be room for one letter and the closing slash, and a single folder name may have
    // at most 255 characters. The first test also keeps the subtraction in the second from
    // wrapping below zero. With "/tmp" as the base folder, a length of 239 gives 239 - 5 - 1 = 233
    // letters.
    if (length < base.size() + 2 || length - base.size() - 1 > 255) return std::string();
    const std::string folder = base + std::string(length - base.size() - 1, letter) + "/";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "TarvoPalmConduit.dll") << "MZ";
    return folder;
  }
  std::string Run(const std::vector<std::string>& forms, int expectedStatus) {
    testing::internal::CaptureStdout();
    // An EXPECT and not an ASSERT, which could not return from a function with a result; the
    // registry is thus read and returned even after a wrong status.
    EXPECT_EQ(RunSetup(forms), expectedStatus);
    // The shown text does not matter here, but it has to be fetched to end the capture.
    testing::internal::GetCapturedStdout();
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path m_file;
  std::string m_tmp;
};

// The host's paths: only the forms and their lengths matter here.
TEST_F(SetupPaths, TheFirstLoadableFormIsRegistered) {
  // Tests the limit itself: 259 characters must still be accepted. What counts is the conduit's
  // path, not the shorter one of "Setup" that is passed in.
  const std::string longest = FolderOfLength(239, 'd');  // 239 + 20 = 259 characters
  if (longest.empty()) GTEST_SKIP() << "the test's folder is too long";
  EXPECT_THAT(Run({longest + "Setup"}, SetupDone), ::testing::HasSubstr(longest + "TarvoPalmConduit.dll"));
}

TEST_F(SetupPaths, ATooLongPathGivesWayToItsShortForm) {
  // Too long wherever the test's folder is: the conduit's path would have 1 + 240 + 1 + 20 = 262
  // characters on top of it. The folder is not created.
  const std::string tooLong = m_tmp + "/" + std::string(240, 'd') + "/Setup";
  // The ten characters beyond m_tmp are two slashes and eight letters.
  const std::string shortForm = FolderOfLength(m_tmp.size() + 10, 'D');
  const std::string text = Run({tooLong, shortForm + "SETUP"}, SetupDone);
  EXPECT_THAT(text, ::testing::HasSubstr(shortForm + "TarvoPalmConduit.dll"));
  // Finding the short form is not enough; the long one must not have been written anywhere in the
  // file.
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(std::string(240, 'd'))));
}

TEST_F(SetupPaths, WithoutALoadableFormNothingIsRegistered) {
  const std::string before = Registry(Slot(0, Named("Other")));
  // The name of 300 letters is beyond the limit by itself, so no folder is made for it.
  EXPECT_EQ(Run({"/" + std::string(300, 'd') + "/Setup"}, SetupNotRegistered), before);
  // An empty list of forms is refused in the same way. This second run starts from the file the
  // first one left, which was just shown to be unchanged.
  EXPECT_EQ(Run({}, SetupNotRegistered), before);
}

}  // namespace
