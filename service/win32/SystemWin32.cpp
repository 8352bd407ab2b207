// What the server asks of Windows. Windows has no bound on open sockets to
// raise, no port shared between listening sockets that the system fills
// in turn, no deferred accept the server uses, and no service manager
// that passes sockets: the first loop listens and hands the connections
// to the others, and a stop resets the handshakes that wait.
#include <winsock2.h>
#include <windows.h>
#include <ntsecapi.h>

#include <algorithm>

#include "service/System.h"

namespace RateService {

unsigned Processors() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  return std::max<unsigned>(1, system.dwNumberOfProcessors);
}

std::size_t RoomForConnections(std::size_t wanted) { return wanted; }

void PrepareToListen(boost::asio::ip::tcp::acceptor& acceptor) {
  const BOOL alone = TRUE;
  (void)::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&alone),
                     sizeof alone);
}

bool SharePort(boost::asio::ip::tcp::acceptor&) { return false; }

void AcceptWithData(boost::asio::ip::tcp::acceptor&, int) {}

bool StopNewHandshakes(boost::asio::ip::tcp::acceptor&) { return false; }

bool FillRandom(unsigned char* data, std::size_t size) {
  return RtlGenRandom(data, static_cast<ULONG>(size)) != FALSE;
}

std::optional<boost::asio::ip::tcp::endpoint> ListeningEndpoint(std::intptr_t) { return std::nullopt; }

}  // namespace RateService
