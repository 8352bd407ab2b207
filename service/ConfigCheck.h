// rate-service --check-config: everything a start reads, read and checked
// as the start would, without starting: the settings (read before this),
// the users file, the request log's file, the address to listen on and the
// store. Its error is the one the start would end with, and its status.
#ifndef TARVOPALM_SERVICE_CONFIGCHECK_H
#define TARVOPALM_SERVICE_CONFIGCHECK_H

#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "service/Options.h"

namespace RateService {

struct TConfigCheck {
  std::string Summary;              // one line of what a start would use
  std::vector<std::string> Notes;   // what a start would log but not end on
};

TResult<TConfigCheck, TStartError> CheckConfiguration(const TOptions& options);

}  // namespace RateService

#endif
