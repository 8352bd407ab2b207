// One connection of the HTTP server, its whole life as one chain on the
// server's loop it belongs to (one thread runs each loop, so its steps
// never run at once):
//
//   ReadFirstRequest or ReadRequest -> OnHead -> [100 Continue] -> ReadBody -> OnBody
//     -> Check (the proxy gate; a check that needs a hash waits off the
//        I/O threads, and is dropped if the client goes meanwhile)
//     -> Respond -> Send -> OnSent -> ReadRequest, or [Linger] -> End
//
// Beast's parser reads each request of the connection; what is not taken
// (RequestCheck.h) is refused in plain text, and the connection closed.
// A request (head and body) must have come whole HeadMs after the
// connection opened, or IdleMs after the answer before it, not reset by
// each byte (the stream's timer); an answer must be sent within
// SendingTime. A first request that has come with its connection is read
// at once, and an answer the system takes whole is sent at once, without
// a trip through the loop. The connection table (ConnectionTable.h)
// bounds the connections and may shut one down to make room; the session
// asks it before each answer begins. One log line (RequestLog.h) and one
// count of the metrics per request answered.
#ifndef TARVOPALM_SERVICE_HTTPSESSION_H
#define TARVOPALM_SERVICE_HTTPSESSION_H

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "service/ConnectionTable.h"
#include "service/ProxyGate.h"
#include "service/RateAnswer.h"
#include "service/RequestCheck.h"
#include "service/RequestLog.h"

namespace RateService {

// A request body, read and dropped: no answer takes one.
struct TDroppedBody {
  using value_type = std::uint64_t;  // the bytes dropped
  class reader {
   public:
    template <bool IsRequest, class TFields>
    reader(boost::beast::http::header<IsRequest, TFields>&, value_type& dropped) : m_dropped(dropped) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& error) { error = {}; }
    template <class TBuffers>
    std::size_t put(const TBuffers& buffers, boost::beast::error_code& error) {
      error = {};
      const std::size_t size = boost::asio::buffer_size(buffers);
      m_dropped += size;
      return size;
    }
    void finish(boost::beast::error_code& error) { error = {}; }

   private:
    value_type& m_dropped;
  };
};

// What every connection of one server shares.
struct TSessionCommon {
  TSessionCommon(const TAnswerContext& context, TProxyGate& gate, TConnectionTable& table, TConnectionLimits limits,
                 std::set<std::string> trustedProxies)
      : Context(context), Gate(gate), Table(table), Limits(limits), TrustedProxies(std::move(trustedProxies)) {}
  const TAnswerContext& Context;
  TProxyGate& Gate;
  TConnectionTable& Table;
  const TConnectionLimits Limits;
  // The proxies whose requests name their client in X-Forwarded-For.
  const std::set<std::string> TrustedProxies;
  std::atomic<bool> Draining{false};  // the server stops: answers close their connection
};

class THttpSession : public std::enable_shared_from_this<THttpSession> {
 public:
  using TSocket = boost::asio::ip::tcp::socket;
  // A connection just accepted from peer: admitted to the table and
  // served, or answered 503 and closed at once. The admission.
  static TConnectionTable::TAdmission Serve(TSocket socket, const boost::asio::ip::tcp::endpoint& peer,
                                            TSessionCommon& common);

  THttpSession(TSocket socket, TSessionCommon& common);
  ~THttpSession();
  THttpSession(const THttpSession&) = delete;
  THttpSession& operator=(const THttpSession&) = delete;

 private:
  using TAnswerBuffers = std::array<boost::asio::const_buffer, 2>;
  void NewParser();
  void ReadFirstRequest();
  void ReadRequest();
  void OnHead(boost::beast::error_code error, std::size_t);
  // The request whose head (or what came of it) was read: its log line is
  // owed from now on.
  void OpenRequest(const TRequestHeader& header);
  void OnContinueSent(boost::beast::error_code error, std::size_t);
  void ReadBody();
  void OnBody(boost::beast::error_code error, std::size_t);
  void Check();
  void WatchClient();
  void OnClientReadable(boost::beast::error_code error);
  void OnChecked(const TGateOutcome& outcome);
  void Respond(const TGateOutcome& outcome);
  void Refuse(const TRefusal& refusal, std::string line);
  void Send();
  void OnSent(boost::beast::error_code error, std::size_t);
  void Linger();
  void OnLingered(boost::beast::error_code error, std::size_t);
  // Closes the connection and forgets it; what is still under way ends,
  // and a request that came and was not answered is logged so.
  void End();

  boost::beast::tcp_stream m_stream;
  boost::beast::flat_buffer m_buffer;
  std::optional<boost::beast::http::request_parser<TDroppedBody>> m_parser;
  TSessionCommon& m_common;
  TConnection* m_connection = nullptr;  // held by the table until End
  std::string m_peer;                   // the address the connection comes from
  bool m_fromProxy = false;             // from a trusted proxy
  bool m_ended = false;
  // The request under way; open from its head's arrival to its log line.
  TRequest m_request;
  bool m_requestOpen = false;
  TRequestLogEntry m_entry;
  std::chrono::steady_clock::time_point m_arrived;
  std::shared_ptr<TProxyGate::TCheck> m_check;  // its credentials' check, while it waits
  // Its answer.
  std::string m_head;
  std::shared_ptr<const std::string> m_body;  // null: none sent (HEAD)
  std::optional<boost::beast::buffers_suffix<TAnswerBuffers>> m_unsent;  // what the system did not take at once
  bool m_closeAfter = false;
  bool m_refused = false;  // the request was refused, its head perhaps not read whole
};

}  // namespace RateService

#endif
