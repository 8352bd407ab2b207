// The process's own metrics, under the names and units every Prometheus
// client library exports on Linux: CPU seconds, open and greatest number
// of descriptors, virtual and resident memory and their bounds, the heap,
// threads, and the start time. Read from /proc/self at each call. On
// Windows, those the client libraries export there, from the process's
// times, memory counters and handle count: CPU seconds, handles as the
// open descriptors and the system's bound of them, private and working-set
// bytes as the virtual and resident memory, and the start time.
#ifndef TARVOPALM_SERVICE_PROCESSMETRICS_H
#define TARVOPALM_SERVICE_PROCESSMETRICS_H

#include <string>

namespace RateService {

// The families in the text format, each with its HELP and TYPE; what cannot
// be read is left out.
std::string ProcessMetricsText();

}  // namespace RateService

#endif
