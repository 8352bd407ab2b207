/*
 * Turns a reply's bytes, cut into blocks at arbitrary places, into a header, a status code and
 * pieces of body. TReader::Take gathers bytes until FindHeaderEnd reports the empty line;
 * ReplyFraming then decides how the body ends, and TakeBody treats the later bytes accordingly,
 * with TChunkedBody undoing the chunks. All progress is kept between calls, so blocks must come in
 * stream order, with End called when the peer closes. Size limits are checked before bytes join
 * the body.
 */
#include "platform/nmhttp/HttpReply.h"

#include <algorithm>
#include <utility>

#include "platform/base/Text.h"

namespace HttpReply {
namespace {

using Text::EqualNoCase;
using Text::Trim;

TError ChunkedFault(const char* what) { return Failure(std::string("Bad chunked reply body: ") + what); }

TError BodyTooLong() { return Failure("Reply body too long"); }

}  // namespace

// In "HTTP/1.0 200 OK" the space is at 8, so at least 12 bytes are needed, and bytes 9 to 11 build
// up 2, 20, 200.
int StatusCode(std::string_view header) noexcept {
  if (header.size() < 5 || !EqualNoCase(header.substr(0, 5), "HTTP/")) return -1;
  std::size_t space = header.find(' ');
  if (space == std::string_view::npos || header.size() < space + 4) return -1;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (header[i] < '0' || header[i] > '9') return -1;
    code = code * 10 + (header[i] - '0');
  }
  return code;
}

bool FindHeaderEnd(std::string_view bytes, THeaderEnd& end) noexcept {
  // The earlier empty line wins, so one of the other kind inside the body is not taken for the
  // header's end. For "A\r\n\r\nB" crlf is 1: the header is 3 bytes long and the body starts at 5.
  const std::size_t crlf = bytes.find("\r\n\r\n"), lf = bytes.find("\n\n");
  if (lf != std::string_view::npos && (crlf == std::string_view::npos || lf < crlf)) {
    end.HeaderLength = lf + 1;
    end.BodyStart = lf + 2;
    return true;
  }
  if (crlf != std::string_view::npos) {
    end.HeaderLength = crlf + 2;
    end.BodyStart = crlf + 4;
    return true;
  }
  return false;
}

std::vector<std::string_view> HeaderValues(std::string_view header, std::string_view name) {
  std::vector<std::string_view> values;
  // Starting at the first line feed skips the status line. The values are views into header, which
  // must outlive them.
  std::size_t start = header.find('\n');
  while (start != std::string_view::npos && start + 1 < header.size()) {
    std::size_t end = header.find('\n', start + 1);
    std::string_view line = header.substr(start + 1, end == std::string_view::npos ? header.npos : end - start - 1);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualNoCase(Trim(line.substr(0, colon)), name))
      values.push_back(Trim(line.substr(colon + 1)));
    start = end;
  }
  return values;
}

TResult<TBodyFraming> ReplyFraming(std::string_view header, uint64_t ceiling) {
  const std::vector<std::string_view> codings = HeaderValues(header, "Transfer-Encoding");
  const std::vector<std::string_view> lengths = HeaderValues(header, "Content-Length");
  TBodyFraming framing;
  if (!codings.empty()) {
    if (!lengths.empty()) return Failure("Reply has both a Content-Length and a Transfer-Encoding");
    if (codings.size() != 1 || !EqualNoCase(codings.front(), "chunked"))
      return Failure("Unsupported Transfer-Encoding in the reply");
    framing.Framing = TFraming::Chunked;
    return framing;
  }
  if (lengths.empty()) return framing;
  // Repeats are compared as text: 5 and 5 pass, 5 and 05 do not.
  for (std::string_view value : lengths)
    if (value != lengths.front()) return Failure("Reply has differing Content-Length headers");
  std::string_view value = lengths.front();
  if (value.empty()) return Failure("Reply has an empty Content-Length");
  uint64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return Failure("Reply has a Content-Length that is not a number");
    // Growth stops past the ceiling, which bounds the value at ten times the ceiling plus 9, but
    // later characters are still checked. With a ceiling of 100, "99999" goes 9, 99, 999, stays
    // there and is reported as 101, which TakeHeader refuses.
    if (length <= ceiling) length = length * 10 + (uint64_t)(c - '0');
  }
  framing.Framing = TFraming::Length;
  framing.Length = length > ceiling ? ceiling + 1 : length;
  return framing;
}

// ---- a chunked body ----

TResult<bool> TChunkedBody::Feed(std::string_view bytes) {
  // A cut may fall anywhere: "5\r\nhel" leaves m_left at 2 in Data, and "lo\r\n0\r\n\r\n" then
  // ends the chunk, reads size 0 and the empty trailer line, and reaches Done.
  for (std::size_t i = 0; i < bytes.size() && m_state != TState::Done;) {
    if (m_state == TState::Data) {
      const std::size_t take = (std::size_t)std::min<uint64_t>(bytes.size() - i, m_left);
      m_body.append(bytes.data() + i, take);
      m_left -= take;
      i += take;
      if (m_left == 0) m_state = TState::DataEnd;
      continue;
    }
    const char c = bytes[i++];
    if (m_state == TState::DataEnd) {
      // Here m_line remembers the CR: while it is empty a CR is due, afterwards an LF. It starts
      // out empty because the size line was cleared when it ended.
      if (c != (m_line.empty() ? '\r' : '\n')) return ChunkedFault("chunk data not ended by CR LF");
      if (m_line.empty()) {
        m_line += c;
      } else {
        m_line.clear();
        m_state = TState::SizeLine;
      }
      continue;
    }
    // A size line or a trailer line.
    if (c == '\n') {
      if (m_line.empty() || m_line.back() != '\r') return ChunkedFault("line not ended by CR LF");
      m_line.pop_back();
      if (m_state == TState::SizeLine) TARVO_TRY(SizeLine());
      else if (m_line.empty()) m_state = TState::Done;
      else if (m_line.find(':') == std::string::npos) return ChunkedFault("trailer line without a name");
      m_line.clear();
      continue;
    }
    if (m_line.size() >= m_maxLine) return ChunkedFault("line too long");
    // A CR is stored first and judged by the byte after it; anything but LF is an error.
    if (!m_line.empty() && m_line.back() == '\r') return ChunkedFault("bare CR");
    m_line += c;
  }
  return m_state == TState::Done;
}

