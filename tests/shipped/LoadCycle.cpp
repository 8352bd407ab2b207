// Loads and unloads a conduit library the way a HotSync Manager does, in
// one process, and checks that nothing stays behind.
//
//   load_cycle names DLL COUNT      COUNT loads, each calling GetConduitName
//   load_cycle syncs DLL HANDHELD COUNT
//                                   COUNT HotSyncs, each loading HANDHELD,
//                                   the library and calling OpenConduit
//                                   (whose refresh must succeed)
//       Both: the free TLS slots, open handles and threads are as many
//       after the cycles as after the first one, which brings in what stays
//       for good (system libraries, the network layer).
//   load_cycle fresh DLL HANDHELD PORT
//                                   a HotSync through a proxy on PORT (where
//                                   nothing listens) set in the registry,
//                                   the settings removed, and one more: the
//                                   second one knows nothing of the first
//   load_cycle unload DLL HANDHELD  one HotSync, the library released as
//                                   soon as it returns while its lookup
//                                   thread ends; the process must live on
//                                   until that thread has ended
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "hotsync/SyncHostExports.h"
#include "platform/vcl/RegistryApi.h"
#include "shipped/LoadCycle.h"
#include "support/WaitUntil.h"

namespace {

using TGetConduitName = int32_t(TARVO_CDECL*)(char*, uint16_t);
using TProgress = void(TARVO_CDECL*)(const char*);
using TOpenConduit = int32_t(TARVO_CDECL*)(TProgress, void*);

int Fail(const std::string& message) {
  std::fprintf(stderr, "FAIL: %s\n", message.c_str());
  return 1;
}

void TARVO_CDECL Progress(const char*) {}

template <typename TFunction>
TFunction Entry(void* library, const char* name) {
  return reinterpret_cast<TFunction>(LoadCycle::Find(library, name));
}

int LoadNameUnload(const std::string& dll, int i) {
  std::string error;
  void* library = LoadCycle::Load(dll, error);
  if (!library) return Fail("load " + std::to_string(i + 1) + " failed: " + error);
  auto getName = Entry<TGetConduitName>(library, "GetConduitName");
  char name[64] = {};
  if (!getName || getName(name, sizeof name) != 0 || std::strcmp(name, "TarvoPalmConduit") != 0)
    return Fail("GetConduitName failed on load " + std::to_string(i + 1));
  if (!LoadCycle::Free(library)) return Fail("unload " + std::to_string(i + 1) + " failed");
  return 0;
}

// One HotSync: the handheld, the library, OpenConduit, the library gone
// again. result is what OpenConduit returned.
int HotSync(const std::string& dll, const char* handheld, int i, int32_t& result) {
  char message[1024] = {};
  if (SyncHostLoadHandheld(handheld, message, sizeof message) != SyncHostLoaded) return Fail(message);
  std::string error;
  void* library = LoadCycle::Load(dll, error);
  if (!library) return Fail("load " + std::to_string(i + 1) + " failed: " + error);
  auto open = Entry<TOpenConduit>(library, "OpenConduit");
  if (!open) return Fail("the library exports no OpenConduit");
  uint8_t properties[256] = {};
  result = open(&Progress, properties);
  if (!LoadCycle::Free(library)) return Fail("unload " + std::to_string(i + 1) + " failed");
  return 0;
}

int SuccessfulHotSync(const std::string& dll, const char* handheld, int i) {
  int32_t result = 0;
  if (HotSync(dll, handheld, i, result)) return 1;
  if (result != 0) return Fail("HotSync " + std::to_string(i + 1) + ": OpenConduit returned " + std::to_string(result));
  return 0;
}

// Runs cycle COUNT times after a first one and compares what the process
// holds before and after.
template <typename TCycle>
int CheckNothingStays(const char* what, int count, TCycle cycle) {
  if (cycle(-1)) return 1;
  const LoadCycle::TCounts before = LoadCycle::Count();
  for (int i = 0; i < count; ++i) {
    if (cycle(i)) return 1;
  }
  const LoadCycle::TCounts after = LoadCycle::Count();
  std::printf("%d %s: %s %d before, %d after; %s %d before, %d after; threads %d before, %d after\n", count, what,
              LoadCycle::TlsSlotsName, before.FreeTlsSlots, after.FreeTlsSlots, LoadCycle::HandlesName,
              before.OpenHandles, after.OpenHandles, before.Threads, after.Threads);
  int failed = 0;
  if (after.FreeTlsSlots != before.FreeTlsSlots) failed = Fail(std::string(LoadCycle::TlsSlotsName) + " changed");
  if (after.OpenHandles != before.OpenHandles) failed = Fail(std::string(LoadCycle::HandlesName) + " changed");
  if (after.Threads != before.Threads) failed = Fail("threads changed");
  return failed;
}

const char* const SettingsKey = "\\Software\\Quenlis\\TarvoPalm";

bool SetProxySetting(uint16_t port) {
  RegistryApi::THandle key = nullptr;
  if (RegistryApi::OpenKey(RegistryApi::TRoot::LocalMachine, SettingsKey, true, &key) != 0) return false;
  const uint8_t on[4] = {1, 0, 0, 0};
  const uint8_t portBytes[4] = {static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8), 0, 0};
  const char host[] = "127.0.0.1";
  const bool written =
      RegistryApi::SetValue(key, "Use_Proxy", RegistryApi::RegDword, on, 4) == 0 &&
      RegistryApi::SetValue(key, "Proxy", RegistryApi::RegSz, reinterpret_cast<const uint8_t*>(host), sizeof host) == 0 &&
      RegistryApi::SetValue(key, "Port", RegistryApi::RegDword, portBytes, 4) == 0;
  RegistryApi::CloseKey(key);
  return written;
}

