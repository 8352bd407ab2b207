// A sample rate service on 127.0.0.1: answers the current and the dated
// rates requests of the conduit, one connection at a time.
//
//   rate-service [--client-code CODE] PORT     (PORT 0: a free port, printed)
//
// GET /cgi-bin/currency.pl?&S=CODE            today's rates
// GET /cgi-bin/d_currency.pl?D=d_m_y_&S=CODE  the rates of a date it holds
// A wrong or missing S answers 403, an unknown path or date 404. Each
// request line is logged to standard error.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "conduit/HandheldData.h"
#include "platform/nmhttp/Socket.h"

using Socket::TStatus;

namespace {

constexpr int RequestWaitMs = 5000;
constexpr std::size_t MaxRequestSize = 16 * 1024;

struct TDatedSet {
  unsigned Day, Month, Year;
  double Scale;  // that day's rates against today's
};

// The dates the service holds rates for.
const TDatedSet DatedSets[] = {
    {5, 3, 2003, 1.0375},
    {1, 1, 2000, 0.8810},
    {31, 12, 2010, 1.1150},
};

// Sample rates in units per US dollar, near enough to real ones for the
// demo's report to read sensibly; the other currencies get made-up values.
struct TSampleRate {
  const char* Code;
  double PerDollar;
};
const TSampleRate SampleRates[] = {
    {"USD", 1.0},     {"EUR", 0.9216},  {"GBP", 0.7904},  {"JPY", 149.82}, {"CHF", 0.8812},
    {"CAD", 1.3605},  {"AUD", 1.5231},  {"NZD", 1.6422},  {"SEK", 10.514}, {"NOK", 10.637},
    {"DKK", 6.8712},  {"CNY", 7.1834},  {"HKD", 7.8120},  {"SGD", 1.3421}, {"INR", 83.215},
    {"MXN", 17.053},  {"BRL", 4.9712},  {"ZAR", 18.644},  {"XAU", 0.000489}, {"XAG", 0.0432},
    {"XPT", 0.00108}, {"XPD", 0.00097},
};

// Today's rate of the currency at a position, in units per US dollar.
double TodaysRate(int index) {
  for (const TSampleRate& sample : SampleRates)
    if (std::strcmp(CurrencyCodes[index], sample.Code) == 0) return sample.PerDollar;
  return 0.25 + (double)((index * 7919) % 1000) / 37.0;
}

std::string RatesBody(unsigned day, unsigned month, unsigned year, unsigned hour, unsigned minute, double scale) {
  std::string body = "DATE=" + std::to_string(day) + "_" + std::to_string(month) + "_" + std::to_string(year) +
                     "_" + std::to_string(hour) + "_" + std::to_string(minute) + "\r\n";
  char entry[64];
  for (int i = 0; i < CurrencyCount; ++i) {
    const double rate = std::strcmp(CurrencyCodes[i], "USD") == 0 ? 1.0 : TodaysRate(i) * scale;
    std::snprintf(entry, sizeof entry, "%s=%.6g;", CurrencyCodes[i], rate);
    body += entry;
    if (i % 8 == 7) body += "\r\n";
  }
  return body + "\r\n";
}

std::string Reply(const char* status, const std::string& body) {
  return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The value of `key` in a query of key=value pairs joined by "&".
bool QueryValue(std::string_view query, std::string_view key, std::string& value) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) {
      value = std::string(pair.substr(eq + 1));
      return true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// d_m_y_ as three numbers each followed by "_".
bool ReadDate(const std::string& text, unsigned& day, unsigned& month, unsigned& year) {
  char tail = 0;
  return std::sscanf(text.c_str(), "%u_%u_%u%c", &day, &month, &year, &tail) == 4 && tail == '_';
}

std::string Answer(const std::string& requestLine, const std::string& clientCode) {
  // "GET target HTTP/x.y"; an absolute target is cut to its path.
  std::size_t first = requestLine.find(' ');
  std::size_t last = requestLine.rfind(' ');
  if (first == std::string::npos || last <= first || requestLine.compare(0, first, "GET") != 0)
    return Reply("400 Bad Request", "Bad request\r\n");
  std::string target = requestLine.substr(first + 1, last - first - 1);
  if (target.compare(0, 7, "http://") == 0) {
    std::size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  std::size_t mark = target.find('?');
  const std::string path = target.substr(0, mark);
  const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
  const bool current = path == "/cgi-bin/currency.pl", dated = path == "/cgi-bin/d_currency.pl";
  if (!current && !dated) return Reply("404 Not Found", "Not found\r\n");

  std::string code;
  if (!QueryValue(query, "S", code) || code != clientCode) return Reply("403 Forbidden", "Unknown client\r\n");

  if (current) {
    std::time_t now = std::time(nullptr);
    std::tm local = *std::localtime(&now);
    return Reply("200 OK", RatesBody(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour,
                                     local.tm_min, 1.0));
  }
  std::string date;
  unsigned day = 0, month = 0, year = 0;
  if (QueryValue(query, "D", date) && ReadDate(date, day, month, year))
    for (const TDatedSet& set : DatedSets)
      if (set.Day == day && set.Month == month && set.Year == year)
        return Reply("200 OK", RatesBody(day, month, year, 12, 0, set.Scale));
  return Reply("404 Not Found", "No rates for that date\r\n");
}

void Serve(Socket::THandle client, const std::string& clientCode) {
  std::string request;
  char block[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.find("\n\n") == std::string::npos) {
    if (request.size() > MaxRequestSize || Socket::WaitReadable(client, RequestWaitMs) != TStatus::Done) return;
    std::size_t received = 0;
    TStatus result = Socket::Receive(client, block, sizeof block, received);
    if (result == TStatus::WouldBlock) continue;
    if (result != TStatus::Done) return;
    request.append(block, received);
  }
  std::string line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::fprintf(stderr, "%s\n", line.c_str());

  const std::string reply = Answer(line, clientCode);
  std::size_t offset = 0;
  while (offset < reply.size()) {
    std::size_t sent = 0;
    TStatus result = Socket::Send(client, reply.data() + offset, reply.size() - offset, sent);
    if (result == TStatus::Done) offset += sent;
    else if (result != TStatus::WouldBlock || Socket::WaitWritable(client, RequestWaitMs) != TStatus::Done) return;
  }
}

int Usage() {
  std::fprintf(stderr, "usage: rate-service [--client-code CODE] PORT\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::string clientCode = TARVO_SERVICE_CLIENT_CODE;
  const char* portText = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--client-code") == 0 && i + 1 < argc) clientCode = argv[++i];
    else if (!portText) portText = argv[i];
    else return Usage();
  }
  char* end = nullptr;
  long port = portText ? std::strtol(portText, &end, 10) : -1;
  if (!portText || *end || port < 0 || port > 65535) return Usage();

  std::signal(SIGPIPE, SIG_IGN);
  uint16_t bound = 0;
  Socket::TSocket listener(Socket::Listen("127.0.0.1", (uint16_t)port, 16, bound));
  if (!listener.Valid()) {
    std::fprintf(stderr, "rate-service: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  if (port == 0) {
    std::printf("%u\n", (unsigned)bound);
    std::fflush(stdout);
  }
  for (;;) {
    if (Socket::WaitReadable(listener.Handle(), -1) != TStatus::Done) continue;
    Socket::TSocket client(Socket::Accept(listener.Handle()));
    if (client.Valid()) Serve(client.Handle(), clientCode);
  }
}
