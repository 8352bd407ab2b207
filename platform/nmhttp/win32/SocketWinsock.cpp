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
#include <mutex>

#include "platform/nmhttp/AddressList.h"
#include "platform/nmhttp/Socket.h"

namespace nmsocket {
namespace {

// The longest stretch a wait blocks before it dispatches window messages.
constexpr int MessageSliceMs = 50;

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

TResult ErrorResult(int error) {
  if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) return TResult::WouldBlock;
  if (error == WSAECONNREFUSED) return TResult::Refused;
  return TResult::Failed;
}

// A failed connect shows in the exception set, not the write set.
TResult Wait(THandle socket, bool forWrite, int timeoutMs) {
  const SOCKET s = (SOCKET)socket;
  DWORD start = GetTickCount();
  for (;;) {
    int slice = MessageSliceMs;
    if (timeoutMs >= 0) {
      DWORD elapsed = GetTickCount() - start;
      if (elapsed >= (DWORD)timeoutMs) slice = 0;
      else if ((int)(timeoutMs - elapsed) < slice) slice = (int)(timeoutMs - elapsed);
    }
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval wait{slice / 1000, (slice % 1000) * 1000};
    int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &wait);
    if (n > 0) return TResult::Done;
    if (n < 0) return TResult::Failed;
    if (timeoutMs >= 0 && GetTickCount() - start >= (DWORD)timeoutMs) return TResult::TimedOut;
    DispatchWindowMessages();
  }
}

}  // namespace

bool Startup() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

std::vector<TAddress> LookUp(const std::string& host, uint16_t port) {
  if (!Startup()) return {};
  return ResolveStreamAddresses(host, port);
}

THandle StartConnect(const TAddress& address, TResult& result) {
  const sockaddr* target = reinterpret_cast<const sockaddr*>(address.Bytes);
  SOCKET s = Startup() ? socket(target->sa_family, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  if (s == INVALID_SOCKET || !MakeNonBlocking(s)) {
    if (s != INVALID_SOCKET) closesocket(s);
    result = TResult::Failed;
    return NoSocket;
  }
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  result = connect(s, target, address.Length) == 0 ? TResult::Done : ErrorResult(WSAGetLastError());
  return (THandle)s;
}

TResult ConnectOutcome(THandle socket) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt((SOCKET)socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
    return TResult::Failed;
  if (error == 0) return TResult::Done;
  TResult result = ErrorResult(error);
  return result == TResult::WouldBlock ? TResult::Failed : result;
}

TResult WaitReadable(THandle socket, int timeoutMs) { return Wait(socket, false, timeoutMs); }
TResult WaitWritable(THandle socket, int timeoutMs) { return Wait(socket, true, timeoutMs); }

TResult Send(THandle socket, const char* data, std::size_t size, std::size_t& sent) {
  sent = 0;
  int chunk = size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size;
  int n = send((SOCKET)socket, data, chunk, 0);
  if (n >= 0) {
    sent = (std::size_t)n;
    return TResult::Done;
  }
  TResult result = ErrorResult(WSAGetLastError());
  return result == TResult::WouldBlock ? result : TResult::Failed;
}

TResult Receive(THandle socket, char* data, std::size_t size, std::size_t& received) {
  received = 0;
  int chunk = size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size;
  int n = recv((SOCKET)socket, data, chunk, 0);
  if (n > 0) {
    received = (std::size_t)n;
    return TResult::Done;
  }
  if (n == 0) return TResult::Closed;
  TResult result = ErrorResult(WSAGetLastError());
  return result == TResult::WouldBlock ? result : TResult::Failed;
}

void Close(THandle socket) {
  if (socket != NoSocket) closesocket((SOCKET)socket);
}

void CloseWithReset(THandle socket) {
  if (socket == NoSocket) return;
  linger hard{1, 0};
  setsockopt((SOCKET)socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  closesocket((SOCKET)socket);
}

THandle Listen(const std::string& address, uint16_t port, int backlog, uint16_t& boundPort) {
  if (!Startup()) return NoSocket;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) return NoSocket;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return NoSocket;
  int size = sizeof local;
  if (!MakeNonBlocking(s) || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      listen(s, backlog) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    closesocket(s);
    return NoSocket;
  }
  boundPort = ntohs(local.sin_port);
  return (THandle)s;
}

THandle Accept(THandle listener) {
  SOCKET s = accept((SOCKET)listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) return NoSocket;
  if (!MakeNonBlocking(s)) {
    closesocket(s);
    return NoSocket;
  }
  return (THandle)s;
}

void DispatchWindowMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void KeepCodeLoaded() {
  // Pinned: the module stays loaded until the process ends, whatever
  // FreeLibrary calls follow.
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&KeepCodeLoaded), &module);
}

}  // namespace nmsocket
