/*
 * Registers the conduit in a free slot key below the HotSync Manager's registry key, or offers to
 * remove the registration it finds there. RunSetupCommand reads the switches, sets how message
 * boxes are answered, and passes on to RunSetup. That lists the slot keys and scans them once, and
 * the outcome leads either to OfferUnregister or to Register, never to both in one run. Problems
 * are told through message boxes, and the exit status goes back through the return values.
 */
#include "installer/Setup.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/base/FileRead.h"
#include "platform/base/Text.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Registry.h"

namespace {

const char Caption[] = "TarvoPalm Conduit installer";
// The leading backslash makes the path start at the root key, whatever key is open.
// WriteFailedText relies on it too, when it puts HKEY_CURRENT_USER directly in front.
const std::string HotSyncKey = "\\Software\\U.S. Robotics\\Pilot Desktop";
const char ConduitName[] = "TarvoPalm";
// NoFreeSlotText states this number in words, so a change here needs one there.
constexpr int SlotCount = 256;

// The creator code of the handheld application, first character in the
// most significant byte.
constexpr int32_t CreatorCode = int32_t{'K'} << 24 | int32_t{'X'} << 16 | int32_t{'v'} << 8 | int32_t{'n'};

// The two texts every user of the installer has seen stand exactly as they
// always have, spelling and spacing included.
const std::string BlankLine(49, ' ');

// Built when the program starts, from BlankLine; strings of one source file are initialised in
// order of definition, so BlankLine has to stay above.
const std::string InstalledText = "     TarvoPalm Conduit for currency updates\r\n"
                                  "sucessfully installed.\r\n" +
                                  BlankLine +
                                  "\r\n"
                                  "  Please, restart the HotSync manager\r\n"
                                  "and  check  your internet settings in\r\n"
                                  "conduit configaration window.\r\n"
                                  "\r\n";

const std::string UnregisterText = "  TarvoPalm Conduit is allready registered.\r\n"
                                   "Would you like to unregister it?\r\n" +
                                   BlankLine + "\r\n\r\n\r\n";

const std::string NoFreeSlotText =
    "  TarvoPalm Conduit could not be installed:\r\n"
    "all 256 conduit slots of the HotSync\r\n"
    "manager are taken by other conduits.\r\n"
    "\r\n"
    "  Please, remove a conduit you no longer use\r\n"
    "and run the installer again.\r\n";

// removed says whether the half-written key is gone again; if not, the user gets the full key path
// to delete by hand.
std::string WriteFailedText(const std::string& reason, const std::string& slotKey, bool removed) {
  return "  TarvoPalm Conduit could not be installed:\r\n"
         "the registry refused its registration.\r\n" +
         reason + ".\r\n"
         "\r\n" +
         (removed ? "Nothing has been registered.\r\n"
                  : "What was written could not be removed again:\r\n"
                    "please, delete the key HKEY_CURRENT_USER" + slotKey + ".\r\n");
}

// The texts carry no full stop, because UnreadableText adds it.
std::string RegistryErrorText(long code) {
  switch (code) {
    case RegistryApi::ErrorBadDb: return "The registry is damaged";
    case RegistryApi::ErrorRegistryIo: return "The registry could not be read";
    case RegistryApi::ErrorAccessDenied: return "Access to it was denied";
    default: return "Registry error " + std::to_string(code);
  }
}

std::string UnreadableText(long code) {
  return "  TarvoPalm Conduit installer could not read\r\n"
         "the conduit slots of the HotSync manager.\r\n" +
         RegistryErrorText(code) + ".\r\n"
         "\r\n"
         "Nothing has been changed.\r\n";
}

// The HotSync Manager keeps its conduit slots per Windows user: another
// user's installation leaves this user without them.
const std::string NoHotSyncText =
    "  TarvoPalm Conduit could not be installed:\r\n"
    "the HotSync manager was not found for this\r\n"
    "Windows user.\r\n"
    "\r\n"
    "  Please, install Palm Desktop with the HotSync\r\n"
    "manager (or start the HotSync manager once as\r\n"
    "this user) and run the installer again.\r\n";

std::string NoConduitFileText(const std::string& folder) {
  return "  TarvoPalm Conduit could not be installed:\r\n"
         "TarvoPalmConduit.dll is not in the folder\r\n" +
         folder +
         "\r\n"
         "\r\n"
         "  Setup.exe and TarvoPalmConduit.dll must be in\r\n"
         "the same folder. If you opened the zip file,\r\n"
         "please, unzip all of it to a folder first and\r\n"
         "run Setup.exe from there.\r\n";
}

const std::string UnusablePathText =
    "  TarvoPalm Conduit could not be installed:\r\n"
    "the HotSync manager cannot load it from\r\n"
    "this folder: its path is too long, or has\r\n"
    "letters that Windows cannot pass on to it.\r\n"
    "\r\n"
    "  Please, move the folder to a shorter path\r\n"
    "and run the installer again.\r\n";

// The HotSync Manager loads the conduit through the ANSI functions, which
// take paths of at most 259 characters.
constexpr std::size_t LongestLoadablePath = 259;
const std::string ConduitFileName = "TarvoPalmConduit.dll";

// Takes the first form that fits, which is why the order of programPaths matters. The file name
// has 20 characters, so a directory may have up to 239 with its closing separator; an empty result
// means that no form fits.
std::string ConduitPathBeside(const std::vector<std::string>& programPaths) {
  for (const std::string& programPath : programPaths) {
    const std::string directory = ExtractFilePath(programPath);
    if (directory.size() + ConduitFileName.size() <= LongestLoadablePath)
      return directory + ConduitFileName;
  }
  return std::string();
}

// Slots run from 0 to 255 without padding: "Application0", "Application12", "Application255".
std::string SlotName(int slot) { return "Application" + std::to_string(slot); }
std::string SlotPath(int slot) { return HotSyncKey + "\\" + SlotName(slot); }

// The registry compares key names without regard to letter case, so a
// slot is taken by a key of its name in any case.
bool SameKeyName(const std::string& a, const std::string& b) {
  return Text::EqualNoCase(a, b);
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& listed) { return SameKeyName(listed, name); });
}

