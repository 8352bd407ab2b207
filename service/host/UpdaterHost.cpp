// The updater on Linux: glibc keeps freed memory for reuse until asked.
#include <malloc.h>

#include "service/UpdaterDetail.h"

namespace RateService::Detail {

void ReleaseFreeMemory() noexcept { malloc_trim(0); }

}  // namespace RateService::Detail
