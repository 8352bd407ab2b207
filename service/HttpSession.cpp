#include "service/HttpSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <cstdint>
#include <cstdio>

#include "service/Log.h"
#include "service/sources/Calendar.h"

namespace RateService {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;

namespace {

// How long an answer may take to be sent, and how long a connection closed
// our way waits for its client's end.
constexpr std::chrono::milliseconds SendingTime{15000};
constexpr std::chrono::milliseconds LingerTime{1000};
constexpr std::size_t LingerPiece = 4096;

std::string_view View(const beast::flat_buffer& buffer) {
  return std::string_view(static_cast<const char*>(buffer.data().data()), buffer.data().size());
}

// The head of an answer: the status line, Date, Content-Type,
// Proxy-Authenticate when credentials are asked for, Allow with a 405,
// Connection when it is closed, Content-Length.
std::string ReplyHead(bool http10, unsigned status, const char* type, std::size_t length, bool close,
                      bool askForCredentials) {
  // The date changes once a second: it is made once a second.
  thread_local std::int64_t dated = -1;
  thread_local char date[40];
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  if (now != dated) {
    const TCivilTime time = CivilTime(now);
    std::snprintf(date, sizeof date, "%s, %02u %s %04lld %02u:%02u:%02u GMT", WeekdayAbbreviation(time.Weekday),
                  time.Date.Day, MonthAbbreviation(time.Date.Month), static_cast<long long>(time.Date.Year),
                  time.Hour, time.Minute, time.Second);
    dated = now;
  }
  const beast::string_view reason = http::obsolete_reason(http::int_to_status(status));
  std::string head;
  head.reserve(224);
  head.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ").append(std::to_string(status)).append(" ");
  head.append(reason.data(), reason.size());
  head.append("\r\nDate: ").append(date).append("\r\nContent-Type: ").append(type);
  if (askForCredentials) head.append("\r\nProxy-Authenticate: Basic realm=\"").append(ProxyRealm).append("\"");
  if (status == 405) head.append("\r\nAllow: GET, HEAD");
  if (close) head.append("\r\nConnection: close");
  head.append("\r\nContent-Length: ").append(std::to_string(length)).append("\r\n\r\n");
  return head;
}

}  // namespace

THttpSession::THttpSession(TSocket socket, TSessionCommon& common) : m_stream(std::move(socket)), m_common(common) {}

THttpSession::~THttpSession() { End(); }

TConnectionTable::TAdmission THttpSession::Serve(TSocket socket, const asio::ip::tcp::endpoint& peer,
                                                TSessionCommon& common) {
  error_code error;
  const auto opened = std::chrono::steady_clock::now();
  auto session = std::make_shared<THttpSession>(std::move(socket), common);
  session->m_peer = AddressText(peer.address());
  session->m_fromProxy = common.TrustedProxies.count(session->m_peer) != 0;

  auto connection = std::make_unique<TConnection>();
  connection->Address = session->m_peer;
  connection->Close = [weak = std::weak_ptr<THttpSession>(session)] {
    if (std::shared_ptr<THttpSession> held = weak.lock())
      asio::post(held->m_stream.get_executor(), [held] { held->End(); });
  };
  TConnection* admitted = nullptr;
  // A proxy's connections are held to the bound of the clients its
  // requests name, not to one of its own.
  const TConnectionTable::TAdmission admission =
      common.Table.Admit(std::move(connection), NowMs(), admitted, !session->m_fromProxy);
  if (admission != TConnectionTable::TAdmission::Admitted) {
    // A fresh socket's send buffer takes a short answer whole; what it does
    // not take is not waited for.
    const std::string body = admission == TConnectionTable::TAdmission::AddressFull
                                 ? "Too many connections from your address\r\n"
                                 : "Too many connections\r\n";
    const std::string reply = ReplyHead(true, 503, "text/plain", body.size(), true, false) + body;
    TSocket& raw = session->m_stream.socket();
    raw.non_blocking(true, error);
    raw.send(asio::buffer(reply), 0, error);
    raw.shutdown(TSocket::shutdown_send, error);
    session->m_ended = true;
    return admission;
  }
  session->m_connection = admitted;
  asio::dispatch(session->m_stream.get_executor(), [session, opened] {
    if (session->m_ended) return;  // shut down to make room meanwhile
    // The first request, head and body, must have come whole HeadMs after
    // the connection opened, however slowly its bytes come.
    session->m_stream.expires_at(opened + std::chrono::milliseconds(session->m_common.Limits.HeadMs));
    session->ReadFirstRequest();
  });
  return admission;
}

void THttpSession::NewParser() {
  m_parser.emplace();
  m_parser->header_limit(MaxRequestHead);
  m_parser->body_limit(MaxRequestBody);
  // Empty lines before a request line are passed over.
  m_buffer.consume(LeadingEmptyLines(View(m_buffer)));
}

void THttpSession::ReadFirstRequest() {
  NewParser();
  // The request has most often come with the connection: it is read at
  // once, and waited for only when it has not.
  error_code error;
  m_stream.socket().non_blocking(true, error);
  if (!error) http::read_header(m_stream.socket(), m_buffer, *m_parser, error);
  if (error == asio::error::would_block)
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            beast::bind_front_handler(&THttpSession::OnHead, shared_from_this()));
  else
    OnHead(error, 0);
}

