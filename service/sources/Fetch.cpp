// Over HTTP(S) with libcurl, or from a file (which, like a web server,
// reports NotModified while its size and modification time stay the same).
//
// HTTPS always checks the server's certificate and name; a CA file, when
// set, is the only trust. A conditional request (ETag, Last-Modified)
// saves the transfer when the document has not changed. The system's proxy
// variables (http_proxy, https_proxy, no_proxy) apply as libcurl reads them.
// An API key goes into the URL where it holds "{key}", else into an
// "Authorization: Bearer" header; it never appears in an error text.
//
// A transfer runs on a multi handle of its own, which a stop wakes from its
// wait for the network (curl_multi_wakeup): a stop ends it at once, not at
// its next progress call.
#include "service/sources/Fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/base/Text.h"
#include "service/sources/Calendar.h"
#include "service/sources/FetchDetail.h"

namespace RateService {

namespace {

using Text::StartsWith;
using Text::StartsWithNoCase;

constexpr long ConnectTimeoutSeconds = 15;
constexpr long MaxRedirects = 5;
// How long a transfer waits for its sockets before it looks again: how
// soon it sees a stop whose wake-up could not be sent.
constexpr int PollMilliseconds = 250;

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// An error line: printable, on one line, and without the key in any form.
std::string Clean(std::string text, const std::string& key, const std::string& escapedKey) {
  ReplaceAll(text, key, "***");
  ReplaceAll(text, escapedKey, "***");
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A file's validators: its size and modification time, as an HTTP server
// would give them.
TFetchState FileState(const Detail::TFileFacts& facts) {
  TFetchState state;
  state.ETag = "\"" + std::to_string(facts.Size) + "-" + std::to_string(facts.ModifiedSeconds) + "." +
               std::to_string(facts.ModifiedNanoseconds) + "\"";
  const TCivilTime time = CivilTime(facts.ModifiedSeconds);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04lld %02u:%02u:%02u GMT", days[time.Weekday], time.Date.Day,
                months[time.Date.Month - 1], static_cast<long long>(time.Date.Year), time.Hour, time.Minute,
                time.Second);
  state.LastModified = text;
  return state;
}

TResult<TFetched> ReadFile(const std::string& path, const TFetchState& previous, const TFetchOptions& options) {
  const Detail::TFileFacts facts = TARVO_TRY_VALUE(Detail::FileFacts(path));
  if (facts.Folder) return Failure("cannot read " + path + ": it is a folder");
  const TFetchState state = FileState(facts);
  if (!previous.ETag.empty() && previous.ETag == state.ETag) {
    TFetched unchanged;
    unchanged.Outcome = TFetchOutcome::NotModified;
    unchanged.State = state;
    return unchanged;
  }
  if (facts.Size > options.MaxBytes)
    return Failure(path + " is larger than " + std::to_string(options.MaxBytes) + " bytes");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure("cannot read " + path + ": " + std::strerror(errno));
  TFetched result;
  // Read in blocks into room for the size the file has: a history file is
  // megabytes, and a string grown by doubling would hold twice that at once.
  result.Body.reserve(static_cast<std::size_t>(facts.Size));
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    result.Body.append(block, static_cast<std::size_t>(in.gcount()));
    if (result.Body.size() > options.MaxBytes) break;
  }
  if (in.bad()) return Failure("cannot read " + path);
  if (result.Body.size() > options.MaxBytes)
    return Failure(path + " is larger than " + std::to_string(options.MaxBytes) + " bytes");
  result.State = state;
  return result;
}

// file:///path or file://localhost/path; nothing for another host.
std::optional<std::string> PathOfFileUrl(const std::string& url) {
  std::string rest = url.substr(7);
  if (StartsWithNoCase(rest, "localhost/")) rest.erase(0, 9);
  if (!StartsWith(rest, "/")) return std::nullopt;
  // Percent escapes, as a file URL may carry them.
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const int high = i + 2 < rest.size() ? Text::HexDigitValue(rest[i + 1]) : -1;
    const int low = i + 2 < rest.size() ? Text::HexDigitValue(rest[i + 2]) : -1;
    if (rest[i] == '%' && high >= 0 && low >= 0) {
      path += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

TFetchError FetchFailure(std::string message, long status = 0) {
  TFetchError error;
  error.Message = std::move(message);
  error.HttpStatus = status;
  return error;
}

void InitCurlOnce() {
  // A local static is initialised once, whichever thread comes first.
  [[maybe_unused]] static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
}

struct TTransfer {
  std::string Body;
  std::size_t MaxBytes = 0;
  bool TooLarge = false;
  std::string ETag;
  std::string LastModified;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.Body.size() + bytes > transfer.MaxBytes) {
    transfer.TooLarge = true;
    return 0;  // aborts the transfer
  }
  // Without an announced length (or past it), room for the largest body
  // taken: a body grown by doubling would be held twice while it is copied,
  // and room never written to takes no memory.
  if (transfer.Body.capacity() < transfer.Body.size() + bytes) transfer.Body.reserve(transfer.MaxBytes);
  transfer.Body.append(data, bytes);
  return bytes;
}

std::string Trimmed(std::string_view text) { return std::string(Text::TrimWhitespace(text)); }

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (StartsWith(line, "HTTP/")) {  // a new reply, e.g. after a redirect
    transfer.ETag.clear();
    transfer.LastModified.clear();
  } else if (StartsWithNoCase(line, "ETag:")) {
    transfer.ETag = Trimmed(line.substr(5));
  } else if (StartsWithNoCase(line, "Last-Modified:")) {
    transfer.LastModified = Trimmed(line.substr(14));
  } else if (StartsWithNoCase(line, "Content-Length:")) {
    // Room for the whole body at once (a hint only; the body's own size
    // counts): a history file grown by doubling would be held twice.
    const std::string length = Trimmed(line.substr(15));
    char* end = nullptr;
    const unsigned long long announced = std::strtoull(length.c_str(), &end, 10);
    if (!length.empty() && end && *end == '\0' && announced <= transfer.MaxBytes)
      transfer.Body.reserve(static_cast<std::size_t>(announced));
  }
  return bytes;
}

struct TCurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct TMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct TSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// A transfer's multi handle, known to its stop while the transfer runs.
class TFetchStopWatch {
 public:
  TFetchStopWatch(const TFetchStop* stop, CURLM* multi) : m_stop(stop), m_multi(multi) {
    if (!m_stop) return;
    std::lock_guard<Threads::TMutex> lock(m_stop->m_lock);
    m_stop->m_waiting.push_back(m_multi);
  }
  ~TFetchStopWatch() {
    if (!m_stop) return;
    std::lock_guard<Threads::TMutex> lock(m_stop->m_lock);
    auto& waiting = m_stop->m_waiting;
    waiting.erase(std::find(waiting.begin(), waiting.end(), m_multi));
  }
  TFetchStopWatch(const TFetchStopWatch&) = delete;
  TFetchStopWatch& operator=(const TFetchStopWatch&) = delete;

