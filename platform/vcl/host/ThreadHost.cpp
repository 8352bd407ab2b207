// The thread seam over the C++ standard library.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/vcl/Thread.h"

// Runs a TThread's Execute on a std::thread, and adds detached threads, a signal and a sleep.
// Start launches the thread through Run; WaitFor joins and frees it, and the destructor calls it,
// so destruction blocks until the thread ends.
TThread::~TThread() { WaitFor(); }

void TThread::Run(void* self) { static_cast<TThread*>(self)->Execute(); }

void TThread::Start() {
  if (m_started) return;
  m_thread = new std::thread(&TThread::Run, this);
  // Set only once the thread exists and not cleared by WaitFor: a later Start does nothing.
  m_started = true;
}

void TThread::WaitFor() {
  auto* thread = static_cast<std::thread*>(m_thread);
  // Null before Start and after a join, so repeated calls return at once.
  if (!thread) return;
  thread->join();
  delete thread;
  m_thread = nullptr;
}

bool StartDetachedThread(void (*body)(void*), void* argument) {
  // The host build's code is not unloaded while the process runs.
  try {
    std::thread(body, argument).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

namespace {
struct TSignalState {
  std::mutex Lock;
  std::condition_variable Changed;
  bool IsSet = false;
};
}  // namespace

TSignal::TSignal() : m_impl(new TSignalState) {}
TSignal::~TSignal() { delete static_cast<TSignalState*>(m_impl); }

void TSignal::Set() {
  auto* state = static_cast<TSignalState*>(m_impl);
  std::lock_guard<std::mutex> hold(state->Lock);
  state->IsSet = true;
  state->Changed.notify_all();
}

bool TSignal::Wait(unsigned timeoutMs) {
  auto* state = static_cast<TSignalState*>(m_impl);
  std::unique_lock<std::mutex> hold(state->Lock);
  // IsSet is tested before sleeping, so an earlier Set is not missed; a timeout of 0 just polls
  // it.
  return state->Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [state] { return state->IsSet; });
}

void SleepMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
