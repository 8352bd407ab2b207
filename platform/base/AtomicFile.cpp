// The portable part of the atomic file replacement: temporary names, the
// one-call form and the test seam.
#include "platform/base/AtomicFile.h"

#include <cstdio>

#include "platform/base/AtomicFileDetail.h"
#include "platform/base/Text.h"

namespace AtomicFile {
namespace {

// Empty in normal runs, so no step is made to fail.
std::optional<TStep> FailingStep;
// A 64-bit number at four bits a digit; the width in TemporaryName's format has to match.
constexpr std::size_t RandomDigits = 16;
constexpr const char* TemporarySuffix = ".tmp";

}  // namespace

namespace Detail {

bool Failing(TStep step) noexcept { return FailingStep && *FailingStep == step; }

// The zero padding keeps the length fixed, which IsTemporaryName relies on: "a.pdb" with 255 gives
// "a.pdb.00000000000000ff.tmp".
std::string TemporaryName(const std::string& finalPath, uint64_t random) {
  char digits[RandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return finalPath + "." + digits + TemporarySuffix;
}

}  // namespace Detail

void FailStepForTesting(std::optional<TStep> step) noexcept { FailingStep = step; }

bool IsTemporaryName(const std::string& name, const std::string& base) {
  const std::size_t suffix = std::char_traits<char>::length(TemporarySuffix);
  // The exact length, 5 + 1 + 16 + 4 = 26 for "a.pdb", keeps the indexing below within name.
  if (base.empty() || name.size() != base.size() + 1 + RandomDigits + suffix) return false;
  if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
  for (std::size_t i = 0; i < RandomDigits; ++i)
    if (!Text::IsLowerHexDigit(name[base.size() + 1 + i])) return false;
  return name.compare(name.size() - suffix, suffix, TemporarySuffix) == 0;
}

TResult<void> ReplaceFile(const std::string& target, const void* data, std::size_t size, TNewFile newFile) {
  // If a step fails and the function returns early, the destructor removes the uncommitted
  // temporary.
  TReplacement replacement;
  TARVO_TRY(replacement.Begin(target, newFile));
  TARVO_TRY(replacement.Write(data, size));
  return replacement.Commit();
}

}  // namespace AtomicFile
