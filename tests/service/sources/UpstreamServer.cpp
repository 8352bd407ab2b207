/*
 * Runs a Python script as a child process that plays the upstream server on the loopback address.
 * The constructor starts it and waits for its first line of output, which carries the port, so
 * Base() is usable once construction is done. The destructor ends the child.
 */
#include "UpstreamServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace RateServiceTest {

std::string MakeCertificate(const std::string& folder, const std::string& name, const std::string& altName) {
  const std::string cert = folder + "/" + name + ".pem";
  const std::string key = folder + "/" + name + "-key.pem";
  // With -nodes the key is written without a passphrase, so a server can load it unattended. Only
  // the certificate's path is returned; the key lies beside it as name-key.pem.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                              " -addext subjectAltName=" + altName + " -keyout '" + key + "' -out '" + cert +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  return cert;
}

TUpstreamServer::TUpstreamServer(const std::string& root, const std::string& cert, const std::string& key,
                                 const std::vector<std::string>& extraArgs)
    : m_tls(!cert.empty()) {
  const char* script = std::getenv("TARVO_UPSTREAM_SERVER");
  if (!script) throw std::runtime_error("TARVO_UPSTREAM_SERVER is not set");
  std::vector<std::string> args = {"python3", script, "--root", root};
  if (m_tls) args.insert(args.end(), {"--cert", cert, "--key", key});
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own writing end: otherwise a child that dies without a line would
  // leave the read below waiting forever.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start the upstream server");
  }
  // The first line says where it listens.
  std::string line;
  char c = 0;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
  close(pipeFds[0]);
  if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%d", &m_port) != 1) {
    // A destructor does not run for a constructor that throws, so the child is ended and reaped
    // here.
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    throw std::runtime_error("the upstream server did not start: " + line);
  }
}

TUpstreamServer::~TUpstreamServer() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
}

std::string TUpstreamServer::Base() const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, which lets the system choose a free one; getsockname then tells which.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);  // bound, never listening: a connection is refused
  return ntohs(address.sin_port);
}

}  // namespace RateServiceTest
