// systemd: sockets passed as LISTEN_FDS descriptors from 3 on, for the
// process LISTEN_PID names; notifications as one datagram each to the
// AF_UNIX socket NOTIFY_SOCKET names ("@..." an abstract one); the stop and
// the reload as signals, which the main thread waits for. systemd starts
// the program as a shell would and reads its standard error.
#include "service/ServiceManager.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "service/ExitStatus.h"

namespace RateService {
namespace ServiceManager {
namespace {

constexpr int FirstPassedDescriptor = 3;

// A whole decimal number from 1 on, or 0.
long PositiveNumber(const char* text) {
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  return *end || errno || value < 1 ? 0 : value;
}

void Send(const std::string& message) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || (path[0] != '/' && path[0] != '@')) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path, length);
  if (path[0] == '@') address.sun_path[0] = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The manager may be gone or busy: a notification is never waited for.
  (void)!::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  ::close(fd);
}

// The signals WaitForControl takes.
sigset_t ControlSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

TSetupError NotOnThisSystem(const std::string& command) {
  TSetupError error;
  error.Status = ExitStatus::Usage;
  error.Message = command + ": the Windows service is Windows' alone; on Linux the package's systemd unit runs the "
                            "service (systemctl enable --now rate-service)";
  return error;
}

}  // namespace

int Run(int argc, char** argv, const TBody& body) {
  return body(std::vector<std::string>(argv + 1, argv + argc));
}

bool RunsAsTheService() { return false; }

std::string CommandsHelp() { return ""; }

std::string ControlsHelp() {
  return "logs to standard error, stops on\n"
         "SIGTERM or SIGINT (after the answers under way), and reads the users file\n"
         "again and opens the request log's file anew on SIGHUP.\n";
}

void TakeControls() {
  const sigset_t signals = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // A store that reaches a file size limit fails its import (and says so)
  // rather than killing the service.
  std::signal(SIGXFSZ, SIG_IGN);
}

TControlRequest WaitForControl() {
  const sigset_t signals = ControlSignals();
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  if (signal == SIGHUP) return {TControl::Reload, "SIGHUP"};
  return {TControl::Stop, signal == SIGTERM ? "SIGTERM" : "SIGINT"};
}

TResult<void> UseServiceLogs(const std::string&) { return {}; }

TResult<std::vector<std::string>, TSetupError> InstallService(const TReadSettings&) {
  return NotOnThisSystem("install-service");
}

TResult<std::vector<std::string>, TSetupError> RemoveService() { return NotOnThisSystem("remove-service"); }

std::vector<TNativeSocket> TakeListeningSockets() {
  std::vector<TNativeSocket> sockets;
  const long pid = PositiveNumber(std::getenv("LISTEN_PID"));
  const long count = PositiveNumber(std::getenv("LISTEN_FDS"));
  if (pid == static_cast<long>(::getpid()))
    for (int fd = FirstPassedDescriptor; fd < FirstPassedDescriptor + count; ++fd) {
      int type = 0;
      socklen_t size = sizeof type;
      // Only a listening stream socket is one to serve on.
      int listening = 0;
      socklen_t listeningSize = sizeof listening;
      if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM ||
          ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningSize) != 0 || !listening)
        continue;
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      sockets.push_back(fd);
    }
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return sockets;
}

void NotifyReady() { Send("READY=1"); }
void NotifyStopping() { Send("STOPPING=1"); }
void NotifyStopped(int) {}  // systemd reads the exit status itself
void NotifyStatus(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\n') c = ' ';
  Send("STATUS=" + line);
}

}  // namespace ServiceManager
}  // namespace RateService
