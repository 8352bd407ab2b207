// The loopback stand-in for a source's web server (upstream-server.py),
// started and stopped from a test.
#ifndef TARVOPALM_TEST_UPSTREAMSERVER_H
#define TARVOPALM_TEST_UPSTREAMSERVER_H

#include <string>
#include <vector>

#include <sys/types.h>

#include "SourceFixtures.h"

namespace RateServiceTest {

// A self-signed certificate with its key (NAME.pem, NAME-key.pem in
// folder), valid for the given subjectAltName (e.g. "IP:127.0.0.1").
// Returns the certificate's path, which is also its CA file.
std::string MakeCertificate(const std::string& folder, const std::string& name, const std::string& altName);

class TUpstreamServer {
 public:
  // Serves root over HTTPS when cert and key are given, else over HTTP.
  TUpstreamServer(const std::string& root, const std::string& cert = {}, const std::string& key = {},
                  const std::vector<std::string>& extraArgs = {});
  ~TUpstreamServer();
  TUpstreamServer(const TUpstreamServer&) = delete;
  TUpstreamServer& operator=(const TUpstreamServer&) = delete;

  int Port() const { return m_port; }
  // scheme://127.0.0.1:PORT
  std::string Base() const;

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  bool m_tls = false;
};

// A loopback port that nothing listens on.
int ClosedPort();

}  // namespace RateServiceTest

#endif
