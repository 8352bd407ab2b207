// The rate request's side of the HTTP transfer: the request URLs, the
// request header changes, and the HTTP client events of TForm1 that turn
// the transfer's outcome into the refresh status or a parsed reply.
#include "conduit/RateRequest.h"

#include <cstdlib>

#include "conduit/RateReply.h"
#include "conduit/Settings.h"
#include "conduit/svr_unit1.h"
#include "platform/base/Text.h"

bool ReplyParsed = false;

namespace {

// The first line whose name (the text before its first ":") equals `name`
// without regard to case; lines.size() when there is none.
std::size_t FindHeaderLine(const std::vector<std::string>& lines, const std::string& name) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::size_t colon = line.find(':');
    std::size_t length = colon == std::string::npos ? line.size() : colon;
    if (Text::EqualNoCase(std::string_view(line).substr(0, length), name)) return i;
  }
  return lines.size();
}

// The request goes through a proxy only when one is both switched on and named.
bool ThroughProxy() { return Use_Proxy && !Proxy.empty(); }

}  // namespace

std::string RateServiceBaseAddress() {
#ifdef TARVO_RATE_SERVICE_URL_OVERRIDABLE
  if (const char* overridden = std::getenv("TARVO_RATE_SERVICE_URL"); overridden && *overridden)
    return overridden;
#endif
  return TARVO_RATE_SERVICE_URL;
}

std::string CurrentRatesUrl() {
  return RateServiceBaseAddress() + "/cgi-bin/currency.pl?&S=" + TARVO_SERVICE_CLIENT_CODE;
}

std::string DatedRatesUrl(unsigned day, unsigned month, unsigned year) {
  return RateServiceBaseAddress() + "/cgi-bin/d_currency.pl?D=" + std::to_string(day) + "_" +
         std::to_string(month) + "_" + std::to_string(year) + "_" + "&S=" + TARVO_SERVICE_CLIENT_CODE;
}

std::string EncodeBase64(const uint8_t* bytes, std::size_t count, uint16_t* length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((count + 2) / 3 * 4);
  for (std::size_t i = 0; i < count; i += 3) {
    const std::size_t left = count - i;
    const uint32_t group = (uint32_t)bytes[i] << 16 | (left > 1 ? (uint32_t)bytes[i + 1] << 8 : 0) |
                           (left > 2 ? (uint32_t)bytes[i + 2] : 0);
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += left > 1 ? alphabet[group >> 6 & 63] : '=';
    text += left > 2 ? alphabet[group & 63] : '=';
  }
  if (length) *length = text.size() > 0xFFFF ? (uint16_t)0xFFFF : (uint16_t)text.size();
  return text;
}

void SetHeaderLine(std::vector<std::string>& lines, const std::string& name, const std::string& value) {
  std::size_t at = FindHeaderLine(lines, name);
  std::string line = name + ": " + value;
  if (at < lines.size())
    lines[at] = line;
  else
    lines.push_back(line);
}

void RemoveHeaderLine(std::vector<std::string>& lines, const std::string& name) {
  std::size_t at = FindHeaderLine(lines, name);
  if (at < lines.size()) lines.erase(lines.begin() + (std::ptrdiff_t)at);
}

void TForm1::NMHTTP1AboutToSend(TObject*) {
  std::vector<std::string>& lines = NMHTTP1.HeaderInfo;
  if (ThroughProxy() && Proxy_Authorize && !(UserName.empty() && Password.empty())) {
    const std::string credentials = UserName + ":" + Password;
    const std::string encoded =
        EncodeBase64(reinterpret_cast<const uint8_t*>(credentials.data()), credentials.size());
    SetHeaderLine(lines, "Proxy-Authorization", "Basic " + encoded);
  } else {
    RemoveHeaderLine(lines, "Proxy-Authorization");
  }
  RemoveHeaderLine(lines, "Content-type");
  SetHeaderLine(lines, "GS-ignore", "cache");
  SetHeaderLine(lines, "Connection", "Close");
}

void TForm1::NMHTTP1PacketRecvd(TObject*) {
  if (NMHTTP1.BytesRecvd < NMHTTP1.BytesTotal) return;
  // Positions 10 to 12 (from 1) of the status line hold the status code.
  const std::string& header = NMHTTP1.Header;
  if (header.size() < 12 || header.compare(9, 3, "200") != 0) return;
  // A parse that fails has touched nothing; either way the transfer ends.
  if (SetRefreshStatus(RefreshNone, NMHTTP1.Body)) ReplyParsed = true;
  NMHTTP1.Abort();
}

void TForm1::NMHTTP1InvalidHost(bool& handled) {
  SetRefreshStatus(RefreshInvalidHost);
  handled = false;
}

void TForm1::NMHTTP1ConnectionFailed(TObject*) { SetRefreshStatus(RefreshConnectionFailed); }

void TForm1::NMHTTP1Failure(CmdType cmd) {
  if (cmd == CmdType::CmdGET && !NMHTTP1.Header.empty()) SetRefreshStatus(RefreshHttpError);
}

void TForm1::NMHTTP1Success(CmdType) {}

void TForm1::NMHTTP1HostResolved(TObject*) {}
