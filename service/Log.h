// The service's own log lines on standard error ("rate-service: ..."):
// what it fetched and imported, what failed, its start and stop. The
// request log is the HTTP server's.
#ifndef TARVOPALM_SERVICE_LOG_H
#define TARVOPALM_SERVICE_LOG_H

#include <string>

namespace RateService {

void Log(const std::string& line);

}  // namespace RateService

#endif
