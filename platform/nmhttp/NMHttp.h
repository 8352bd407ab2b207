// TNMHTTP: a small HTTP/1.0 client component. One Get at a time; every
// event runs on the calling thread from inside Get.
#ifndef TARVOPALM_NMHTTP_H
#define TARVOPALM_NMHTTP_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nmhttp/Socket.h"
#include "platform/vcl/Classes.h"

// The commands whose end OnSuccess and OnFailure report; GET comes first.
enum class CmdType { CmdGET, CmdOPTIONS, CmdHEAD, CmdPOST, CmdPUT, CmdPATCH, CmdTRACE, CmdDELETE };

// Raised out of Get when a transfer ends by Abort, a timeout or a network error.
class ENMHttpError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using THandlerEvent = std::function<void(bool& handled)>;
using TCmdEvent = std::function<void(CmdType cmd)>;

class TNMHTTP : public TComponent {
public:
  explicit TNMHTTP(TComponent* owner);
  ~TNMHTTP() override;

  // Settings.
  int TimeOut = 20000;        // milliseconds for the lookup, the connect and each wait
                              // for a block; 0 or less waits without bound
  int DownloadLimit;          // milliseconds for a whole Get, from its start to the end of
                              // the reply; past it the transfer ends as a connection
                              // failure. 0 or less: no bound but TimeOut's
  int ReportLevel = 0;        // status report detail; no status events are raised
  uint16_t Port = 0;          // 0: the URL's port (80 when it names none)
  std::string Proxy;          // empty: connect to the URL's host
  uint16_t ProxyPort = 0;
  bool InputFileMode = false;   // only in-memory transfers are supported
  bool OutputFileMode = false;

  // The request header lines (request line first), composed by Get and
  // handed to OnAboutToSend; sent as the handler leaves them.
  std::vector<std::string> HeaderInfo;

  // The reply: status line and header lines once the header has been read,
  // and the body received so far. A body that announces its length grows
  // block by block; one whose end only the closing of the connection shows,
  // and a chunked one (taken apart into its data), is added whole, as one
  // block, once its end has come in.
  std::string Header;
  std::string Body;
  uint32_t BytesRecvd = 0;   // body bytes received so far
  uint32_t BytesTotal = 0;   // Content-Length announced, 0 when none
                             // (a reply with differing lengths, or with a length
                             // and a transfer coding, fails)

  // The largest body held; a longer reply ends the transfer with an error.
  std::size_t MaxBodySize = 1024 * 1024;
  // The longest reply header read; a longer one ends the transfer with an error.
  std::size_t MaxHeaderSize = 64 * 1024;

  // An HTTP/1.0 GET of an absolute http:// URL, directly or through Proxy.
  // Returns when the reply is complete; raises ENMHttpError when the
  // transfer ends otherwise. Errors raised by event handlers pass through.
  void Get(const std::string& url);
  // Stops the transfer in progress; Get then raises ENMHttpError.
  void Abort();

  TNotifyEvent OnAboutToSend;
  TNotifyEvent OnPacketRecvd;
  THandlerEvent OnInvalidHost;
  TNotifyEvent OnConnectionFailed;
  TCmdEvent OnFailure;
  TCmdEvent OnSuccess;
  TNotifyEvent OnHostResolved;

private:
  void CheckAbort() const;
  // The wait bound left for one wait of at most timeoutMs; -1 for none.
  int WaitBound(int timeoutMs) const;
  // True when a wait that ran out was cut short by DownloadLimit.
  bool DownloadTimeUp(int timeoutMs, int bound) const;
  // Ends the transfer as a connection failure once DownloadLimit has passed.
  [[noreturn]] void DownloadTookTooLong();
  std::vector<Socket::TAddress> ResolveHost(std::string host, uint16_t port, bool viaProxy, int timeoutMs);
  Socket::TSocket ConnectTo(const std::vector<Socket::TAddress>& addresses, int timeoutMs);
  void SendRequest(Socket::THandle socket, int timeoutMs);
  void ReceiveReply(Socket::THandle socket, int timeoutMs);
  // Waits for the socket to become readable; raises when the wait runs
  // out (a connection failure once DownloadLimit has passed) or fails.
  void WaitForReply(Socket::THandle socket, int timeoutMs);
  // Adds a piece of the body and tells OnPacketRecvd.
  void AddBlock(std::string_view block);
  void FinishReply();

  std::atomic<bool> m_abortRequested{false};
  int m_status = -1;
  bool m_downloadBounded = false;
  std::chrono::steady_clock::time_point m_downloadEnd;
};

#endif
