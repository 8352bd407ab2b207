// A fetch's outcome as one value, for the fetching tests.
#ifndef TARVOPALM_TEST_FETCHATTEMPT_H
#define TARVOPALM_TEST_FETCHATTEMPT_H

#include <string>
#include <utility>

#include "service/sources/Fetch.h"

namespace RateServiceTest {

// A fetch's outcome as one value, so that a case checks it in a line:
// what was fetched, or why it failed.
struct TAttempt {
  enum TOutcome { Fetched, NotModified, Failed } Outcome = Failed;
  std::string Body;
  std::string Error;
  long HttpStatus = 0;  // of a failure
  RateService::TFetchState State;
};

inline TAttempt Try(const std::string& source, const RateService::TFetchState& previous,
                    const RateService::TFetchOptions& options) {
  TResult<RateService::TFetched, RateService::TFetchError> fetched = RateService::Fetch(source, previous, options);
  TAttempt attempt;
  if (!fetched) {
    attempt.Error = fetched.Message();
    attempt.HttpStatus = fetched.Error().HttpStatus;
    return attempt;
  }
  attempt.Outcome =
      fetched.Value().Outcome == RateService::TFetchOutcome::Fetched ? TAttempt::Fetched : TAttempt::NotModified;
  attempt.Body = std::move(fetched.Value().Body);
  attempt.State = fetched.Value().State;
  return attempt;
}

}  // namespace RateServiceTest

#endif
