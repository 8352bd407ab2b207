// The rate service's reading of a request: method, target (origin or
// absolute form, its query and date) and the Proxy-Authorization value,
// one per line of the input.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "service/ProxyUsers.h"
#include "service/RateRequest.h"

using namespace RateService;

namespace {

struct TFixture {
  std::unique_ptr<TRateStore> Store;
  std::unique_ptr<TRateBook> Book;
  std::optional<TProxyUsers> Users;
  TAnswerContext Plain, Guarded;
  std::string Directory;

  ~TFixture() {
    Book.reset();
    Store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Directory, ignored);
  }
  TFixture() {
    char directory[] = "/tmp/service-request-fuzz-XXXXXX";
    if (!mkdtemp(directory)) std::abort();
    Directory = directory;
    std::string error;
    Store = TRateStore::Open(directory, error);
    if (!Store) std::abort();
    Store->Import("ecb", {{{"2003-03-05", "EUR", {{"USD", 1.0849}, {"GBP", 0.6873}}}}}, "", {}, error);
    Book = std::make_unique<TRateBook>(*Store, std::vector<std::string>{"ecb", "json"});
    const std::string users = std::string(directory) + "/users";
    // "alice", password "pw", SHA-256 crypt with the fewest rounds.
    std::ofstream(users) << "alice:$5$rounds=1000$saltsalt$eNI.02a9Kos9UxzxjTLpNZ6kYHkRe9Z8OsGkDDoW/X2\n";
    Users = TProxyUsers::Load(users, error);
    Plain.Book = Guarded.Book = Book.get();
    Plain.ClientCodes = Guarded.ClientCodes = {"10473-CONDUIT2-58210"};
    Guarded.Users = Users ? &*Users : nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFixture fixture;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\n');
  const std::string method = input.substr(0, first);
  std::string target, authorization;
  bool hasAuthorization = false;
  if (first != std::string::npos) {
    const std::size_t second = input.find('\n', first + 1);
    target = input.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) {
      authorization = input.substr(second + 1);
      hasAuthorization = true;
    }
  }
  const std::optional<std::string> header = hasAuthorization ? std::optional<std::string>(authorization) : std::nullopt;
  for (const TAnswerContext* context : {&fixture.Plain, &fixture.Guarded}) {
    const TAnswer answer = Answer(*context, method, target, header);
    if (!answer.Body || answer.Body->empty()) std::abort();
    if (answer.Status == 200 && answer.Body->compare(0, 5, "DATE=") != 0) std::abort();
  }
  std::string iso, bytes;
  ReadRequestDate(target, iso);
  DecodeBase64(authorization, bytes);
  return 0;
}