  // Under the stop's lock: every transfer that waits now.
  static void WakeAll(const TFetchStop& stop) {
    for (void* multi : stop.m_waiting) curl_multi_wakeup(static_cast<CURLM*>(multi));
  }

 private:
  const TFetchStop* const m_stop;
  CURLM* const m_multi;
};

namespace {

// The transfer of c to its end, or until stop (if any) is stopped: then
// CURLE_ABORTED_BY_CALLBACK, and stopped is set.
CURLcode Perform(CURL* c, const TFetchStop* stop, bool& stopped) {
  stopped = false;
  std::unique_ptr<CURLM, TMultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  {
    // Known to the stop before it first looks at it: a stop from then on
    // wakes the wait below, and one before is seen by that look.
    const TFetchStopWatch watch(stop, multi.get());
    for (int running = 1; running > 0;) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) break;
      if (stop && stop->Stopped()) {
        stopped = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_poll(multi.get(), nullptr, 0, PollMilliseconds, nullptr) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
    }
  }
  if (!stopped && result == CURLE_OK) {
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == c) result = message->data.result;
  }
  curl_multi_remove_handle(multi.get(), c);
  return result;
}

TResult<TFetched, TFetchError> FetchHttp(const std::string& url, const TFetchState& previous,
                                         const TFetchOptions& options) {
  InitCurlOnce();
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) return FetchFailure("cannot start a transfer for " + url);

  std::string escapedKey;
  if (!options.ApiKey.empty()) {
    char* escaped = curl_easy_escape(curl.get(), options.ApiKey.data(), static_cast<int>(options.ApiKey.size()));
    if (escaped) {
      escapedKey = escaped;
      curl_free(escaped);
    }
  }
  // A key read from a file with a stray line end would split the header.
  for (const char k : options.ApiKey)
    if (static_cast<unsigned char>(k) < 0x20 || k == 0x7F)
      return FetchFailure("fetching " + Clean(url, options.ApiKey, escapedKey) +
                          ": the API key holds a control character");
  std::string target = url;
  const bool keyInUrl = url.find("{key}") != std::string::npos;
  ReplaceAll(target, "{key}", escapedKey);
  // Errors name the URL as given, the placeholder standing for the key.
  const std::string shown = Clean(url, options.ApiKey, escapedKey);
  const auto fail = [&](const std::string& what, long status = 0) {
    return FetchFailure(Clean("fetching " + shown + ": " + what, options.ApiKey, escapedKey), status);
  };

  std::unique_ptr<curl_slist, TSlistDeleter> headers;
  const auto addHeader = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  if (!options.ApiKey.empty() && !keyInUrl) addHeader("Authorization: Bearer " + options.ApiKey);
  if (!previous.ETag.empty()) addHeader("If-None-Match: " + previous.ETag);
  if (!previous.LastModified.empty()) addHeader("If-Modified-Since: " + previous.LastModified);

  TTransfer transfer;
  transfer.MaxBytes = options.MaxBytes;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, std::max(1L, options.TimeoutSeconds));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::clamp(options.TimeoutSeconds, 1L, ConnectTimeoutSeconds));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A CA file given is the only trust; without one, the system's store
  // (where libcurl has one) or the bundle that ships with the service. A
  // plain HTTP fetch needs none, unless it is redirected to HTTPS (where
  // libcurl then fails for want of one).
  std::string caFile = options.CaFile;
  if (caFile.empty()) {
    TResult<std::string> bundle = Detail::DefaultCaFile();
    if (bundle)
      caFile = std::move(bundle).Value();
    else if (StartsWithNoCase(url, "https://"))
      return fail(bundle.Message());
  }
  if (!caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tarvo-rate-service");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.MaxBytes));
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  bool stopped = false;
  const CURLcode code = Perform(c, options.Stop, stopped);
  if (stopped) return fail(FetchStoppedText);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.TooLarge || code == CURLE_FILESIZE_EXCEEDED)
    return fail("the document is larger than " + std::to_string(options.MaxBytes) + " bytes");
  if (code != CURLE_OK) return fail(errorText[0] ? errorText : curl_easy_strerror(code));

  TFetched result;
  if (status == 304) {
    result.Outcome = TFetchOutcome::NotModified;
    result.State = previous;
    if (!transfer.ETag.empty()) result.State.ETag = transfer.ETag;
    if (!transfer.LastModified.empty()) result.State.LastModified = transfer.LastModified;
    return result;
  }
  if (status < 200 || status > 299) return fail("HTTP status " + std::to_string(status), status);
  result.Body = std::move(transfer.Body);
  result.State.ETag = transfer.ETag;
  result.State.LastModified = transfer.LastModified;
  return result;
}

}  // namespace

