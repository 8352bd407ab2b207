// Threads, locks and waits for code that runs on both systems (the rate
// service): a mutex, a condition variable, a thread that is joined, and a
// sleep.
//
// The Linux backend (host/ThreadsHost.cpp) is the standard library's
// types. The Windows backend (win32/ThreadsWin32.cpp) is built on what
// Windows XP offers (critical sections, events, threads of the C
// runtime), since the compilers the Windows files are built with have no
// std::thread or std::mutex, and XP has no condition variables.
//
// The members are named as the standard names them (lock, unlock, wait,
// notify_one, join...), so that std::lock_guard and std::unique_lock work
// with them and the code that uses them reads as it would with the
// standard's types.
#ifndef TARVOPALM_THREADS_H
#define TARVOPALM_THREADS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

namespace Threads {

// A mutex that is not recursive.
class TMutex {
 public:
  TMutex();
  ~TMutex();
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void lock() noexcept;
  void unlock() noexcept;
  bool try_lock() noexcept;

 private:
  friend class TConditionVariable;
  // Room for the backend's own object (std::mutex, or a CRITICAL_SECTION),
  // so that a lock costs no allocation.
  alignas(8) unsigned char m_storage[48];
};

// Waits release the lock while they wait and hold it again when they
// return. A wait may end without a notification, as the standard's may:
// the forms with a predicate look again.
class TConditionVariable {
 public:
  TConditionVariable();
  ~TConditionVariable();
  TConditionVariable(const TConditionVariable&) = delete;
  TConditionVariable& operator=(const TConditionVariable&) = delete;

  void notify_one() noexcept;
  void notify_all() noexcept;

  void wait(std::unique_lock<TMutex>& lock);
  // False when the time ran out before a notification.
  bool WaitFor(std::unique_lock<TMutex>& lock, std::chrono::milliseconds timeout);
  // The same until a time of the system's clock, which may be set while it
  // waits: a wait ends when that clock reaches the time, not after as long
  // as the time was away when it began.
  bool WaitUntil(std::unique_lock<TMutex>& lock, std::chrono::system_clock::time_point time);

  template <typename TPredicate>
  void wait(std::unique_lock<TMutex>& lock, TPredicate ready) {
    while (!ready()) wait(lock);
  }
  // ready() once it holds, or its value when the time has run out.
  template <typename TRep, typename TPeriod, typename TPredicate>
  bool wait_for(std::unique_lock<TMutex>& lock, const std::chrono::duration<TRep, TPeriod>& timeout,
                TPredicate ready) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + ceil<milliseconds>(timeout);
    while (!ready()) {
      const auto left = ceil<milliseconds>(deadline - steady_clock::now());
      if (left <= milliseconds::zero()) return ready();
      WaitFor(lock, left);
    }
    return true;
  }

 private:
  // Room for the backend's own object (std::condition_variable, or a
  // CRITICAL_SECTION and the queue of the waiting threads).
  alignas(8) unsigned char m_storage[64];
};

// A thread that runs body once; whoever owns it joins it before it goes
// (as with std::thread, a thread still joinable when destroyed ends the
// program). An exception that escapes body ends the program too.
class TThread {
 public:
  TThread() noexcept = default;
  // Raises std::system_error when no thread can be started.
  explicit TThread(std::function<void()> body);
  ~TThread();
  TThread(TThread&& other) noexcept;
  TThread& operator=(TThread&& other) noexcept;

  bool joinable() const noexcept { return m_handle != nullptr; }
  void join();

 private:
  void* m_handle = nullptr;  // the backend's, while joinable
};

// The calling thread sleeps for at least this long.
void SleepFor(std::chrono::milliseconds duration);

}  // namespace Threads

#endif