// Opens the key without creating it, so a scan leaves the registry unchanged. A slot that cannot
// be opened or has no "Name" counts as not ours, yet it stays taken, since its key was listed.
bool HoldsThisConduit(TRegistry& registry, int slot) {
  if (!registry.OpenKey(SlotPath(slot), false)) return false;
  bool holds = false;
  try {
    holds = registry.ValueExists("Name") && registry.ReadString("Name") == ConduitName;
  } catch (const ERegistryException&) {
    // A "Name" that is not text is some other conduit's business.
  }
  registry.CloseKey();
  return holds;
}

// -1 stands for none, as 0 is a valid slot; hence the tests for below 0 and for at least 0.
struct TSlots {
  int found = -1;
  int firstFree = -1;
};

// The scan goes on after the first free slot, because the conduit may be registered further up.
// With Application0 and Application2 listed and ours in 2, firstFree becomes 1, then found becomes
// 2 and the loop ends. Stopping at slot 1 would lead to a second registration.
TSlots ScanSlots(TRegistry& registry, const std::vector<std::string>& names) {
  TSlots slots;
  for (int slot = 0; slot < SlotCount; ++slot) {
    if (!Contains(names, SlotName(slot))) {
      if (slots.firstFree < 0) slots.firstFree = slot;
    } else if (HoldsThisConduit(registry, slot)) {
      slots.found = slot;
      break;
    }
  }
  return slots;
}

