// Fetching a source's document: http:// and https:// URLs, file:// URLs,
// or a plain path. A file has validators too (its size and modification
// time), so an unchanged file is NotModified like an unchanged web
// document.
#ifndef TARVOPALM_SERVICE_FETCH_H
#define TARVOPALM_SERVICE_FETCH_H

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Threads.h"

namespace RateService {

// The validators to send with the next request for the same document.
struct TFetchState {
  std::string ETag;
  std::string LastModified;
};

// Ends the fetches that run under it at once, from any thread, and makes
// every later one fail before it starts: a service that is told to stop
// does not wait for a slow upstream.
class TFetchStop {
 public:
  TFetchStop() = default;
  TFetchStop(const TFetchStop&) = delete;
  TFetchStop& operator=(const TFetchStop&) = delete;

  void Stop() noexcept;
  bool Stopped() const noexcept { return m_stopped.load(); }

 private:
  friend class TFetchStopWatch;  // Fetch.cpp: a transfer that waits, woken by Stop
  std::atomic<bool> m_stopped{false};
  mutable Threads::TMutex m_lock;
  mutable std::vector<void*> m_waiting;  // the transfers waiting now (their multi handles)
};

struct TFetchOptions {
  std::string CaFile;  // trust these certificates instead of the system's
  long TimeoutSeconds = 60;
  // The largest document taken: several times the longest published one
  // (the euro rates' history, some megabytes), and small enough that the
  // document and what its reading builds stay well within 64 MB.
  std::size_t MaxBytes = std::size_t{32} << 20;
  std::string ApiKey;  // never logged, never part of an error text
  const TFetchStop* Stop = nullptr;  // none: a fetch runs to its end or its timeout
};

// Whom an HTTPS fetch given no CA file trusts, as --help says it: the
// system's certificates on Linux; on Windows the CA bundle beside the
// program.
std::string DefaultTrustHelp();

// The error text of a fetch that Stop ended.
constexpr const char* FetchStoppedText = "stopped: the service is stopping";

enum class TFetchOutcome { Fetched, NotModified };

struct TFetched {
  TFetchOutcome Outcome = TFetchOutcome::Fetched;
  std::string Body;   // when Fetched
  TFetchState State;  // validators to send next time
};

// A failed fetch: one line that names the source (never its key) and why,
// and the HTTP status when the server answered with one that is not a
// success (a caller may take 404 as "no such day").
struct TFetchError : TError {
  long HttpStatus = 0;
};

TResult<TFetched, TFetchError> Fetch(const std::string& source, const TFetchState& previous,
                                     const TFetchOptions& options);

}  // namespace RateService

#endif
