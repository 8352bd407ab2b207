// The HTTP reply reader on its own: every reply is read as one block and a
// byte at a time, and both must come out the same, as the network may cut
// a reply anywhere. The transfer around it is NMHttpTest's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nmhttp/HttpReply.h"

namespace {

using HttpReply::TReader;
using HttpReply::TStep;

constexpr std::size_t MaxHeader = 64;
constexpr std::size_t MaxBody = 32;

// How a reply came out: "error: ..." or "STATUS body", and the pieces of
// the body the reader handed on (each in brackets).
struct TRead {
  std::string Outcome;
  std::vector<std::string> Pieces;
};

TRead ReadInBlocks(const std::string& reply, std::size_t blockSize) {
  TReader reader(MaxHeader, MaxBody);
  TRead read;
  std::string body;
  auto step = [&](const TResult<TStep>& result) {
    if (!result) {
      read.Outcome = "error: " + result.Message();
      return true;
    }
    if (result.Value().HasBody) {
      read.Pieces.push_back(std::string(result.Value().Body));
      body += result.Value().Body;
    }
    if (result.Value().Complete) read.Outcome = std::to_string(reader.Status()) + " " + body;
    return result.Value().Complete;
  };
  bool done = false;
  for (std::size_t at = 0; at < reply.size() && !done; at += blockSize) done = step(reader.Take(reply.substr(at, blockSize)));
  if (!done) step(reader.End());
  return read;
}

const std::string Ok = "HTTP/1.1 200 OK\r\n";
const std::string Chunked = Ok + "Transfer-Encoding: chunked\r\n\r\n";

TEST(HttpReplyTest, OutcomeDoesNotDependOnHowTheBytesAreCut) {
  // The header bound: the status line and one header line of n bytes in all.
  auto headerOf = [](std::size_t n) { return Ok + "X: " + std::string(n - Ok.size() - 5, 'a') + "\r\n"; };
  struct Case {
    const char* Name;
    std::string Reply;
    const char* Outcome;
  } cases[] = {
      {"length; bytes past it not taken", Ok + "Content-Length: 3\r\n\r\nabcdef", "200 abc"},
      {"length 0", Ok + "Content-Length: 0\r\n\r\nabc", "200 "},
      {"no length: up to the end", "HTTP/1.0 404 Not Found\n\nnone here", "404 none here"},
      {"chunked with an extension and a trailer", Chunked + "3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\nzz",
       "200 abcde"},
      {"header of exactly the bound", headerOf(MaxHeader) + "\r\nbody", "200 body"},
      {"header one past the bound", headerOf(MaxHeader + 1) + "\r\nbody", "error: Reply header too long"},
      {"header without its end past the bound", Ok + std::string(MaxHeader, 'a'), "error: Reply header too long"},
      {"length past the body bound", Ok + "Content-Length: 33\r\n\r\n", "error: Reply body too long"},
      {"no length, past the body bound", Ok + "\r\n" + std::string(MaxBody + 1, 'a'), "error: Reply body too long"},
      {"chunked past the body bound", Chunked + "21\r\n", "error: Reply body too long"},
      {"lengths that differ", Ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "error: Reply has differing Content-Length headers"},
      {"chunked: data longer than its size", Chunked + "2\r\nabc\r\n0\r\n\r\n",
       "error: Bad chunked reply body: chunk data not ended by CR LF"},
      {"ends before the header", Ok, "error: Connection closed before the reply header"},
      {"ends inside the body", Ok + "Content-Length: 5\r\n\r\nab", "error: Connection closed before the end of the body"},
      {"ends before the last chunk", Chunked + "1\r\na\r\n", "error: Connection closed before the last chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadInBlocks(c.Reply, c.Reply.size()).Outcome, c.Outcome);
    EXPECT_EQ(ReadInBlocks(c.Reply, 1).Outcome, c.Outcome);
  }
}

// What the transfer tells its handler: a body with a length piece by piece
// as it comes, any other body once, whole (a chunked one even when empty).
TEST(HttpReplyTest, BodyIsHandedOnAsItsFramingAllows) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(ReadInBlocks(Ok + "Content-Length: 6\r\n\r\nabcdef", 40).Pieces, (Pieces{"ab", "cdef"}));
  EXPECT_EQ(ReadInBlocks(Ok + "\r\nabcdef", 21).Pieces, Pieces{"abcdef"});
  EXPECT_EQ(ReadInBlocks(Ok + "\r\n", 1).Pieces, Pieces{});
  EXPECT_EQ(ReadInBlocks(Chunked + "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", 5).Pieces, Pieces{"abcdef"});
  EXPECT_EQ(ReadInBlocks(Chunked + "0\r\n\r\n", 1).Pieces, Pieces{""});
}

TEST(HttpReplyTest, HeaderAndStatusStayReadableWhenTheFramingIsRefused) {
  TReader reader(MaxHeader, MaxBody);
  const auto step = reader.Take(Ok + "Transfer-Encoding: gzip\r\n\r\n");
  ASSERT_FALSE(step);
  EXPECT_EQ(step.Message(), "Unsupported Transfer-Encoding in the reply");
  EXPECT_EQ(reader.Header(), Ok + "Transfer-Encoding: gzip\r\n");
  EXPECT_EQ(reader.Status(), 200);
  EXPECT_EQ(reader.Announced(), 0u);
  EXPECT_EQ(reader.End().Message(), step.Message());
}

}  // namespace
