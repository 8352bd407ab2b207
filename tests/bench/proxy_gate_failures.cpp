// How many wrong passwords a second the proxy gate checks, from addresses
// each failing once: for the first ten thousand addresses, and for ten
// thousand more once ADDRESSES have failed (the table of failing
// addresses is bounded, and forgets in constant time: the two rates stay
// alike). The users file's hash is SHA-256 crypt of 1,000 rounds, the
// cheapest it takes, so that the table's cost shows beside the hashes'.
//
//   proxy_gate_failures [ADDRESSES]     (default 260000)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "service/ProxyGate.h"

using namespace RateService;

namespace {

// "bench" with the password "right"; the header names a wrong one.
const char* UsersLine = "bench:$5$rounds=1000$saltsalt$yYZoCURThim4Yn132s/3Pu/.JQpY6iHeknDBMqNKKs2\n";
const char* WrongHeader = "Basic YmVuY2g6d3Jvbmc=";

std::string Address(std::size_t number) {
  return "10." + std::to_string(number >> 16 & 0xFF) + "." + std::to_string(number >> 8 & 0xFF) + "." +
         std::to_string(number & 0xFF);
}

// Checks the wrong header from the addresses numbered from first on; the
// checks a second.
double Checks(TProxyGate& gate, std::size_t first, std::size_t count) {
  std::atomic<std::size_t> done{0};
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i)
    gate.CheckLater(Address(first + i), WrongHeader, [&done](TGateOutcome) { ++done; });
  while (done.load() < count) std::this_thread::yield();
  return (double)count / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t addresses = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 260000;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "proxy_gate_failures.users";
  std::ofstream(file) << UsersLine;
  auto users = TProxyUsers::Load(file.string());
  std::filesystem::remove(file);
  if (!users) {
    std::fprintf(stderr, "%s\n", users.Message().c_str());
    return 1;
  }
  TProxyGate gate;
  gate.SetUsers(std::make_shared<TProxyUsers>(std::move(users).Value()));
  constexpr std::size_t Measured = 10000;
  const double early = Checks(gate, 0, Measured);
  Checks(gate, Measured, addresses > 2 * Measured ? addresses - 2 * Measured : 0);
  const double late = Checks(gate, addresses > Measured ? addresses - Measured : Measured, Measured);
  std::printf("wrong passwords checked from addresses failing once: %.0f/s for the first %zu, %.0f/s after %zu; "
              "%zu addresses remembered\n",
              early, Measured, late, addresses, gate.FailingAddresses());
  return 0;
}