void RemoveSettings() {
  for (RegistryApi::TRoot root : {RegistryApi::TRoot::LocalMachine, RegistryApi::TRoot::CurrentUser}) {
    RegistryApi::THandle key = nullptr;
    if (RegistryApi::OpenKey(root, "\\Software\\Quenlis", false, &key) != 0) continue;
    RegistryApi::DeleteKeyTree(key, "TarvoPalm");
    RegistryApi::CloseKey(key);
  }
}

int CheckFreshStart(const std::string& dll, const char* handheld, int port) {
  RemoveSettings();
  if (!SetProxySetting(static_cast<uint16_t>(port))) return Fail("the proxy setting could not be written");
  int32_t result = 0;
  if (HotSync(dll, handheld, 0, result)) return 1;
  std::printf("through the proxy: OpenConduit returned %d\n", result);
  std::printf("the library after its last unload: %s\n", LoadCycle::IsLoaded(dll) ? "kept" : "gone");
  RemoveSettings();
  if (HotSync(dll, handheld, 1, result)) return 1;
  std::printf("with the settings removed: OpenConduit returned %d\n", result);
  RemoveSettings();
  return 0;
}

int CheckUnloadAfterSync(const std::string& dll, const char* handheld) {
  LoadCycle::ReportFaults();
  const int threads = LoadCycle::Count().Threads;
  int32_t result = 0;
  if (HotSync(dll, handheld, 0, result)) return 1;
  std::printf("OpenConduit returned %d; library released\n", result);
  std::fflush(stdout);
  // A thread still running in unloaded code would bring the process down
  // while it ends.
  if (!TestWait::WaitUntil([&] { return LoadCycle::Count().Threads <= threads; }))
    return Fail("the library's threads still run a minute after its last unload");
  std::printf("its threads ended, process alive\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // What counts here is the conduit alone: the HotSync Manager's own
  // libraries stay loaded while it runs.
  std::string error;
  if (!LoadCycle::HoldHostLibraries(error)) return Fail(error);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "names" && argc == 4) {
    const std::string dll = argv[2];
    return CheckNothingStays("loads", std::atoi(argv[3]), [&](int i) { return LoadNameUnload(dll, i); });
  }
  if (mode == "syncs" && argc == 5) {
    const std::string dll = argv[2];
    const char* handheld = argv[3];
    return CheckNothingStays("HotSyncs", std::atoi(argv[4]), [&](int i) { return SuccessfulHotSync(dll, handheld, i); });
  }
  if (mode == "fresh" && argc == 5) return CheckFreshStart(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "unload" && argc == 4) return CheckUnloadAfterSync(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: load_cycle names DLL COUNT | load_cycle syncs DLL HANDHELD COUNT |\n"
               "       load_cycle fresh DLL HANDHELD PORT | load_cycle unload DLL HANDHELD\n");
  return 64;
}
