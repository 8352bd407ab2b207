// What the service answers to one request: the conduit's two rate
// requests, in origin form or in the absolute form a proxy is sent;
// everything else is refused. Nothing is ever forwarded.
#ifndef TARVOPALM_SERVICE_RATEREQUEST_H
#define TARVOPALM_SERVICE_RATEREQUEST_H

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "service/ProxyUsers.h"
#include "service/RateBook.h"

namespace RateService {

struct TAnswer {
  int Status = 200;
  std::shared_ptr<const std::string> Body;
  bool AskForCredentials = false;  // a 407 that names the realm
};

struct TAnswerContext {
  TRateBook* Book = nullptr;
  std::set<std::string> ClientCodes;
  const TProxyUsers* Users = nullptr;  // null: no credentials asked for
};

constexpr const char* ProxyRealm = "TarvoPalm rates";

// method and target as in the request line; authorization the value of its
// Proxy-Authorization header, if any.
TAnswer Answer(const TAnswerContext& context, const std::string& method, const std::string& target,
               const std::optional<std::string>& authorization);

}  // namespace RateService

#endif
