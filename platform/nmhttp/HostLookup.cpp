#include "platform/nmhttp/HostLookup.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace nmhttp {
namespace {

constexpr int MessageSliceMs = 50;

// Held by both threads; the last one out frees it.
struct TLookupJob {
  std::string Host;
  uint16_t Port = 0;
  std::mutex Lock;
  std::condition_variable Finished;
  bool Done = false;
  std::vector<nmsocket::TAddress> Addresses;
};

// IPv4 first: the services a conduit reaches on this machine listen there.
std::vector<nmsocket::TAddress> LookUpInOrder(const std::string& host, uint16_t port) {
  std::vector<nmsocket::TAddress> found = nmsocket::LookUp(host, port);
  std::stable_partition(found.begin(), found.end(), [](const nmsocket::TAddress& a) { return a.IPv4; });
  return found;
}

}  // namespace

TLookupOutcome LookUpHost(const std::string& host, uint16_t port, int timeoutMs,
                          std::vector<nmsocket::TAddress>& addresses) {
  auto job = std::make_shared<TLookupJob>();
  job->Host = host;
  job->Port = port;
  try {
    std::thread([job] {
      std::vector<nmsocket::TAddress> found = LookUpInOrder(job->Host, job->Port);
      std::lock_guard<std::mutex> hold(job->Lock);
      job->Addresses = std::move(found);
      job->Done = true;
      job->Finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: look up on this one, unbounded.
    addresses = LookUpInOrder(host, port);
    return addresses.empty() ? TLookupOutcome::NotFound : TLookupOutcome::Found;
  }

  // The wait is sliced so that the calling thread's window messages keep
  // being dispatched, as during every other wait of a transfer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> hold(job->Lock);
  auto done = [&] { return job->Done; };
  while (!job->Finished.wait_for(hold, std::chrono::milliseconds(MessageSliceMs), done)) {
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
      // The worker goes on in this component's code after we leave it.
      nmsocket::KeepCodeLoaded();
      return TLookupOutcome::TimedOut;
    }
    hold.unlock();
    nmsocket::DispatchWindowMessages();
    hold.lock();
  }
  addresses = std::move(job->Addresses);
  return addresses.empty() ? TLookupOutcome::NotFound : TLookupOutcome::Found;
}

}  // namespace nmhttp
