// An HTTP/1.x reply read from its bytes as they come off the wire: the
// status line and header block, the framing that says where the body ends,
// and a chunked body taken apart. Pure: the transfer (NMHttp.cpp) brings
// the bytes and hands on what comes out.
//
// How the end of the body is known: with a Content-Length, once that many
// bytes are in; with Transfer-Encoding: chunked, once the last chunk and
// the trailer are in; with neither, at the orderly end of the stream.
// Framing that cannot be trusted (lengths that differ or are no number, a
// length beside a transfer coding, a coding other than chunked) is an error.
#ifndef TARVOPALM_NMHTTP_HTTPREPLY_H
#define TARVOPALM_NMHTTP_HTTPREPLY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace HttpReply {

// "HTTP/x.y NNN ..." gives NNN; anything else -1.
int StatusCode(std::string_view header) noexcept;

// Where the header block at the start of a reply's bytes ends.
struct THeaderEnd {
  std::size_t HeaderLength = 0;  // the header, its last line's end kept, the empty line not
  std::size_t BodyStart = 0;
};
// False while the block is not complete. The block ends with an empty
// line; bare line feeds are taken too.
bool FindHeaderEnd(std::string_view bytes, THeaderEnd& end) noexcept;

// How the end of a reply body is known.
enum class TFraming {
  Length,   // Content-Length: that many bytes
  Chunked,  // Transfer-Encoding: chunked: up to the last chunk and its trailer
  Close,    // neither: everything up to the orderly end of the stream
};

struct TBodyFraming {
  TFraming Framing = TFraming::Close;
  uint64_t Length = 0;  // for Length; values past the ceiling asked for are ceiling + 1
};

// The values of every header line named `name` (without regard to case),
// trimmed, in their order. The first line of header is the status line.
std::vector<std::string_view> HeaderValues(std::string_view header, std::string_view name);

// The framing of a reply from its header block.
TResult<TBodyFraming> ReplyFraming(std::string_view header, uint64_t ceiling);

// Takes a chunked body apart as it comes in: hexadecimal chunk sizes
// (optionally followed by extensions, which are ignored), each size line and
// each chunk's data ended by CR LF, the last chunk of size 0, then trailer
// lines up to an empty line. Anything else is an error, and so is a body
// past maxBody or a line past maxLine.
class TChunkedBody {
public:
  TChunkedBody(std::size_t maxBody, std::size_t maxLine) : m_maxBody(maxBody), m_maxLine(maxLine) {}

  // Takes the next bytes; true once the trailer's empty line is in (bytes
  // after it are not taken).
  TResult<bool> Feed(std::string_view bytes);
  // The data of the chunks so far.
  const std::string& Body() const { return m_body; }

private:
  enum class TState { SizeLine, Data, DataEnd, Trailer, Done };

  TResult<void> SizeLine();

  std::size_t m_maxBody, m_maxLine;
  TState m_state = TState::SizeLine;
  std::string m_line;
  uint64_t m_left = 0;
  std::string m_body;
};

// What one step of a reader brought.
struct TStep {
  // Whether this step hands on a piece of the body: for a length, each
  // block's share (the part of the length it holds); for the other
  // framings, the whole body once, when its end has come in (a chunked one
  // even when it is empty).
  bool HasBody = false;
  std::string_view Body;  // valid until the reader's next step
  bool Complete = false;  // the reply is whole; nothing more is taken
};

// Reads one reply, block by block as it arrives. Errors are final: a
// reader that returned one takes nothing more.
class TReader {
public:
  TReader(std::size_t maxHeader, std::size_t maxBody);

  // The next bytes received.
  TResult<TStep> Take(std::string_view bytes);
  // The orderly end of the stream: the rest of a body that ends with it,
  // or why the reply is cut short.
  TResult<TStep> End();

  bool HeaderRead() const { return m_headerRead; }
  // The status line and header lines, each line's end kept.
  const std::string& Header() const { return m_header; }
  // The status code; -1 until the header is read, or when it has none.
  int Status() const { return m_status; }
  // The Content-Length, once the header is read and its framing taken; 0
  // otherwise.
  uint64_t Announced() const { return m_announced; }

private:
  TResult<TStep> TakeHeader(std::string_view bytes);
  TResult<TStep> TakeBody(std::string_view bytes);
  TError Fail(std::string message);

  std::size_t m_maxHeader, m_maxBody;
  bool m_failed = false, m_complete = false;
  TError m_error;  // the first error, given again to every later step
  std::string m_pending;  // bytes before the end of the header block
  bool m_headerRead = false;
  std::string m_header;
  int m_status = -1;
  TFraming m_framing = TFraming::Close;
  uint64_t m_announced = 0, m_received = 0;
  TChunkedBody m_chunked;
  std::string m_unframed;  // a body that ends with the stream, until it does
};

}  // namespace HttpReply

#endif