TResult<void> TChunkedBody::SizeLine() {
  std::size_t i = 0;
  uint64_t chunk = 0;
  for (; i < m_line.size() && Text::HexDigitValue(m_line[i]) >= 0; ++i) {
    chunk = chunk * 16 + (uint64_t)Text::HexDigitValue(m_line[i]);
    // Checked after each digit, so a long size is refused early instead of wrapping round. "1a;x"
    // gives 1, then 26, and stops at the semicolon.
    if (chunk > m_maxBody) return BodyTooLong();
  }
  if (i == 0 || (i < m_line.size() && m_line[i] != ';')) return ChunkedFault("chunk size is not a hexadecimal number");
  if (m_body.size() + chunk > m_maxBody) return BodyTooLong();
  m_left = chunk;
  m_state = chunk == 0 ? TState::Trailer : TState::Data;
  return {};
}

// ---- a reply ----

TReader::TReader(std::size_t maxHeader, std::size_t maxBody)
    : m_maxHeader(maxHeader), m_maxBody(maxBody), m_chunked(maxBody, maxHeader) {}

TError TReader::Fail(std::string message) {
  m_failed = true;
  m_error = Failure(std::move(message));
  return m_error;
}

TResult<TStep> TReader::Take(std::string_view bytes) {
  if (m_failed) return m_error;
  // An empty block does not mean the end of the stream; that is reported through End.
  if (m_complete || bytes.empty()) return TStep{false, {}, m_complete};
  if (!m_headerRead) return TakeHeader(bytes);
  // The first body bytes were handed on from the header's buffer.
  if (!m_pending.empty()) std::string().swap(m_pending);
  return TakeBody(bytes);
}

TResult<TStep> TReader::TakeHeader(std::string_view bytes) {
  m_pending.append(bytes);
  THeaderEnd end;
  const bool found = FindHeaderEnd(m_pending, end);
  // A header of maxHeader bytes is whole only once the empty line after it
  // (CR LF, two bytes) is in: a block without its end is too long only past
  // that, so that the outcome does not depend on how the bytes were cut.
  if (found ? end.HeaderLength > m_maxHeader : m_pending.size() > m_maxHeader + 1)
    return Fail("Reply header too long");
  if (!found) return TStep{};
  // Header and status are stored before the framing is judged, so the caller can read them even
  // when the framing is refused.
  m_header = m_pending.substr(0, end.HeaderLength);
  m_headerRead = true;
  m_status = StatusCode(m_header);
  const auto framing = ReplyFraming(m_header, m_maxBody);
  if (!framing) return Fail(framing.Message());
  if (framing.Value().Length > m_maxBody) return Fail(BodyTooLong().Message);
  m_framing = framing.Value().Framing;
  m_announced = framing.Value().Length;
  // A length of 0 has to finish here, since TakeBody runs only when there are body bytes.
  if (m_framing == TFraming::Length && m_announced == 0) {
    m_complete = true;
    return TStep{false, {}, true};
  }
  if (end.BodyStart >= m_pending.size()) return TStep{};
  return TakeBody(std::string_view(m_pending).substr(end.BodyStart));
}

TResult<TStep> TReader::TakeBody(std::string_view bytes) {
  TStep step;
  switch (m_framing) {
    case TFraming::Length: {
      // Bytes past the announced length are dropped: with 10 announced and 8 received, a block of
      // 5 yields 2 and completes the reply.
      const std::size_t share = (std::size_t)std::min<uint64_t>(bytes.size(), m_announced - m_received);
      m_received += share;
      step = {true, bytes.substr(0, share), m_received >= m_announced};
      break;
    }
    case TFraming::Chunked: {
      const auto done = m_chunked.Feed(bytes);
      if (!done) return Fail(done.Message());
      if (done.Value()) step = {true, m_chunked.Body(), true};
      break;
    }
    case TFraming::Close:
      if (m_unframed.size() + bytes.size() > m_maxBody) return Fail(BodyTooLong().Message);
      m_unframed.append(bytes);
      break;
  }
  m_complete = step.Complete;
  return step;
}

TResult<TStep> TReader::End() {
  if (m_failed) return m_error;
  if (m_complete) return TStep{false, {}, true};
  if (!m_headerRead) return Fail("Connection closed before the reply header");
  if (m_framing == TFraming::Chunked) return Fail("Connection closed before the last chunk");
  if (m_framing == TFraming::Length) return Fail("Connection closed before the end of the body");
  // What remains is Close framing, where the end of the stream completes the body. The returned
  // view points into m_unframed, so the reader must outlive its use.
  m_complete = true;
  return TStep{!m_unframed.empty(), m_unframed, true};
}

}  // namespace HttpReply
