/*
 * Turns one request into an answer through a chain of checks, where the first that fails settles
 * the status: credentials, method, path, client code, date, then what the rate book holds. The
 * status, readiness and metrics pages branch off before the client code is asked for. Nothing is
 * kept between requests. What varies comes from the context, whose Book must be set for those
 * pages and for the rates, as it is used without a check.
 */
#include "service/RateAnswer.h"

#include <strings.h>

#include <string_view>

#include "service/Log.h"

namespace RateService {
namespace {

TAnswer Refusal(int status, const char* line) {
  TAnswer answer;
  answer.Status = status;
  answer.Body = std::make_shared<const std::string>(std::string(line) + "\r\n");
  return answer;
}

// The value of key in a query of key=value pairs joined by "&".
std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    // Without an "&", amp is npos and the pair is all that is left.
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The first match wins, its value taken as written, with no percent-decoding. For D in
    // "S=ab&D=5_3_2004_", "S=ab" is passed over and "5_3_2004_" returned. "D=" gives an empty
    // string, not nullopt.
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
    // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// The status page for a browser: a line that says whether the conduits
// get rates, and the page as a program reads it (more than 512 bytes, so
// that Internet Explorer shows a 503's page rather than its own).
std::string StatusPage(const std::string& json, bool healthy) {
  // The JSON becomes element text, not an attribute, so its quotes can stay unescaped.
  std::string shown;
  for (const char c : json) {
    switch (c) {
      case '&': shown += "&amp;"; break;
      case '<': shown += "&lt;"; break;
      case '>': shown += "&gt;"; break;
      default: shown += c;
    }
  }
  return std::string("<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>TarvoPalm rate service</title></head>"
                     "\r\n<body><h1>TarvoPalm rate service</h1>\r\n<p>") +
         (healthy ? "It holds rates: a HotSync gets the rates of current_day below."
                  : "It holds no rates to answer with: a HotSync gets an HTTP error, 503. Below, problem says why, "
                    "and each source when it last fetched and what came of it.") +
         "</p>\r\n<pre>" + shown + "</pre>\r\n</body></html>\r\n";
}

}  // namespace

TAnswer ProxyAuthorisationRequired() {
  TAnswer answer = Refusal(407, "Proxy authorisation required");
  answer.AskForCredentials = true;
  return answer;
}

TAnswer ServiceStopping() { return Refusal(503, "The service is stopping"); }

TAnswer Answer(const TAnswerContext& context, const std::string& method, const std::string& target,
               const std::optional<std::string>& authorization, bool fromBrowser) {
  // Comes first, so a CONNECT or an unknown path without valid credentials also gets the 407.
  if (context.Users && !(authorization && context.Users->Allows(*authorization))) return ProxyAuthorisationRequired();
  if (method == "CONNECT") return Refusal(403, "This service is not a proxy");
  if (method != "GET" && method != "HEAD") return Refusal(405, "Only GET is answered");

  // An absolute target, whatever host it names, is cut to its path.
  std::string_view path = target;
  const std::size_t scheme = path.find("://");
  if (scheme != std::string_view::npos && path.find('/') > scheme) {
    const std::size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  const std::size_t mark = path.find('?');
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : path.substr(mark + 1);
  path = path.substr(0, mark);
  // The status page, the readiness and the metrics: for whoever passed the
  // users file, without a client code.
  if ((path == "/status" || path == "/ready" || path == "/metrics") && context.Store) {
    const TServiceStatus status = ReadStatus(*context.Store, context.Book->Serving());
    TAnswer answer;
    if (path == "/status") {
      // The JSON goes out with the 503 too, so the reader can see the reason.
      answer.Status = status.Healthy ? 200 : 503;
      const std::string json = StatusJson(status, context.Version);
      answer.Body = std::make_shared<const std::string>(fromBrowser ? StatusPage(json, status.Healthy) : json);
      answer.ContentType = fromBrowser ? "text/html; charset=utf-8" : "application/json";
    } else if (path == "/ready") {
      answer.Status = status.Ready ? 200 : 503;
      answer.Body = std::make_shared<const std::string>(ReadinessText(status) + "\r\n");
    } else {
      // Without metrics an empty set stands in, so the page still answers 200.
      const TMetrics none;
      const TMetrics& metrics = context.Metrics ? *context.Metrics : none;
      answer.Body = std::make_shared<const std::string>(metrics.Text(status, context.Version, context.Book->Clock().Now()));
      answer.ContentType = MetricsContentType;
    }
    return answer;
  }
  const bool current = path == "/cgi-bin/currency.pl", dated = path == "/cgi-bin/d_currency.pl";
  if (!current && !dated) return Refusal(404, "Not found");

  const std::optional<std::string> code = QueryValue(query, "S");
  if (!code || context.ClientCodes.count(*code) == 0) return Refusal(403, "Unknown client code");

  std::optional<std::string> date;
  if (dated) {
    const std::optional<std::string> asked = QueryValue(query, "D");
    if (asked) date = ReadRequestDate(*asked);
    // A missing or unreadable date is refused here, since an empty one would get the current
    // rates. "5_3_2004" fails for want of its last "_".
    if (!date) return Refusal(404, "No such date");
  }
  if (context.RefuseWhenBehind && QueryValue(query, LastResortKey) != std::optional<std::string>("1")) {
    // If this read fails, the request goes on to Body, which reports its own failure.
    const TResult<TCurrentDay> current = context.Book->Current();
    if (current && current.Value().Behind) return Refusal(503, "Behind: this service does not hold the current day");
  }
  TResult<TDayBody> found = context.Book->Body(date.value_or(""));
  if (!found) {
    Log(found.Message());
    return Refusal(503, "Rates cannot be read now");
  }
  // Tested before the null body, which an empty store gives as well and which would turn this into
  // a 404.
  if (found.Value().NoDayHeld) return Refusal(503, "No rates held yet");
  if (!found.Value().Body) return Refusal(404, "No rates held for that date");
  TAnswer answer;
  // The text may be shared with the book's cache; the pointer keeps it alive after the cache drops
  // it.
  answer.Body = std::move(found.Value().Body);
  return answer;
}

}  // namespace RateService
