// Loads and unloads a conduit DLL the way a HotSync Manager does, in one
// process, and checks that nothing stays behind.
//
//   load_cycle tls DLL COUNT      loads, calls GetConduitName and unloads
//                                 COUNT times; the free TLS slots must be
//                                 as many afterwards as before
//   load_cycle unload DLL HANDHELD  one HotSync through OpenConduit, the
//                                 library unloaded as soon as it returns;
//                                 the process must live on and the library
//                                 must be gone once its threads have ended
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hotsync/SyncHostExports.h"

namespace {

using TGetConduitName = int32_t(__cdecl*)(char*, uint16_t);
using TProgress = void(__cdecl*)(const char*);
using TOpenConduit = int32_t(__cdecl*)(TProgress, void*);

int Fail(const std::string& message) {
  std::fprintf(stderr, "FAIL: %s\n", message.c_str());
  return 1;
}

// The TLS slots this process can still allocate.
int FreeTlsSlots() {
  std::vector<DWORD> taken;
  for (;;) {
    DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) break;
    taken.push_back(slot);
  }
  for (DWORD slot : taken) TlsFree(slot);
  return static_cast<int>(taken.size());
}

int LoadCallUnload(const char* dll, int i) {
  HMODULE module = LoadLibraryA(dll);
  if (!module) return Fail("load " + std::to_string(i + 1) + " failed: error " + std::to_string(GetLastError()));
  auto getName = reinterpret_cast<TGetConduitName>(reinterpret_cast<void*>(GetProcAddress(module, "GetConduitName")));
  char name[64] = {};
  if (!getName || getName(name, sizeof name) != 0 || std::strcmp(name, "TarvoPalmConduit") != 0)
    return Fail("GetConduitName failed on load " + std::to_string(i + 1));
  if (!FreeLibrary(module)) return Fail("unload " + std::to_string(i + 1) + " failed");
  return 0;
}

int CheckTlsSlots(const char* dll, int count) {
  // The first load brings in system DLLs that stay (and may keep a slot of
  // their own); what counts is what each further load leaves behind.
  if (LoadCallUnload(dll, -1)) return 1;
  const int before = FreeTlsSlots();
  for (int i = 0; i < count; ++i) {
    if (LoadCallUnload(dll, i)) return 1;
  }
  const int after = FreeTlsSlots();
  std::printf("%d loads: %d free TLS slots before, %d after\n", count, before, after);
  if (after != before) return Fail("the loads left " + std::to_string(before - after) + " TLS slots taken");
  return 0;
}

void __cdecl Progress(const char*) {}

// A fault on any thread ends the process at once with its own status,
// instead of waiting in the system's crash handler.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* fault) {
  std::fprintf(stderr, "FAIL: fault 0x%08lX at %p\n", fault->ExceptionRecord->ExceptionCode,
               fault->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  ExitProcess(3);
}

int CheckUnloadAfterSync(const char* dll, const char* handheld) {
  SetUnhandledExceptionFilter(&ReportFault);
  char message[1024] = {};
  if (SyncHostLoadHandheld(handheld, message, sizeof message) != SyncHostLoaded) return Fail(message);
  HMODULE module = LoadLibraryA(dll);
  if (!module) return Fail("cannot load the conduit: error " + std::to_string(GetLastError()));
  auto open = reinterpret_cast<TOpenConduit>(reinterpret_cast<void*>(GetProcAddress(module, "OpenConduit")));
  if (!open) return Fail("no OpenConduit");
  uint8_t properties[256] = {};
  const int32_t result = open(&Progress, properties);
  FreeLibrary(module);
  std::printf("OpenConduit returned %d; library released\n", result);
  std::fflush(stdout);

  // A thread still running in unloaded code would bring the process down
  // here; once the library's threads have ended, its last reference is gone.
  const char* base = std::strrchr(dll, '\\');
  base = base ? base + 1 : dll;
  for (int waited = 0; GetModuleHandleA(base); waited += 100) {
    if (waited >= 10000) return Fail("the library is still loaded 10 s after its last FreeLibrary");
    Sleep(100);
  }
  std::printf("library unloaded, process alive\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The HotSync Manager holds its log library for as long as it runs, as it
  // holds sync20.dll; without that, each load of the conduit would load and
  // unload the log library too, and what counts here is the conduit alone.
  if (!LoadLibraryA("hslog20.dll")) return Fail("cannot load hslog20.dll: error " + std::to_string(GetLastError()));
  if (argc == 4 && std::strcmp(argv[1], "tls") == 0) return CheckTlsSlots(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "unload") == 0) return CheckUnloadAfterSync(argv[2], argv[3]);
  std::fprintf(stderr, "usage: load_cycle tls DLL COUNT | load_cycle unload DLL HANDHELD\n");
  return 2;
}