void THttpSession::ReadRequest() {
  NewParser();
  http::async_read_header(m_stream, m_buffer, *m_parser, beast::bind_front_handler(&THttpSession::OnHead,
                                                                                   shared_from_this()));
}

void THttpSession::OnHead(error_code error, std::size_t) {
  if (m_ended) return;
  const TRequestHeader& header = m_parser->get();
  if (error) {
    const std::string_view unread = View(m_buffer);
    // Empty lines that came after the parser began to wait for a request.
    if (error == http::error::bad_method && LeadingEmptyLines(unread) > 0) {
      ReadRequest();
      return;
    }
    const TRefusal refusal = RefusalOfUnreadHead(error, header, unread);
    if (!refusal) {
      End();  // the client went, or sent too slowly: nobody to answer
      return;
    }
    OpenRequest(header);
    Refuse(refusal, LineOfUnreadHead(header, unread));
    return;
  }
  OpenRequest(header);
  if (const TRefusal refusal = CheckRequest(header)) {
    Refuse(refusal, LineOfUnreadHead(header, {}));
    return;
  }
  m_request = TakeRequest(header, m_parser->keep_alive(), m_parser->content_length().value_or(0));
  m_entry.Line = m_request.Line;
  // A client that asks waits to be told to send its body.
  if (m_request.ExpectsContinue && !m_request.Http10 && m_buffer.size() < m_request.BodyLength) {
    static const std::string Continue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(m_stream, asio::buffer(Continue),
                      beast::bind_front_handler(&THttpSession::OnContinueSent, shared_from_this()));
    return;
  }
  ReadBody();
}

void THttpSession::OpenRequest(const TRequestHeader& header) {
  m_arrived = std::chrono::steady_clock::now();
  m_entry = TRequestLogEntry{};
  m_entry.Peer = m_peer;
  m_entry.Received = std::chrono::system_clock::now();
  TLoggedHeaders logged = LoggedHeaders(header);
  m_entry.Referer = std::move(logged.Referer);
  m_entry.UserAgent = std::move(logged.UserAgent);
  m_requestOpen = true;
}

void THttpSession::OnContinueSent(error_code error, std::size_t) {
  if (m_ended) return;
  if (error) {
    End();
    return;
  }
  ReadBody();
}

void THttpSession::ReadBody() {
  if (m_parser->is_done()) {
    OnBody({}, 0);
    return;
  }
  // Read and dropped, within the time the request has.
  http::async_read(m_stream, m_buffer, *m_parser, beast::bind_front_handler(&THttpSession::OnBody,
                                                                            shared_from_this()));
}

void THttpSession::OnBody(error_code error, std::size_t) {
  if (m_ended) return;
  if (error || !TConnectionTable::BeginAnswer(*m_connection)) {
    End();  // cut, too slow, or shut down to make room: not answered
    return;
  }
  m_stream.expires_never();
  // The client a trusted proxy names is the one the bounds and the gate
  // see, and the log names.
  const std::string client = m_fromProxy && m_request.ForwardedFor ? *m_request.ForwardedFor : m_peer;
  m_entry.Peer = client;
  if (!m_common.Table.Rebind(*m_connection, client)) {
    // Not 503: the proxy would take that for the whole service failing.
    Refuse(TRefusal{429, "Too many connections from your address"}, m_request.Line);
    return;
  }
  if (std::optional<TGateOutcome> outcome = m_common.Gate.CheckAtOnce(m_request.Authorization)) {
    Respond(*outcome);
    return;
  }
  // The hash runs on the gate's threads; its outcome comes back to this
  // connection's loop. Meanwhile the connection is watched: a client
  // that goes takes its check with it.
  m_check = m_common.Gate.CheckLater(
      client, *m_request.Authorization, [self = shared_from_this()](TGateOutcome outcome) {
        asio::post(self->m_stream.get_executor(), [self, outcome = std::move(outcome)] { self->OnChecked(outcome); });
      });
  WatchClient();
}

void THttpSession::WatchClient() {
  m_stream.socket().async_wait(TSocket::wait_read, beast::bind_front_handler(&THttpSession::OnClientReadable,
                                                                           shared_from_this()));
}

void THttpSession::OnClientReadable(error_code error) {
  if (m_ended || !m_check || error == asio::error::operation_aborted) return;
  if (!error) {
    char probe;
    const std::size_t got = m_stream.socket().receive(asio::buffer(&probe, 1), TSocket::message_peek, error);
    if (!error && got > 0) return;  // the next request, sent ahead: it waits for its turn
    if (error == asio::error::would_block || error == asio::error::try_again) {
      WatchClient();
      return;
    }
  }
  End();  // the client's end, or a failure: its check is dropped
}

void THttpSession::OnChecked(const TGateOutcome& outcome) {
  if (m_ended || !m_check) return;
  m_check.reset();
  error_code ignored;
  m_stream.socket().cancel(ignored);  // the watch
  Respond(outcome);
}

