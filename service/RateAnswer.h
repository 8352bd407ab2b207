// What the service answers to one request: the conduit's two rate
// requests, in origin form or in the absolute form a proxy is sent, and
// its status page, readiness and metrics; everything else is refused.
// Nothing is ever forwarded.
#ifndef TARVOPALM_SERVICE_RATEANSWER_H
#define TARVOPALM_SERVICE_RATEANSWER_H

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "service/Metrics.h"
#include "service/ProxyUsers.h"
#include "service/RateBook.h"

namespace RateService {

struct TAnswer {
  int Status = 200;
  std::shared_ptr<const std::string> Body;
  bool AskForCredentials = false;  // a 407 that names the realm
  const char* ContentType = "text/plain";
};

struct TAnswerContext {
  TRateBook* Book = nullptr;
  std::set<std::string> ClientCodes;
  const TProxyUsers* Users = nullptr;  // null: no credentials asked for
  // For /status, /ready and /metrics; without a store they answer 404.
  TRateStore* Store = nullptr;
  TMetrics* Metrics = nullptr;  // also counts every answered request
  std::string Version;
  // While the store is behind, every rate request answers 503 (a replica
  // behind a balancer, which then asks another), unless its query asks for
  // an answer as the last resort (LastResortKey=1: what the balancer sends
  // once every replica has refused).
  bool RefuseWhenBehind = false;
};

constexpr const char* LastResortKey = "last-resort";

constexpr const char* ProxyRealm = "TarvoPalm rates";

// The 407 that asks for credentials, naming the realm.
TAnswer ProxyAuthorisationRequired();
// The 503 of a request the service stopped before answering.
TAnswer ServiceStopping();

// method and target as in the request line; authorization the value of its
// Proxy-Authorization header, if any (checked against Users when that is
// set; the HTTP server checks it before, through its gate).
// fromBrowser: the status page as a web page, for a browser to show.
TAnswer Answer(const TAnswerContext& context, const std::string& method, const std::string& target,
               const std::optional<std::string>& authorization, bool fromBrowser = false);

}  // namespace RateService

#endif
