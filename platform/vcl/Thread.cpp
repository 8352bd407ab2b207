/*
 * Runs Execute on a thread at most once: m_started stays set after the join, so Start cannot
 * repeat it.
 */
#include "platform/vcl/Thread.h"

#include <chrono>

TThread::~TThread() { WaitFor(); }

void TThread::Start() {
  if (m_started) return;
  m_started = true;
  m_thread = std::thread([this] { Execute(); });
}

void TThread::WaitFor() {
  if (m_thread.joinable()) m_thread.join();
}

void SleepMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
