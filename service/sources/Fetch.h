// Fetching a source's document: http:// and https:// URLs, file:// URLs,
// or a plain path. A file has validators too (its size and modification
// time), so an unchanged file is NotModified like an unchanged web
// document.
#ifndef TARVOPALM_SERVICE_FETCH_H
#define TARVOPALM_SERVICE_FETCH_H

#include <cstddef>
#include <string>

#include "platform/base/Result.h"

namespace RateService {

// The validators to send with the next request for the same document.
struct TFetchState {
  std::string ETag;
  std::string LastModified;
};

struct TFetchOptions {
  std::string CaFile;  // trust these certificates instead of the system's
  long TimeoutSeconds = 60;
  std::size_t MaxBytes = std::size_t{64} << 20;
  std::string ApiKey;  // never logged, never part of an error text
};

enum class TFetchOutcome { Fetched, NotModified };

struct TFetched {
  TFetchOutcome Outcome = TFetchOutcome::Fetched;
  std::string Body;   // when Fetched
  TFetchState State;  // validators to send next time
};

// The error is one line that names the source (never its key) and why.
TResult<TFetched> Fetch(const std::string& source, const TFetchState& previous, const TFetchOptions& options);

}  // namespace RateService

#endif
