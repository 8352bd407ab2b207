// The socket seam over Winsock 2 and select. While it waits, the calling
// thread's window messages are dispatched, so a window on that thread stays
// responsive during a transfer.
#ifndef _WIN32
#error "SocketWinsock.cpp is the win32 backend; the host build uses SocketPosix.cpp"
#endif

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#include "platform/nmhttp/AddressList.h"
#include "platform/nmhttp/Socket.h"

namespace Socket {
namespace {

// The longest stretch a wait blocks before it dispatches window messages.
constexpr int MessageSliceMs = 50;

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

TStatus ErrorResult(int error) {
  // A non-blocking connect that has started reports WSAEWOULDBLOCK here, so it is not taken for a
  // failure.
  if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) return TStatus::WouldBlock;
  if (error == WSAECONNREFUSED) return TStatus::Refused;
  return TStatus::Failed;
}

// A failed connect shows in the exception set, not the write set.
TStatus Wait(THandle socket, bool forWrite, int timeoutMs) {
  const SOCKET s = (SOCKET)socket;
  // The unsigned difference from start stays right when the tick counter wraps past zero.
  DWORD start = GetTickCount();
  for (;;) {
    // Each round blocks for at most one slice. With timeoutMs 120 the rounds last about 50, 50 and
    // 20 ms; with 0 the socket is polled once; a negative timeout uses full slices without end.
    int slice = MessageSliceMs;
    if (timeoutMs >= 0) {
      DWORD elapsed = GetTickCount() - start;
      if (elapsed >= (DWORD)timeoutMs) slice = 0;
      else if ((int)(timeoutMs - elapsed) < slice) slice = (int)(timeoutMs - elapsed);
    }
    // select overwrites its sets, so they are filled anew in every round.
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // The second field is in microseconds: a slice of 50 ms gives {0, 50000}.
    timeval wait{slice / 1000, (slice % 1000) * 1000};
    // Winsock ignores the first argument. The failed set is watched in both directions, so a
    // refused connect ends the wait, and ConnectOutcome then tells the reason.
    int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &wait);
    if (n > 0) return TStatus::Done;
    if (n < 0) return TStatus::Failed;
    if (timeoutMs >= 0 && GetTickCount() - start >= (DWORD)timeoutMs) return TStatus::TimedOut;
    // Window procedures run inside this call, so the code that is waiting can be entered again
    // from one of them.
    DispatchWindowMessages();
  }
}

}  // namespace

// Winsock counts its starts; the last Cleanup releases it.
bool Startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// Call it once for each Startup that returned true; a failed start is not counted.
void Cleanup() { WSACleanup(); }

std::vector<TAddress> LookUp(const std::string& host, uint16_t port) {
  // Name resolution needs Winsock started, so library is held until the addresses have been copied
  // out. If it is not ready, the list is empty, as for a host without addresses.
  TSocketLibrary library;
  if (!library.Ready()) return {};
  return ResolveStreamAddresses(host, port);
}

// After a failed connect the socket still comes back and the caller must close it; NoSocket means
// that nothing is left open.
THandle StartConnect(const TAddress& address, TStatus& result) {
  const sockaddr* target = reinterpret_cast<const sockaddr*>(address.Bytes);
  SOCKET s = socket(target->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET || !MakeNonBlocking(s)) {
    if (s != INVALID_SOCKET) closesocket(s);
    result = TStatus::Failed;
    return NoSocket;
  }
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  // The error code is read straight after connect, before another call can replace it.
  result = connect(s, target, address.Length) == 0 ? TStatus::Done : ErrorResult(WSAGetLastError());
  return (THandle)s;
}

TStatus ConnectOutcome(THandle socket) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt((SOCKET)socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
    return TStatus::Failed;
  if (error == 0) return TStatus::Done;
  TStatus result = ErrorResult(error);
  // A pending error is the final outcome of the attempt, so WouldBlock, which would send the
  // caller back to waiting, becomes Failed.
  return result == TStatus::WouldBlock ? TStatus::Failed : result;
}

TStatus WaitReadable(THandle socket, int timeoutMs) { return Wait(socket, false, timeoutMs); }
TStatus WaitWritable(THandle socket, int timeoutMs) { return Wait(socket, true, timeoutMs); }

TStatus Send(THandle socket, const char* data, std::size_t size, std::size_t& sent) {
  sent = 0;
  // Winsock takes the length as an int. Of 3,000,000,000 bytes at most 2,147,483,647 are offered
  // in one call, and sent tells the caller where to go on.
  int chunk = size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size;
  int n = send((SOCKET)socket, data, chunk, 0);
  if (n >= 0) {
    sent = (std::size_t)n;
    return TStatus::Done;
  }
  TStatus result = ErrorResult(WSAGetLastError());
  return result == TStatus::WouldBlock ? result : TStatus::Failed;
}

TStatus Receive(THandle socket, char* data, std::size_t size, std::size_t& received) {
  received = 0;
  // Capped to the range of an int, as in Send; a larger buffer is just filled less far.
  int chunk = size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size;
  int n = recv((SOCKET)socket, data, chunk, 0);
  if (n > 0) {
    received = (std::size_t)n;
    return TStatus::Done;
  }
  // An orderly end by the peer; size must be above 0, since an empty read also returns 0.
  if (n == 0) return TStatus::Closed;
  TStatus result = ErrorResult(WSAGetLastError());
  return result == TStatus::WouldBlock ? result : TStatus::Failed;
}

void Close(THandle socket) {
  if (socket != NoSocket) closesocket((SOCKET)socket);
}

void DispatchWindowMessages() {
  MSG message;
  // Empties the queue of the calling thread without waiting, for all of its windows.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace Socket
