// The socket calls under TNMHTTP (and under the loopback servers of the
// tests): stream sockets that never block, and waits bounded in
// milliseconds. One backend per platform.
#ifndef TARVOPALM_NMHTTP_SOCKET_H
#define TARVOPALM_NMHTTP_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Socket {

using THandle = std::intptr_t;
constexpr THandle NoSocket = -1;

// A socket address as the system lays it out.
struct TAddress {
  unsigned char Bytes[128] = {};
  int Length = 0;
  bool IPv4 = false;
};

enum class TStatus {
  Done,        // the call did what was asked (a wait: the socket is ready)
  WouldBlock,  // nothing to do yet; a connect is under way
  Closed,      // the peer ended the stream in order
  Refused,     // nobody listens at that address
  TimedOut,
  Failed,
};

// Makes the socket library usable; true when it is. Each successful call
// is paired with one Cleanup; TSocketLibrary does both.
bool Startup();
void Cleanup();

// Blocking lookup of a host name or address literal, in the resolver's
// order; empty when the name cannot be resolved. May take as long as the
// system's resolver does. Starts the socket library for itself.
std::vector<TAddress> LookUp(const std::string& host, uint16_t port);

// Starts a connect on a new non-blocking socket; `result` is Done,
// WouldBlock (finish with WaitWritable and ConnectOutcome), Refused or Failed.
THandle StartConnect(const TAddress& address, TStatus& result);
// After the socket became writable: Done, Refused or Failed.
TStatus ConnectOutcome(THandle socket);

// A negative timeout waits without bound. Done, TimedOut or Failed.
TStatus WaitReadable(THandle socket, int timeoutMs);
TStatus WaitWritable(THandle socket, int timeoutMs);

// Done (with a count > 0), WouldBlock, Closed (Receive only) or Failed.
TStatus Send(THandle socket, const char* data, std::size_t size, std::size_t& sent);
TStatus Receive(THandle socket, char* data, std::size_t size, std::size_t& received);

void Close(THandle socket);

// Dispatches the calling thread's pending window messages (nothing where
// there are none), so that a wait on this thread keeps its windows alive.
void DispatchWindowMessages();

// Servers (the loopback servers of the tests; the conduit never listens),
// each starting the socket library for the rest of the process: a
// non-blocking listener on an IPv4 address literal; port 0 takes a free
// one, reported in boundPort.
THandle Listen(const std::string& address, uint16_t port, int backlog, uint16_t& boundPort);
// A waiting connection as a non-blocking socket, or NoSocket.
THandle Accept(THandle listener);
// Closes with a reset instead of an orderly end of the stream (servers
// use it to break a connection off).
void CloseWithReset(THandle socket);

// The socket library started for the scope of one object.
class TSocketLibrary {
public:
  TSocketLibrary() : m_ready(Startup()) {}
  ~TSocketLibrary() {
    if (m_ready) Cleanup();
  }
  TSocketLibrary(const TSocketLibrary&) = delete;
  TSocketLibrary& operator=(const TSocketLibrary&) = delete;
  bool Ready() const { return m_ready; }

private:
  bool m_ready;
};

// Owns one socket handle.
class TSocket {
public:
  TSocket() = default;
  explicit TSocket(THandle handle) : m_handle(handle) {}
  ~TSocket() { Reset(); }
  TSocket(TSocket&& other) noexcept : m_handle(other.Release()) {}
  TSocket& operator=(TSocket&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  THandle Handle() const { return m_handle; }
  bool Valid() const { return m_handle != NoSocket; }
  THandle Release() {
    THandle handle = m_handle;
    m_handle = NoSocket;
    return handle;
  }
  void Reset(THandle handle = NoSocket) {
    if (m_handle != NoSocket) Close(m_handle);
    m_handle = handle;
  }

private:
  THandle m_handle = NoSocket;
};

}  // namespace Socket

#endif
