// The portable part of the atomic file replacement: temporary names, the
// one-call form and the test seam.
#include "platform/base/AtomicFile.h"

#include <cstdio>

#include "platform/base/AtomicFileDetail.h"

namespace AtomicFile {
namespace {

std::optional<TStep> failingStep;
constexpr std::size_t RandomDigits = 16;
constexpr const char* TemporarySuffix = ".tmp";

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

namespace Detail {

bool Failing(TStep step) { return failingStep && *failingStep == step; }

std::string TemporaryName(const std::string& finalPath, uint64_t random) {
  char digits[RandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return finalPath + "." + digits + TemporarySuffix;
}

}  // namespace Detail

void FailStepForTesting(std::optional<TStep> step) { failingStep = step; }

bool IsTemporaryName(const std::string& name, const std::string& base) {
  const std::size_t suffix = std::char_traits<char>::length(TemporarySuffix);
  if (base.empty() || name.size() != base.size() + 1 + RandomDigits + suffix) return false;
  if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
  for (std::size_t i = 0; i < RandomDigits; ++i)
    if (!IsLowerHex(name[base.size() + 1 + i])) return false;
  return name.compare(name.size() - suffix, suffix, TemporarySuffix) == 0;
}

bool ReplaceFile(const std::string& target, const void* data, std::size_t size, TNewFile newFile,
                 std::string& error) {
  TReplacement replacement;
  return replacement.Begin(target, newFile, error) && replacement.Write(data, size, error) &&
         replacement.Commit(error);
}

}  // namespace AtomicFile