void OfferUnregister(TRegistry& registry, int slot) {
  if (ShowMessageBox(Caption, UnregisterText, TMsgIcon::Question, TMsgButtons::YesNo) != TMsgAnswer::Yes) {
    return;
  }
  // The parent is opened first because DeleteKey gets the bare slot name, which is relative to the
  // open key.
  if (registry.OpenKey(HotSyncKey, false)) {
    registry.DeleteKey(SlotName(slot));
    registry.CloseKey();
  }
}

// May raise ERegistryException after some values are written; Register cleans up then.
void WriteRegistration(TRegistry& registry, const std::string& conduitPath) {
  registry.WriteString("Conduit", conduitPath);
  registry.WriteInteger("Creator", CreatorCode);
  registry.WriteString("File0", "TarvoPalmDB.pdb");
  // HoldsThisConduit recognises the registration by this value, so both must use ConduitName;
  // otherwise the next run would take another slot.
  registry.WriteString("Name", ConduitName);
  registry.WriteInteger("Priority", 2);
  registry.WriteString("Remote0", "TarvoPalmDB");
}

// Both checks of the conduit file come before the first registry access, so a refusal there leaves
// no key behind.
int Register(TRegistry& registry, int slot, const std::vector<std::string>& programPaths) {
  const std::string conduitPath = ConduitPathBeside(programPaths);
  if (conduitPath.empty()) {
    ShowMessageBox(Caption, UnusablePathText, TMsgIcon::Error, TMsgButtons::Ok);
    return SetupNotRegistered;
  }
  // The HotSync Manager would find a registration of a file that is not
  // there, and the user a success message.
  if (!FileRead::IsReadableRegularFile(conduitPath)) {
    ShowMessageBox(Caption, NoConduitFileText(ExtractFilePath(conduitPath)), TMsgIcon::Error, TMsgButtons::Ok);
    return SetupNotRegistered;
  }
  // Only a key that this run makes may be deleted after a failure.
  const bool existed = registry.OpenKey(SlotPath(slot), false);
  // Creates the key if it is missing, so whether it existed had to be asked before this call.
  if (!registry.OpenKey(SlotPath(slot), true)) return SetupNotRegistered;
  try {
    WriteRegistration(registry, conduitPath);
  } catch (const ERegistryException& error) {
    // A part of a registration must not stay behind: the HotSync Manager
    // would find a conduit it cannot load.
    registry.CloseKey();
    // For a key that was there before, DeleteKey is not even called and removed stays false.
    const bool removed = !existed && registry.DeleteKey(SlotPath(slot));
    ShowMessageBox(Caption, WriteFailedText(error.what(), SlotPath(slot), removed), TMsgIcon::Error, TMsgButtons::Ok);
    return SetupNotRegistered;
  }
  ShowMessageBox(Caption, InstalledText, TMsgIcon::Information, TMsgButtons::Ok);
  registry.CloseKey();
  return SetupDone;
}

}  // namespace

int RunSetup(const std::string& programPath) { return RunSetup(std::vector<std::string>{programPath}); }

