// The service's threads on Windows, on what Windows XP has: a critical
// section for a mutex; for a condition variable, a queue of the threads
// that wait, each on an event of its own that a notification sets (XP has
// no condition variables); threads of the C runtime (_beginthreadex), so
// that the runtime's per-thread state is set up and freed with them.
#include "platform/base/Threads.h"

#include <windows.h>
#include <process.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

namespace Threads {
namespace {

// A thread in a condition variable's queue. It lives on the waiting
// thread's stack; once a notification has taken it out of the queue, only
// the waiting thread touches it again.
struct TWaiter {
  HANDLE Event = nullptr;
  TWaiter* Previous = nullptr;
  TWaiter* Next = nullptr;
  bool Notified = false;
};

struct TCondition {
  CRITICAL_SECTION Guard;  // held only to change the queue
  TWaiter* First = nullptr;
  TWaiter* Last = nullptr;
};

static_assert(sizeof(CRITICAL_SECTION) <= 48 && alignof(CRITICAL_SECTION) <= 8, "TMutex has too little room");
static_assert(sizeof(TCondition) <= 64 && alignof(TCondition) <= 8, "TConditionVariable has too little room");

template <typename T>
T& Held(unsigned char* storage) {
  return *std::launder(reinterpret_cast<T*>(storage));
}

void Unlink(TCondition& condition, TWaiter& waiter) {
  (waiter.Previous ? waiter.Previous->Next : condition.First) = waiter.Next;
  (waiter.Next ? waiter.Next->Previous : condition.Last) = waiter.Previous;
  waiter.Previous = waiter.Next = nullptr;
}

// The first waiter, out of the queue and woken; under the guard, so that
// it cannot close its event before it is set.
bool NotifyFirst(TCondition& condition) {
  TWaiter* waiter = condition.First;
  if (!waiter) return false;
  Unlink(condition, *waiter);
  waiter->Notified = true;
  SetEvent(waiter->Event);
  return true;
}

// Waits at most milliseconds (INFINITE: without a bound); true when a
// notification woke it.
bool WaitOnce(TCondition& condition, std::unique_lock<TMutex>& lock, DWORD milliseconds) {
  TWaiter waiter;
  waiter.Event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!waiter.Event) {
    // No event to be woken by (the system is out of handles): a short
    // sleep, which a waiter with a predicate takes as a wake-up to look.
    lock.unlock();
    Sleep(milliseconds < 10 ? milliseconds : 10);
    lock.lock();
    return false;
  }
  // In the queue before the caller's lock goes, so that a notification
  // sent after the caller has looked at its state cannot be missed.
  EnterCriticalSection(&condition.Guard);
  waiter.Previous = condition.Last;
  (condition.Last ? condition.Last->Next : condition.First) = &waiter;
  condition.Last = &waiter;
  LeaveCriticalSection(&condition.Guard);

  lock.unlock();
  WaitForSingleObject(waiter.Event, milliseconds);
  lock.lock();

  EnterCriticalSection(&condition.Guard);
  const bool notified = waiter.Notified;
  if (!notified) Unlink(condition, waiter);  // the time ran out first
  LeaveCriticalSection(&condition.Guard);
  CloseHandle(waiter.Event);
  return notified;
}

unsigned __stdcall RunBody(void* argument) {
  auto* body = static_cast<std::function<void()>*>(argument);
  // A thread's entry: nothing may leave it, and what would is a fault
  // that ends the program, as it does for a std::thread.
  try {
    (*body)();
  } catch (...) {
    std::terminate();
  }
  delete body;
  return 0;
}

}  // namespace

TMutex::TMutex() { InitializeCriticalSection(new (m_storage) CRITICAL_SECTION); }
TMutex::~TMutex() { DeleteCriticalSection(&Held<CRITICAL_SECTION>(m_storage)); }
void TMutex::lock() noexcept { EnterCriticalSection(&Held<CRITICAL_SECTION>(m_storage)); }
void TMutex::unlock() noexcept { LeaveCriticalSection(&Held<CRITICAL_SECTION>(m_storage)); }
bool TMutex::try_lock() noexcept { return TryEnterCriticalSection(&Held<CRITICAL_SECTION>(m_storage)) != 0; }

TConditionVariable::TConditionVariable() { InitializeCriticalSection(&(new (m_storage) TCondition)->Guard); }

TConditionVariable::~TConditionVariable() {
  TCondition& condition = Held<TCondition>(m_storage);
  DeleteCriticalSection(&condition.Guard);
  condition.~TCondition();
}

void TConditionVariable::notify_one() noexcept {
  TCondition& condition = Held<TCondition>(m_storage);
  EnterCriticalSection(&condition.Guard);
  NotifyFirst(condition);
  LeaveCriticalSection(&condition.Guard);
}

void TConditionVariable::notify_all() noexcept {
  TCondition& condition = Held<TCondition>(m_storage);
  EnterCriticalSection(&condition.Guard);
  while (NotifyFirst(condition)) {
  }
  LeaveCriticalSection(&condition.Guard);
}

void TConditionVariable::wait(std::unique_lock<TMutex>& lock) {
  WaitOnce(Held<TCondition>(m_storage), lock, INFINITE);
}

bool TConditionVariable::WaitFor(std::unique_lock<TMutex>& lock, std::chrono::milliseconds timeout) {
  // Below INFINITE (0xFFFFFFFF): a longer wait ends early, as a wait may.
  const long long milliseconds = timeout.count() < 0 ? 0 : timeout.count();
  return WaitOnce(Held<TCondition>(m_storage), lock,
                  milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds));
}

bool TConditionVariable::WaitUntil(std::unique_lock<TMutex>& lock, std::chrono::system_clock::time_point time) {
  // A wait's timeout counts the tick count, which neither follows the
  // clock when it is set nor (from Windows 8 on) runs while the machine
  // sleeps: a long wait goes in slices, each one looking at the clock
  // again, so that it ends at most a slice late.
  using namespace std::chrono;
  constexpr milliseconds Slice = seconds(1);
  for (;;) {
    const milliseconds left = ceil<milliseconds>(time - system_clock::now());
    if (left <= milliseconds::zero()) return false;
    if (WaitFor(lock, std::min(left, Slice))) return true;
  }
}

TThread::TThread(std::function<void()> body) {
  auto* owned = new std::function<void()>(std::move(body));
  const uintptr_t handle = _beginthreadex(nullptr, 0, RunBody, owned, 0, nullptr);
  if (handle == 0) {
    const int error = errno;
    delete owned;
    throw std::system_error(error, std::generic_category(), "cannot start a thread");
  }
  m_handle = reinterpret_cast<void*>(handle);
}

void TThread::join() {
  WaitForSingleObject(static_cast<HANDLE>(m_handle), INFINITE);
  CloseHandle(static_cast<HANDLE>(m_handle));
  m_handle = nullptr;
}

void SleepFor(std::chrono::milliseconds duration) {
  for (long long left = duration.count(); left > 0;) {
    const DWORD now = left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
    Sleep(now);
    left -= now;
  }
}

}  // namespace Threads