void THttpSession::Respond(const TGateOutcome& outcome) {
  const TAnswer answer = outcome.Stopped    ? ServiceStopping()
                         : !outcome.Allowed ? ProxyAuthorisationRequired()
                                            : Answer(m_common.Context, m_request.Method, m_request.Target,
                                                     m_request.Authorization, m_request.FromBrowser);
  // HTTP/1.0 requests, the conduit's, are answered as an HTTP/1.0 server
  // answers them and closed; HTTP/1.1 ones keep their connection unless
  // they ask to close it, or the service stops.
  m_closeAfter = !m_request.KeepsConnection || outcome.Stopped || m_common.Draining.load();
  m_entry.User = outcome.User;
  m_entry.Status = (unsigned)answer.Status;
  m_entry.Bytes = answer.Body->size();
  m_head = ReplyHead(m_request.Http10, (unsigned)answer.Status, answer.ContentType, answer.Body->size(), m_closeAfter,
                     answer.AskForCredentials);
  m_body = m_request.Method == "HEAD" ? nullptr : answer.Body;
  Send();
}

void THttpSession::Refuse(const TRefusal& refusal, std::string line) {
  if (!TConnectionTable::BeginAnswer(*m_connection)) {
    End();
    return;
  }
  auto body = std::make_shared<const std::string>(std::string(refusal.Reason) + "\r\n");
  m_entry.Line = std::move(line);
  m_entry.User.clear();
  m_entry.Status = refusal.Status;
  m_entry.Bytes = body->size();
  // As the service's own look: HTTP/1.0, plain text, closed.
  m_closeAfter = m_refused = true;
  m_head = ReplyHead(true, refusal.Status, "text/plain", body->size(), true, false);
  m_body = std::move(body);
  m_stream.expires_never();
  Send();
}

void THttpSession::Send() {
  const TAnswerBuffers answer{asio::buffer(m_head), m_body ? asio::buffer(*m_body) : asio::const_buffer()};
  // Most answers fit in what the system takes at once: sent at once, and
  // waited for only when they do not.
  error_code error;
  const std::size_t sent = asio::write(m_stream.socket(), answer, error);
  if (error != asio::error::would_block) {
    OnSent(error, sent);
    return;
  }
  m_unsent.emplace(answer);
  m_unsent->consume(sent);
  m_stream.expires_after(SendingTime);
  asio::async_write(m_stream, *m_unsent, beast::bind_front_handler(&THttpSession::OnSent, shared_from_this()));
}

void THttpSession::OnSent(error_code error, std::size_t) {
  if (m_ended) return;
  if (error) {
    End();  // its answer was not sent whole
    return;
  }
  if (TMetrics* metrics = m_common.Context.Metrics)
    metrics->CountRequest(m_entry.Status,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - m_arrived).count());
  LogLine(RequestLogLine(m_entry));
  m_requestOpen = false;
  TConnectionTable::EndAnswer(*m_connection, NowMs());
  // Draining is read after the connection is Waiting again: either this
  // sees the stop, or the stop sees the connection waiting and shuts it.
  if (m_closeAfter || m_common.Draining.load()) {
    // Closing the socket with bytes of the client unread would reset the
    // connection and could lose the answer. A request read whole, with
    // nothing behind it, leaves none: closed at once.
    error_code error;
    const std::size_t waiting = m_stream.socket().available(error);
    if (m_refused || m_buffer.size() > 0 || waiting > 0 || error) {
      Linger();
      return;
    }
    End();
    return;
  }
  m_stream.expires_after(std::chrono::milliseconds(m_common.Limits.IdleMs));
  ReadRequest();
}

void THttpSession::Linger() {
  // Closed our way; what the client still sends is read and dropped until
  // it closes its way, for a moment.
  error_code ignored;
  m_stream.socket().shutdown(TSocket::shutdown_send, ignored);
  m_stream.expires_after(LingerTime);
  m_buffer.consume(m_buffer.size());
  m_stream.async_read_some(m_buffer.prepare(LingerPiece),
                           beast::bind_front_handler(&THttpSession::OnLingered, shared_from_this()));
}

void THttpSession::OnLingered(error_code error, std::size_t) {
  if (m_ended) return;
  if (error) {
    End();
    return;
  }
  m_stream.async_read_some(m_buffer.prepare(LingerPiece),
                           beast::bind_front_handler(&THttpSession::OnLingered, shared_from_this()));
}

void THttpSession::End() {
  if (m_ended) return;
  m_ended = true;
  if (m_check) {
    m_common.Gate.Cancel(m_check);
    m_check.reset();
  }
  if (m_requestOpen) {
    // A request that came and was not answered whole: status 0.
    m_entry.Status = 0;
    m_entry.Bytes = 0;
    LogLine(RequestLogLine(m_entry));
    m_requestOpen = false;
  }
  error_code ignored;
  m_stream.socket().close(ignored);
  if (m_connection) {
    m_common.Table.Remove(m_connection);
    m_connection = nullptr;
  }
}

}  // namespace RateService
