// The socket seam over POSIX sockets and poll.
#ifdef _WIN32
#error "SocketPosix.cpp is the host backend; the win32 build uses SocketWinsock.cpp"
#endif

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/nmhttp/AddressList.h"
#include "platform/nmhttp/Socket.h"

namespace Socket {
namespace {

// F_SETFL replaces the whole set of flags, so the old ones are read first and kept.
bool MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Returns a non-blocking socket that the caller must close, or -1 with nothing left open.
// SOCK_CLOEXEC keeps it out of programs started through exec.
int NewStreamSocket(int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!MakeNonBlocking(fd)) {
    close(fd);
    return -1;
  }
#ifdef SO_NOSIGPIPE
  // Where this option exists, writing to a connection that the peer has closed gives an error
  // instead of raising SIGPIPE.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
}

TStatus Wait(THandle socket, short events, int timeoutMs) {
  pollfd entry{(int)socket, events, 0};
  for (;;) {
    int n = poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (n > 0) return TStatus::Done;  // errors and hang-ups show in the next call
    if (n == 0) return TStatus::TimedOut;
    // A signal that interrupts poll is no result, so the loop waits again.
    if (errno != EINTR) return TStatus::Failed;
  }
}

// EINPROGRESS is how a non-blocking connect says that it has started, so it counts as WouldBlock
// and not as a failure.
TStatus ErrorResult(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS) return TStatus::WouldBlock;
  if (error == ECONNREFUSED) return TStatus::Refused;
  return TStatus::Failed;
}

}  // namespace

bool Startup() { return true; }
void Cleanup() {}

std::vector<TAddress> LookUp(const std::string& host, uint16_t port) {
  return ResolveStreamAddresses(host, port);
}

// The socket is returned even when connect fails at once, so the caller closes it whatever result
// says; NoSocket means that none could be set up. After WouldBlock, WaitWritable and then
// ConnectOutcome tell how the attempt ended.
THandle StartConnect(const TAddress& address, TStatus& result) {
  const sockaddr* target = reinterpret_cast<const sockaddr*>(address.Bytes);
  int fd = NewStreamSocket(target->sa_family);
  if (fd < 0) {
    result = TStatus::Failed;
    return NoSocket;
  }
  // Small writes go out at once instead of being held back to be joined. The result is ignored
  // because the connection works without it.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int rc;
  do rc = connect(fd, target, (socklen_t)address.Length);
  while (rc != 0 && errno == EINTR);
  result = rc == 0 ? TStatus::Done : ErrorResult(errno);
  return fd;
}

// Ask this only once the socket is writable: SO_ERROR is also 0 while the connect is still under
// way, which would read as Done.
TStatus ConnectOutcome(THandle socket) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt((int)socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return TStatus::Failed;
  if (error == 0) return TStatus::Done;
  TStatus result = ErrorResult(error);
  return result == TStatus::WouldBlock ? TStatus::Failed : result;
}

TStatus WaitReadable(THandle socket, int timeoutMs) { return Wait(socket, POLLIN, timeoutMs); }
TStatus WaitWritable(THandle socket, int timeoutMs) { return Wait(socket, POLLOUT, timeoutMs); }

// Done may cover only part of the data: if 1000 bytes are given and the system takes 600, sent is
// 600 and the caller sends the rest.
TStatus Send(THandle socket, const char* data, std::size_t size, std::size_t& sent) {
  sent = 0;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a broken connection into an error return; SIGPIPE would by
    // default end the process.
    ssize_t n = send((int)socket, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      sent = (std::size_t)n;
      return TStatus::Done;
    }
    if (errno == EINTR) continue;
    TStatus result = ErrorResult(errno);
    return result == TStatus::WouldBlock ? result : TStatus::Failed;
  }
}

TStatus Receive(THandle socket, char* data, std::size_t size, std::size_t& received) {
  received = 0;
  for (;;) {
    ssize_t n = recv((int)socket, data, size, 0);
    if (n > 0) {
      received = (std::size_t)n;
      return TStatus::Done;
    }
    // Zero bytes mean that the peer has ended its side, so size must be above 0 for Closed to have
    // that meaning.
    if (n == 0) return TStatus::Closed;
    if (errno == EINTR) continue;
    TStatus result = ErrorResult(errno);
    return result == TStatus::WouldBlock ? result : TStatus::Failed;
  }
}

void Close(THandle socket) {
  if (socket != NoSocket) close((int)socket);
}

void CloseWithReset(THandle socket) {
  if (socket == NoSocket) return;
  // Lingering switched on with a time of 0 makes close drop unsent data and reset the connection
  // instead of ending it in the normal way.
  linger hard{1, 0};
  setsockopt((int)socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close((int)socket);
}

THandle Listen(const std::string& address, uint16_t port, int backlog, uint16_t& boundPort) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  // Takes a numeric IPv4 address only; a host name gives NoSocket before any socket is made.
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) return NoSocket;
  int fd = NewStreamSocket(AF_INET);
  if (fd < 0) return NoSocket;
  int one = 1;
  // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t size = sizeof local;
  // getsockname overwrites local with the address really bound. With port 0 the system picks a
  // free port, and this is how the caller learns it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    close(fd);
    return NoSocket;
  }
  boundPort = ntohs(local.sin_port);
  return fd;
}

THandle Accept(THandle listener) {
  int fd;
  do fd = accept((int)listener, nullptr, nullptr);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return NoSocket;
  // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is set again
  // here.
  if (!MakeNonBlocking(fd)) {
    close(fd);
    return NoSocket;
  }
  return fd;
}

// No window messages here, and the component is linked into the program.
void DispatchWindowMessages() {}

}  // namespace Socket
