#include "platform/nmhttp/HostLookup.h"

#include <algorithm>
#include <memory>

#include "platform/vcl/Thread.h"

#ifdef TARVO_TEST_LOOKUP_HOLD_MS
// A test build holds the worker after its lookup, so that a test can
// unload the library while the worker is still on its way out.
#define TARVO_LOOKUP_HOLD() SleepMilliseconds(TARVO_TEST_LOOKUP_HOLD_MS)
#else
#define TARVO_LOOKUP_HOLD() ((void)0)
#endif

namespace HostLookup {
namespace {

constexpr unsigned MessageSliceMs = 50;

// Held by both threads; the last one out frees it. The worker fills in
// Addresses and then sets Done; the caller reads them only once it saw Done.
struct TLookupJob {
  std::string Host;
  uint16_t Port = 0;
  TSignal Done;
  std::vector<Socket::TAddress> Addresses;
};

// IPv4 first: the services a conduit reaches on this machine listen there.
std::vector<Socket::TAddress> LookUpInOrder(const std::string& host, uint16_t port) {
  std::vector<Socket::TAddress> found = Socket::LookUp(host, port);
  std::stable_partition(found.begin(), found.end(), [](const Socket::TAddress& a) { return a.IPv4; });
  return found;
}

void RunLookup(void* argument) {
  // The worker's own share of the job, handed over by the caller.
  std::unique_ptr<std::shared_ptr<TLookupJob>> share(static_cast<std::shared_ptr<TLookupJob>*>(argument));
  TLookupJob& job = **share;
  try {
    job.Addresses = LookUpInOrder(job.Host, job.Port);
  } catch (...) {
    // A thread's entry point: anything escaping would end the process. No
    // addresses is a host not found.
    job.Addresses.clear();
  }
  job.Done.Set();
  TARVO_LOOKUP_HOLD();
}

TResult<std::vector<Socket::TAddress>, TLookupError> Found(std::vector<Socket::TAddress> addresses,
                                                           const std::string& host) {
  if (!addresses.empty()) return addresses;
  TLookupError error;
  error.Message = "Invalid host: " + host;
  return error;
}

}  // namespace

TResult<std::vector<Socket::TAddress>, TLookupError> LookUpHost(const std::string& host, uint16_t port, int timeoutMs) {
  std::shared_ptr<TLookupJob> job;
  std::shared_ptr<TLookupJob>* share = nullptr;
  try {
    job = std::make_shared<TLookupJob>();
    job->Host = host;
    job->Port = port;
    share = new std::shared_ptr<TLookupJob>(job);
  } catch (const std::exception&) {
    job.reset();
  }
  if (!job || !StartDetachedThread(&RunLookup, share)) {
    delete share;
    // No thread to be had: look up on this one, unbounded.
    return Found(LookUpInOrder(host, port), host);
  }

  // The wait is sliced so that the calling thread's window messages keep
  // being dispatched, as during every other wait of a transfer. The worker
  // keeps the library loaded by itself for as long as it runs.
  unsigned waited = 0;
  while (!job->Done.Wait(MessageSliceMs)) {
    waited += MessageSliceMs;
    if (timeoutMs >= 0 && waited >= static_cast<unsigned>(timeoutMs)) {
      TLookupError error;
      error.Kind = TLookupError::TimedOut;
      error.Message = "Host lookup timed out: " + host;
      return error;
    }
    Socket::DispatchWindowMessages();
  }
  return Found(std::move(job->Addresses), host);
}

}  // namespace HostLookup
