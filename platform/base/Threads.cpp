// What the two backends of the service's threads share: a thread's
// handle changes hands, and a thread nobody joined ends the program.
#include "platform/base/Threads.h"

#include <exception>

namespace Threads {

TThread::~TThread() {
  if (joinable()) std::terminate();
}

TThread::TThread(TThread&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }

TThread& TThread::operator=(TThread&& other) noexcept {
  if (joinable()) std::terminate();
  m_handle = other.m_handle;
  other.m_handle = nullptr;
  return *this;
}

}  // namespace Threads
