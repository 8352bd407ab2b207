// The updater on Windows: the C runtime's heap keeps freed memory for
// reuse until asked.
#include <malloc.h>

#include "service/UpdaterDetail.h"

namespace RateService::Detail {

void ReleaseFreeMemory() noexcept { _heapmin(); }

}  // namespace RateService::Detail
