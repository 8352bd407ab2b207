// A small thread class with a virtual run method: a thread object is
// created suspended (so Execute never runs before the derived object is
// complete), started, and waited for. The thread runs Execute once.
#ifndef TARVOPALM_VCL_THREAD_H
#define TARVOPALM_VCL_THREAD_H

#include <thread>

class TThread {
public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs Execute on a new thread; a second call does nothing.
  void Start();
  // Waits until Execute has returned (at once if it never started).
  void WaitFor();

protected:
  virtual void Execute() = 0;

private:
  std::thread m_thread;
  bool m_started = false;
};

// The calling thread sleeps for the given milliseconds.
void SleepMilliseconds(unsigned milliseconds);

#endif
