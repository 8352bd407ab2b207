// How long a password check takes for a user the users file does not have
// and for one it has, with a wrong password: tried in turn, so that a
// loaded machine slows both alike; prints the medians and their ratio.
//
//   proxy_users_timing FILE USER [TRIES]     (default 300 tries of each)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/ProxyUsers.h"

using RateService::TProxyUsers;

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class F>
double Milliseconds(F check) {
  const auto start = std::chrono::steady_clock::now();
  check();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: proxy_users_timing FILE USER [TRIES]\n");
    return 64;
  }
  const auto users = TProxyUsers::Load(argv[1]);
  if (!users) {
    std::fprintf(stderr, "%s\n", users.Message().c_str());
    return 65;
  }
  const std::string user = argv[2];
  const int tries = argc > 3 ? std::atoi(argv[3]) : 300;
  std::vector<double> unknown, known;
  for (int i = 0; i < tries; ++i) {
    const std::string wrong = "wrong-" + std::to_string(i);
    // Which goes first changes each time.
    const auto tryUnknown = [&] { unknown.push_back(Milliseconds([&] { users.Value().Verify("nobody-" + wrong, wrong); })); };
    const auto tryKnown = [&] { known.push_back(Milliseconds([&] { users.Value().Verify(user, wrong); })); };
    if (i % 2) {
      tryUnknown();
      tryKnown();
    } else {
      tryKnown();
      tryUnknown();
    }
  }
  const double a = Median(unknown), b = Median(known);
  std::printf("%d tries each: unknown user %.3f ms, %s with a wrong password %.3f ms (median); ratio %.3f\n", tries, a,
              user.c_str(), b, a / b);
  return 0;
}
