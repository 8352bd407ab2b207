// The words for a Windows error code in the service's messages: for the
// faults a reader or writer of files meets most, the C library's words, as
// the Linux build says them; for any other, the system's own text and the
// code.
#ifndef TARVOPALM_SERVICE_SYSTEMERROR_H
#define TARVOPALM_SERVICE_SYSTEMERROR_H

#include <string>

namespace RateService::Detail {

// code as GetLastError gives it.
std::string SystemErrorWords(unsigned long code);

}  // namespace RateService::Detail

#endif
