// Fuzzes the HTTP reply reader with a reply's bytes as they come off the
// wire. The same bytes are read three ways, whole, a byte at a time and in
// pieces of varied sizes, as a network may deliver them: the outcome (the
// error, or the header, status, length and body) must not depend on how
// the bytes were cut. Bounds are small so that the limits are reached.
//
// Checked besides: no header or body past its bound; a body with a length
// is exactly that many bytes after the header, and one that ends with the
// stream is all of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/nmhttp/HttpReply.h"

namespace {

constexpr std::size_t MaxHeader = 200;
constexpr std::size_t MaxBody = 600;

struct TOutcome {
  std::string Error;  // empty when the reply was read
  bool HeaderRead = false;
  std::string Header;
  int Status = -1;
  uint64_t Announced = 0;
  std::string Body;

  bool operator==(const TOutcome& other) const {
    return Error == other.Error && HeaderRead == other.HeaderRead && Header == other.Header &&
           Status == other.Status && Announced == other.Announced && Body == other.Body;
  }
};

// Reads the reply in pieces whose sizes next() gives (at least 1), then the
// end of the stream unless the reply was whole before it.
template <typename TNext>
TOutcome Read(std::string_view reply, TNext next) {
  HttpReply::TReader reader(MaxHeader, MaxBody);
  TOutcome outcome;
  auto step = [&](const TResult<HttpReply::TStep>& result) {
    if (!result) {
      outcome.Error = result.Message();
      if (outcome.Error.empty() || outcome.Error.find('\n') != std::string::npos) std::abort();
      // Errors are final.
      if (reader.Take("x").Message() != outcome.Error || reader.End().Message() != outcome.Error) std::abort();
      return true;
    }
    if (result.Value().HasBody) outcome.Body.append(result.Value().Body);
    else if (!result.Value().Body.empty()) std::abort();
    return result.Value().Complete;
  };
  bool done = false;
  for (std::size_t at = 0; at < reply.size() && !done;) {
    const std::size_t size = std::min(next(), reply.size() - at);
    done = step(reader.Take(reply.substr(at, size)));
    at += size;
  }
  if (!done) step(reader.End());
  outcome.HeaderRead = reader.HeaderRead();
  outcome.Header = reader.Header();
  outcome.Status = reader.Status();
  outcome.Announced = reader.Announced();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const TOutcome whole = Read(reply, [&] { return reply.size() + 1; });
  const TOutcome bytes = Read(reply, [] { return std::size_t{1}; });
  uint32_t state = 2166136261u;
  for (const uint8_t byte : reply) state = (state ^ byte) * 16777619u;
  const TOutcome pieces = Read(reply, [&] {
    state = state * 1103515245u + 12345u;
    return std::size_t{1} + (state >> 16) % 97;
  });
  if (!(whole == bytes) || !(whole == pieces)) std::abort();

  if (whole.Header.size() > MaxHeader || whole.Body.size() > MaxBody) std::abort();
  if (!whole.Error.empty()) return 0;
  HttpReply::THeaderEnd end;
  if (!whole.HeaderRead || !HttpReply::FindHeaderEnd(reply, end) || reply.substr(0, end.HeaderLength) != whole.Header)
    std::abort();
  const auto framing = HttpReply::ReplyFraming(whole.Header, MaxBody);
  if (!framing) std::abort();
  const std::string_view after = reply.substr(end.BodyStart);
  switch (framing.Value().Framing) {
    case HttpReply::TFraming::Length:
      if (whole.Body != after.substr(0, whole.Announced) || whole.Body.size() != whole.Announced) std::abort();
      break;
    case HttpReply::TFraming::Close:
      if (whole.Body != after || whole.Announced != 0) std::abort();
      break;
    case HttpReply::TFraming::Chunked:
      if (whole.Announced != 0 || whole.Body.size() > after.size()) std::abort();
      break;
  }
  return 0;
}
