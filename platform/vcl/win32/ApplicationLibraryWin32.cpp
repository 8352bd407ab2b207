#ifndef _WIN32
#error "the win32 backend builds for Windows only"
#endif

// The piece of Application.h that a library's code calls, apart from the
// program's path functions beside it in ApplicationWin32.cpp. The linker
// keeps every function of an object it takes into the shipped DLL (their
// exception tables hold them), so a library that pins itself through an
// object that also holds those functions would carry them and the wide
// strings of the C++ runtime that they use: some 37 KB of the conduit.

#include <windows.h>

#include "platform/vcl/Application.h"

// The static C++ runtime inside the library takes a thread-local storage
// slot and semaphores when it is first used after a load, and frees none of
// them when the library is unloaded: a HotSync Manager that loads and
// unloads the conduit at every HotSync would run out of slots after about a
// thousand. Pinned, the library is set up once per process.
void KeepThisLibraryLoaded() noexcept {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&KeepThisLibraryLoaded), &module);
}