// The order matters: the key must open, its list must be read without error, and only then can a
// name absent from the list be taken for a free slot.
int RunSetup(const std::vector<std::string>& programPaths) {
  // The HotSync key stays open until the run ends: where the registry locks
  // what an open key belongs to, no other program changes the slots
  // between the scan and the registration.
  TRegistry hotSync;
  if (!hotSync.OpenKey(HotSyncKey, false)) {
    // Only a missing key means that HotSync is not installed for this user; other errors are
    // reported with their reason.
    if (hotSync.LastError() == RegistryApi::ErrorFileNotFound) {
      ShowMessageBox(Caption, NoHotSyncText, TMsgIcon::Error, TMsgButtons::Ok);
      return SetupNotRegistered;
    }
    ShowMessageBox(Caption, UnreadableText(hotSync.LastError()), TMsgIcon::Error, TMsgButtons::Ok);
    return SetupNotRegistered;
  }
  const std::vector<std::string> names = hotSync.GetKeyNames();
  // A failed listing could look like an empty or shorter one, and taken slots would then pass for
  // free.
  if (hotSync.LastError() != RegistryApi::ErrorSuccess) {
    ShowMessageBox(Caption, UnreadableText(hotSync.LastError()), TMsgIcon::Error, TMsgButtons::Ok);
    return SetupNotRegistered;
  }
  // A HotSync key without subkeys is treated like a missing installation.
  if (names.empty()) {
    ShowMessageBox(Caption, NoHotSyncText, TMsgIcon::Error, TMsgButtons::Ok);
    return SetupNotRegistered;
  }

  // A second object, because opening and closing slot keys on hotSync would give up the key it has
  // to hold open.
  TRegistry registry;

  const TSlots slots = ScanSlots(registry, names);
  // Looked at before firstFree, which may also be set when the conduit was found.
  if (slots.found >= 0) {
    OfferUnregister(registry, slots.found);
    return SetupDone;
  }
  if (slots.firstFree < 0) {
    ShowMessageBox(Caption, NoFreeSlotText, TMsgIcon::Warning, TMsgButtons::Ok);
    return SetupNotRegistered;
  }
  return Register(registry, slots.firstFree, programPaths);
}

namespace {

const std::string UsageText =
    "  Setup.exe registers the TarvoPalm Conduit with\r\n"
    "the HotSync manager of this Windows user, or, when\r\n"
    "it is registered, offers to unregister it.\r\n"
    "\r\n"
    "  Setup.exe /answer=no  does the same without any\r\n"
    "message box: each message is written to standard\r\n"
    "output, and the question whether to unregister is\r\n"
    "answered No (with /answer=yes: Yes).\r\n";

// The defaults describe a run without arguments. Answer stays No unless "answer=yes" is read, so a
// mistyped value cannot agree to unregister.
struct TArguments {
  bool Unattended = false;
  TMsgAnswer Answer = TMsgAnswer::No;
  bool Usage = false;
  std::string Unknown;  // the first argument that is none of the above
};

// "/Answer=YES" becomes "answer=yes", and "--help" becomes "-help" since one dash is cut off. A
// word without a switch sign leaves name empty and matches no switch, so plain "help" is unknown.
// If the answer is given twice, a later "answer=yes" wins over an earlier "answer=no", but not the
// other way round.
TArguments ReadArguments(const std::vector<std::string>& arguments) {
  TArguments read;
  for (const std::string& argument : arguments) {
    const bool isSwitch = !argument.empty() && (argument[0] == '/' || argument[0] == '-');
    const std::string name = isSwitch ? Text::LowerAscii(argument.substr(1)) : std::string();
    if (name == "?" || name == "h" || name == "help" || name == "-help") {
      read.Usage = true;
    } else if (name.compare(0, 6, "answer") == 0) {
      // Whatever its value, whoever wrote it watches no box.
      read.Unattended = true;
      if (name == "answer=yes") {
        read.Answer = TMsgAnswer::Yes;
      } else if (name != "answer=no" && read.Unknown.empty()) {
        read.Unknown = argument;
      }
    } else if (read.Unknown.empty()) {
      read.Unknown = argument;
    }
  }
  return read;
}

}  // namespace

int RunSetupCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& programPaths) {
  const TArguments read = ReadArguments(arguments);
  // Must come before the first message box, so that even the complaint about an unknown argument
  // waits for nobody.
  if (read.Unattended) AnswerMessageBoxesWith(read.Answer);
  // Tested before the usage switch: "/? /x" reports "/x" and ends with status 64.
  if (!read.Unknown.empty()) {
    ShowMessageBox(Caption, "  Unknown argument: " + read.Unknown + "\r\n\r\n" + UsageText, TMsgIcon::Error,
                   TMsgButtons::Ok);
    return SetupBadArguments;
  }
  if (read.Usage) {
    ShowMessageBox(Caption, UsageText, TMsgIcon::Information, TMsgButtons::Ok);
    return SetupDone;
  }
  return RunSetup(programPaths);
}
