// The service's threads on Linux: the standard library's types, each kept
// in the room its portable type has for it.
#include "platform/base/Threads.h"

#include <condition_variable>
#include <exception>
#include <new>
#include <thread>

namespace Threads {
namespace {

// The limits are the sizes of m_storage in the header, so a library whose types outgrow them stops
// the build instead of writing past the object.
static_assert(sizeof(std::mutex) <= 48 && alignof(std::mutex) <= 8, "TMutex has too little room");
static_assert(sizeof(std::condition_variable) <= 64 && alignof(std::condition_variable) <= 8,
              "TConditionVariable has too little room");

template <typename T>
T& Held(unsigned char* storage) {
  // The storage is declared as bytes, so launder is needed to reach the object built in it. Valid
  // only between the owner's constructor and destructor.
  return *std::launder(reinterpret_cast<T*>(storage));
}

}  // namespace

// Built in place without the heap; nothing destroys it automatically, hence the explicit
// destructor call below.
TMutex::TMutex() { new (m_storage) std::mutex; }
TMutex::~TMutex() { Held<std::mutex>(m_storage).~mutex(); }
void TMutex::lock() noexcept {
  // std::mutex raises only for a deadlock it detects or a broken system.
  try {
    Held<std::mutex>(m_storage).lock();
  } catch (...) {
    std::terminate();
  }
}
void TMutex::unlock() noexcept { Held<std::mutex>(m_storage).unlock(); }
bool TMutex::try_lock() noexcept { return Held<std::mutex>(m_storage).try_lock(); }

TConditionVariable::TConditionVariable() { new (m_storage) std::condition_variable; }
TConditionVariable::~TConditionVariable() { Held<std::condition_variable>(m_storage).~condition_variable(); }
void TConditionVariable::notify_one() noexcept { Held<std::condition_variable>(m_storage).notify_one(); }
void TConditionVariable::notify_all() noexcept { Held<std::condition_variable>(m_storage).notify_all(); }

void TConditionVariable::wait(std::unique_lock<TMutex>& lock) {
  // The caller must already hold the mutex: adopt_lock takes it over without locking it a second
  // time.
  std::unique_lock<std::mutex> native(Held<std::mutex>(lock.mutex()->m_storage), std::adopt_lock);
  Held<std::condition_variable>(m_storage).wait(native);
  // Without this, native's destructor would unlock the mutex and the caller's lock would later
  // unlock it again.
  native.release();  // the caller's lock holds it again
}

bool TConditionVariable::WaitFor(std::unique_lock<TMutex>& lock, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> native(Held<std::mutex>(lock.mutex()->m_storage), std::adopt_lock);
  const std::cv_status status = Held<std::condition_variable>(m_storage).wait_for(native, timeout);
  native.release();
  // A spurious wake-up also gives true, which is why wait_for tests ready() again.
  return status == std::cv_status::no_timeout;
}

bool TConditionVariable::WaitUntil(std::unique_lock<TMutex>& lock, std::chrono::system_clock::time_point time) {
  // The system clock's wait of the standard library follows the clock.
  std::unique_lock<std::mutex> native(Held<std::mutex>(lock.mutex()->m_storage), std::adopt_lock);
  const std::cv_status status = Held<std::condition_variable>(m_storage).wait_until(native, time);
  native.release();
  return status == std::cv_status::no_timeout;
}

// If std::thread throws, the new expression frees its memory and the exception reaches the caller.
TThread::TThread(std::function<void()> body) : m_handle(new std::thread(std::move(body))) {}

void TThread::join() {
  auto* thread = static_cast<std::thread*>(m_handle);
  thread->join();
  // Only after the join, since destroying a std::thread that is still joinable ends the program.
  delete thread;
  m_handle = nullptr;
}

void SleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace Threads
