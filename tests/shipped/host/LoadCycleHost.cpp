/*
 * Implements the load-cycle operations on the dl functions and measures what the process has in
 * use. Free thread keys are found by using them all up for a moment, descriptors and threads by
 * listing /proc/self. The counts cover the whole process, so other threads at work while Count
 * runs can shift them.
 */
#ifdef _WIN32
#error "the host backend of the load cycle builds for POSIX systems only"
#endif

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "shipped/LoadCycle.h"

namespace LoadCycle {

const char* const TlsSlotsName = "free thread keys";
const char* const HandlesName = "open file descriptors";

void* Load(const std::string& path, std::string& error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror describes the latest failure, so it is read before any other dl call.
  if (!library) error = dlerror();
  return library;
}

void* Find(void* library, const char* name) { return dlsym(library, name); }

bool Free(void* library) { return dlclose(library) == 0; }

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD yields a handle only for a library already loaded, but that handle is a new
  // reference. Unless it is closed again, a later Free would not unload the library.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

namespace {

int FreeThreadKeys() {
  std::vector<pthread_key_t> taken;
  for (;;) {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) break;
    taken.push_back(key);
  }
  for (pthread_key_t key : taken) pthread_key_delete(key);
  return static_cast<int>(taken.size());
}

// The entries of a /proc/self folder, less the one that lists them when
// it is a descriptor folder.
int Entries(const char* folder, bool descriptors) {
  DIR* dir = opendir(folder);
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  // The descriptor opendir holds appears in its own listing: 5 entries read mean 4 open otherwise.
  // The task folder gains no such entry.
  return descriptors ? count - 1 : count;
}

void ExitOnFault(int) {
  static const char message[] = "FAIL: fault signal\n";
  (void)!write(2, message, sizeof message - 1);
  // Only write and _exit are used because both may be called in a signal handler, unlike stdio or
  // exit.
  _exit(3);
}

}  // namespace

TCounts Count() {
  TCounts counts;
  counts.FreeTlsSlots = FreeThreadKeys();
  counts.OpenHandles = Entries("/proc/self/fd", true);
  counts.Threads = Entries("/proc/self/task", false);
  return counts;
}

// The log functions are the program's own here.
bool HoldHostLibraries(std::string&) { return true; }

void ReportFaults() {
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::signal(signal, &ExitOnFault);
}

}  // namespace LoadCycle
