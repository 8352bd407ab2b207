// The keep-alive thread: while the exchange waits on the network or on the
// user at the print dialog, it keeps the HotSync connection serviced.
#ifndef TARVOPALM_YIELDTHREAD_H
#define TARVOPALM_YIELDTHREAD_H

#include <atomic>

#include "platform/vcl/Thread.h"

class Yield : public TThread {
public:
  std::atomic<bool> StopRequested{false};

protected:
  void Execute() override;
};

Yield* StartKeepAlive();
void StopKeepAlive(Yield* thread);

// One keep-alive window: the thread runs from construction until the end
// of the scope, however the scope is left.
class TKeepAliveWindow {
public:
  TKeepAliveWindow() : m_thread(StartKeepAlive()) {}
  ~TKeepAliveWindow() { StopKeepAlive(m_thread); }
  TKeepAliveWindow(const TKeepAliveWindow&) = delete;
  TKeepAliveWindow& operator=(const TKeepAliveWindow&) = delete;

private:
  Yield* m_thread;
};

#endif
