#include "conduit/YieldThread.h"

#include <memory>

#include "conduit/SyncDecl.h"

void Yield::Execute() {
  // The stop request is read after the sleep, so every run makes at least
  // one SyncYieldCycles call.
  do {
    SyncYieldCycles(1);
    SleepMilliseconds(1);
  } while (!StopRequested.load());
}

Yield* StartKeepAlive() {
  std::unique_ptr<Yield> thread(new Yield());
  thread->Start();
  return thread.release();
}

void StopKeepAlive(Yield* thread) {
  if (!thread) return;
  thread->StopRequested.store(true);
  thread->WaitFor();
  delete thread;
}
