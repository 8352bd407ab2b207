// The thread seam over Win32 threads and events, so that the library needs
// no thread support from the C++ runtime.
#ifndef _WIN32
#error "ThreadWin32.cpp is the win32 backend; the host build uses ThreadHost.cpp"
#endif

#include <windows.h>

#include <system_error>

#include "platform/vcl/Thread.h"

namespace {

// Runs plain functions on Win32 threads, either joined through an object or detached with this
// module held loaded, and offers an event to signal between threads. The creator allocates a start
// block that the new thread copies and frees; the creator frees it only when CreateThread fails.
struct TStart {
  void (*Body)(void*);
  void* Argument;
};

DWORD WINAPI RunJoined(LPVOID start) {
  TStart copy = *static_cast<TStart*>(start);
  delete static_cast<TStart*>(start);
  copy.Body(copy.Argument);
  return 0;
}

// The thread's module reference is released by the system after the last
// instruction of this module has run.
struct TDetachedStart {
  TStart Start;
  HMODULE Module;
};

DWORD WINAPI RunDetached(LPVOID start) {
  TDetachedStart copy = *static_cast<TDetachedStart*>(start);
  delete static_cast<TDetachedStart*>(start);
  copy.Start.Body(copy.Start.Argument);
  // Does not return, so the function needs no return value here.
  FreeLibraryAndExitThread(copy.Module, 0);
}

HMODULE ThisModule() {
  HMODULE module = nullptr;
  // Counts a reference; FreeLibrary or FreeLibraryAndExitThread gives it back.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&ThisModule), &module))
    return nullptr;
  return module;
}

}  // namespace

TThread::~TThread() { WaitFor(); }

void TThread::Run(void* self) { static_cast<TThread*>(self)->Execute(); }

void TThread::Start() {
  // Stays set after WaitFor, so an object runs its body at most once; a failed creation leaves it
  // clear and Start can be tried again.
  if (m_started) return;
  auto* start = new TStart{&TThread::Run, this};
  HANDLE thread = CreateThread(nullptr, 0, RunJoined, start, 0, nullptr);
  if (!thread) {
    // Read first, because later calls may overwrite the thread's last error.
    DWORD error = GetLastError();
    delete start;
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateThread");
  }
  m_thread = thread;
  m_started = true;
}

void TThread::WaitFor() {
  // Null before a start and after a finished wait, which makes a repeated call harmless.
  if (!m_thread) return;
  WaitForSingleObject(static_cast<HANDLE>(m_thread), INFINITE);
  CloseHandle(static_cast<HANDLE>(m_thread));
  m_thread = nullptr;
}

bool StartDetachedThread(void (*body)(void*), void* argument) {
  // The reference is taken before the thread exists, so the module cannot be unloaded before its
  // first instruction.
  HMODULE module = ThisModule();
  if (!module) return false;
  auto* start = new TDetachedStart{{body, argument}, module};
  HANDLE thread = CreateThread(nullptr, 0, RunDetached, start, 0, nullptr);
  if (!thread) {
    delete start;
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

// Manual reset, initially unset: once Set, the event releases later waits too.
TSignal::TSignal() : m_impl(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  if (!m_impl) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEvent");
}
TSignal::~TSignal() { CloseHandle(static_cast<HANDLE>(m_impl)); }

void TSignal::Set() { SetEvent(static_cast<HANDLE>(m_impl)); }

bool TSignal::Wait(unsigned timeoutMs) {
  return WaitForSingleObject(static_cast<HANDLE>(m_impl), timeoutMs) == WAIT_OBJECT_0;
}

void SleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }
