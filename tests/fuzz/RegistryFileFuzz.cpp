// Fuzzes the reading of the host registry's REGEDIT4 file, which people
// edit by hand: any text is read or refused with a one-line reason and the
// number of a line the text has; what is read writes back to a text that
// reads again to the same keys and values, and writes again to the same
// text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/vcl/host/Regedit4.h"

namespace {

bool SameKey(const Regedit4::TKey& a, const Regedit4::TKey& b) {
  if (a.Name != b.Name || a.Denied != b.Denied || a.Values.size() != b.Values.size() ||
      a.SubKeys.size() != b.SubKeys.size())
    return false;
  for (std::size_t i = 0; i < a.Values.size(); ++i) {
    const Regedit4::TValue &x = a.Values[i], &y = b.Values[i];
    if (x.Name != y.Name || x.Type != y.Type || x.Data != y.Data) return false;
  }
  for (std::size_t i = 0; i < a.SubKeys.size(); ++i)
    if (!SameKey(*a.SubKeys[i], *b.SubKeys[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = Regedit4::Parse(text);
  if (!read) {
    const std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (read.Message().empty() || read.Message().find('\n') != std::string::npos) std::abort();
    if (read.Error().Line < 1 || read.Error().Line > lines) std::abort();
    return 0;
  }
  const std::string written = Regedit4::Format(read.Value());
  const auto again = Regedit4::Parse(written);
  if (!again) std::abort();
  if (!SameKey(read.Value().CurrentUser, again.Value().CurrentUser) ||
      !SameKey(read.Value().LocalMachine, again.Value().LocalMachine))
    std::abort();
  if (Regedit4::Format(again.Value()) != written) std::abort();
  return 0;
}
