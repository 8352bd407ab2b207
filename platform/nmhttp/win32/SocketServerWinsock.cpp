// The listening half of the socket seam over Winsock 2, for the loopback
// servers of the tests. It sits in a unit of its own so that a program that
// never listens links none of it.
#ifndef _WIN32
#error "SocketServerWinsock.cpp is the win32 backend; the host build uses SocketPosix.cpp"
#endif

#include <winsock2.h>
#include <windows.h>

#include "platform/nmhttp/Socket.h"

namespace Socket {
namespace {

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

THandle Listen(const std::string& address, uint16_t port, int backlog, uint16_t& boundPort) {
  if (!Startup()) return NoSocket;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = inet_addr(address.c_str());
  if (local.sin_addr.s_addr == INADDR_NONE && address != "255.255.255.255") return NoSocket;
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

void CloseWithReset(THandle socket) {
  if (socket == NoSocket) return;
  linger hard{1, 0};
  setsockopt((SOCKET)socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  closesocket((SOCKET)socket);
}

}  // namespace Socket
