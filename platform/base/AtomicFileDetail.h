// What the two backends of AtomicFile share. Internal to platform/base.
#ifndef TARVOPALM_ATOMICFILEDETAIL_H
#define TARVOPALM_ATOMICFILEDETAIL_H

#include <cstdint>
#include <string>

#include "platform/base/AtomicFile.h"

namespace AtomicFile::Detail {

// Whether a test made this step fail.
bool Failing(TStep step) noexcept;

// "<finalPath>.<16 hex digits of random>.tmp".
std::string TemporaryName(const std::string& finalPath, uint64_t random);


}  // namespace AtomicFile::Detail

#endif
