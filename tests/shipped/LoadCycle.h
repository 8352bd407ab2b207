// What the load cycle test needs of the system: loading a library as a
// HotSync Manager does, and counting what the process holds.
#ifndef TARVOPALM_TESTS_LOADCYCLE_H
#define TARVOPALM_TESTS_LOADCYCLE_H

#include <string>

namespace LoadCycle {

// A loaded library, or null with the system's reason in error.
void* Load(const std::string& path, std::string& error);
void* Find(void* library, const char* name);
bool Free(void* library);
// Whether the library at path is still in the process.
bool IsLoaded(const std::string& path);

// What a library can leave behind in a process, by the system's names.
struct TCounts {
  int FreeTlsSlots = 0;  // thread-local storage slots (keys) still to be had
  int OpenHandles = 0;   // handles (file descriptors)
  int Threads = 0;
};
TCounts Count();
extern const char* const TlsSlotsName;
extern const char* const HandlesName;

// Loads the libraries a HotSync Manager holds for as long as it runs
// besides the Sync Manager (on Windows its log library, hslog20.dll), so
// that each load of the conduit loads only the conduit; false with the
// reason in error when one cannot be loaded.
bool HoldHostLibraries(std::string& error);

// A fault on any thread ends the process at once with status 3 and a line
// on standard error, instead of waiting in a crash handler.
void ReportFaults();

}  // namespace LoadCycle

#endif
