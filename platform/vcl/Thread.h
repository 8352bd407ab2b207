// A small thread class with a virtual run method: a thread object is
// created suspended (so Execute never runs before the derived object is
// complete), started, and waited for. The thread runs Execute once.
// Besides it, the two other threading needs of the library: a thread that
// nobody waits for, and a one-shot signal between two threads.
#ifndef TARVOPALM_VCL_THREAD_H
#define TARVOPALM_VCL_THREAD_H

class TThread {
public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs Execute on a new thread; a second call does nothing. Raises
  // std::system_error when no thread can be started.
  void Start();
  // Waits until Execute has returned (at once if it never started).
  void WaitFor();

protected:
  virtual void Execute() = 0;

private:
  static void Run(void* self);
  void* m_thread = nullptr;  // the backend's handle of the running thread
  bool m_started = false;
};

// Runs body(argument) on a new thread that nobody waits for. The thread
// holds its own reference to the module this code is in until it has
// ended, so the module cannot be unloaded under it. False when no thread
// can be started (body is then not called).
bool StartDetachedThread(void (*body)(void*), void* argument);

// A signal that is set once and waited for by another thread. Whatever the
// setting thread wrote before Set is visible to a waiter that saw it set.
class TSignal {
public:
  TSignal();
  ~TSignal();
  TSignal(const TSignal&) = delete;
  TSignal& operator=(const TSignal&) = delete;

  void Set();
  // True when the signal is set, waiting at most timeoutMs (0: a look).
  bool Wait(unsigned timeoutMs);

private:
  void* m_impl;
};

// The calling thread sleeps for the given milliseconds.
void SleepMilliseconds(unsigned milliseconds);

#endif
