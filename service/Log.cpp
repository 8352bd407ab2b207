#include "service/Log.h"

#include <cstdio>

namespace RateService {

// One write per line, so that lines of several threads never interleave.
void Log(const std::string& line) { std::fprintf(stderr, "rate-service: %s\n", line.c_str()); }

}  // namespace RateService
