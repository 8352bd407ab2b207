/*
 * Implements the load-cycle operations on the Windows loader and measures what the process has in
 * use. TLS slots are counted by allocating until none is left and then freeing them, handles and
 * threads by filtering system-wide lists by process id. The counts are taken one after another, so
 * they are not a single instant's picture.
 */
#ifndef _WIN32
#error "the win32 backend of the load cycle builds for Windows only"
#endif

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "shipped/LoadCycle.h"

namespace LoadCycle {

const char* const TlsSlotsName = "free TLS slots";
const char* const HandlesName = "open handles";

void* Load(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  // GetLastError is read at once, before another API call can replace the code.
  if (!module) error = "error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* Find(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool Free(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }

bool IsLoaded(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  // The lookup is by base name: "C:\out\a.dll" is sought as "a.dll", and a path without a slash is
  // used whole. GetModuleHandleA adds no reference, so nothing has to be released here.
  return GetModuleHandleA(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str()) != nullptr;
}

namespace {

int FreeTlsSlots() {
  std::vector<DWORD> taken;
  for (;;) {
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) break;
    taken.push_back(slot);
  }
  for (DWORD slot : taken) TlsFree(slot);
  return static_cast<int>(taken.size());
}

// The system's handle table lists every handle with its process;
// GetProcessHandleCount is not answered everywhere (Wine answers 0).
struct TSystemHandleEntry {
  ULONG ProcessId;
  UCHAR ObjectType;
  UCHAR Flags;
  USHORT Handle;
  PVOID Object;
  ACCESS_MASK Access;
};
struct TSystemHandles {
  ULONG Count;
  // Declared with one element, but the system writes Count entries in a row from here on, inside
  // the caller's buffer.
  TSystemHandleEntry Entries[1];
};
using TQuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG SystemHandleInformation = 16;

int OpenHandles() {
  auto query = reinterpret_cast<TQuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  std::vector<unsigned char> buffer(1 << 16);
  // The table's size is not known beforehand, so a failed query is repeated with a larger buffer,
  // twelve times at most.
  for (int tries = 0; query && tries < 12; ++tries) {
    ULONG needed = 0;
    if (query(SystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) == 0) {
      const auto* handles = reinterpret_cast<const TSystemHandles*>(buffer.data());
      int count = 0;
      for (ULONG i = 0; i < handles->Count; ++i)
        if (handles->Entries[i].ProcessId == GetCurrentProcessId()) ++count;
      return count;
    }
    // The buffer at least doubles. From 65536 bytes, a need of 100000 gives 131072, while a need
    // of 200000 gives 204096; the extra 4096 leaves room for handles opened before the next try.
    buffer.resize(needed > buffer.size() * 2 ? needed + 4096 : buffer.size() * 2);
  }
  // Reached when the query function is not found or every try failed.
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

int Threads() {
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  // Thread32First fails unless dwSize is set first.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

LONG WINAPI ExitOnFault(EXCEPTION_POINTERS* fault) {
  std::fprintf(stderr, "FAIL: fault 0x%08lX at %p\n", fault->ExceptionRecord->ExceptionCode,
               fault->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  // ExitProcess does not return, so the filter needs no result; the message is flushed before it.
  ExitProcess(3);
}

}  // namespace

TCounts Count() {
  TCounts counts;
  counts.FreeTlsSlots = FreeTlsSlots();
  counts.OpenHandles = OpenHandles();
  counts.Threads = Threads();
  return counts;
}

bool HoldHostLibraries(std::string& error) {
  // The handle is not kept or freed here, so this reference outlasts the call and the library is
  // not unloaded with the last of the others.
  if (LoadLibraryA("hslog20.dll")) return true;
  error = "cannot load hslog20.dll: error " + std::to_string(GetLastError());
  return false;
}

void ReportFaults() { SetUnhandledExceptionFilter(&ExitOnFault); }

}  // namespace LoadCycle