void TFetchStop::Stop() noexcept {
  m_stopped.store(true);
  std::lock_guard<Threads::TMutex> lock(m_lock);
  TFetchStopWatch::WakeAll(*this);
}

TResult<TFetched, TFetchError> Fetch(const std::string& source, const TFetchState& previous,
                                     const TFetchOptions& options) {
  const auto failed = [](TResult<TFetched> result) -> TResult<TFetched, TFetchError> {
    if (result) return std::move(result).Value();
    return FetchFailure(result.Message());
  };
  if (options.Stop && options.Stop->Stopped()) return FetchFailure("fetching " + source + ": " + FetchStoppedText);
  if (StartsWithNoCase(source, "http://") || StartsWithNoCase(source, "https://"))
    return FetchHttp(source, previous, options);
  if (StartsWithNoCase(source, "file://")) {
    const std::optional<std::string> path = PathOfFileUrl(source);
    if (!path) return failed(Failure("not a local file URL: " + source));
    return failed(ReadFile(*path, previous, options));
  }
  if (const std::size_t scheme = source.find("://"); scheme != std::string::npos && source.find('/') > scheme)
    return failed(Failure("not an http, https or file URL: " + source.substr(0, scheme + 3) + "..."));
  if (source.empty()) return failed(Failure("no source given"));
  return failed(ReadFile(source, previous, options));
}

}  // namespace RateService
