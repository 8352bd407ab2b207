#include "service/System.h"

#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace RateService {
namespace {

// Descriptors kept for the store, the fetches and the log beside the connections.
constexpr rlim_t SpareDescriptors = 64;

}  // namespace

unsigned Processors() { return std::max(1u, std::thread::hardware_concurrency()); }

std::size_t RoomForConnections(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t needed = (rlim_t)wanted + SpareDescriptors;
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed ? needed : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur >= needed) return wanted;
  return limit.rlim_cur > SpareDescriptors * 2 ? (std::size_t)(limit.rlim_cur - SpareDescriptors) : 16;
}

void PrepareToListen(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ignored;
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ignored);
}

bool SharePort(boost::asio::ip::tcp::acceptor& acceptor) {
  const int on = 1;
  return ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

void AcceptWithData(boost::asio::ip::tcp::acceptor& acceptor, int seconds) {
  (void)::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

bool StopNewHandshakes(boost::asio::ip::tcp::acceptor& acceptor) {
  // A socket filter on the listening socket sees each segment from its TCP
  // header on: a segment with SYN and without ACK (a handshake's first) is
  // dropped, every other passes. The client's SYN is sent again a second
  // later, and then meets the closed socket.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),  // the flags
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
  };
  sock_fprog program{(unsigned short)(sizeof code / sizeof code[0]), code};
  return ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

bool FillRandom(unsigned char* data, std::size_t size) {
  return ::getrandom(data, size, 0) == static_cast<ssize_t>(size);
}

std::optional<boost::asio::ip::tcp::endpoint> ListeningEndpoint(std::intptr_t socket) {
  const int fd = static_cast<int>(socket);
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return std::nullopt;
  size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return std::nullopt;
  boost::asio::ip::tcp::endpoint endpoint;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (address.ss_family != AF_INET && address.ss_family != AF_INET6) || length > endpoint.capacity())
    return std::nullopt;
  std::memcpy(endpoint.data(), &address, length);
  endpoint.resize(length);
  return endpoint;
}

}  // namespace RateService
