// The rate service's reading of a request: method, target (origin or
// absolute form, its query and date) and the Proxy-Authorization value,
// one per line of the input. Without a users file the status page and the
// metrics are answered too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "service/ProxyUsers.h"
#include "service/RateAnswer.h"
#include "service/sources/Calendar.h"

using namespace RateService;

namespace {

// Splits the input into method, target and authorization and puts them through Answer twice, once
// with a context that has no users and once with one that has them. Both contexts share one rate
// book and one client code, built here over a store in a temporary directory. They point into the
// fixture's own members, so the fixture has to stay in place while they are used.
class TFixture {
 public:
  TFixture() {
    // mkdtemp writes the final name over the X letters, so this has to be a writable array and not
    // a pointer to a literal.
    char directory[] = "/tmp/service-request-fuzz-XXXXXX";
    if (!mkdtemp(directory)) std::abort();
    m_directory = directory;
    TResult<std::unique_ptr<TRateStore>> store = TRateStore::Open(directory);
    if (!store) std::abort();
    m_store = std::move(store).Value();
    if (!m_store->Import("ecb", {{{"2003-03-05", "EUR", {{"USD", 1.0849}, {"GBP", 0.6873}}}}}, "", {})) std::abort();
    m_book = std::make_unique<TRateBook>(*m_store, std::vector<std::string>{"ecb", "json"});
    const std::string users = std::string(directory) + "/users";
    // "alice", password "pw", SHA-256 crypt with the fewest rounds.
    std::ofstream(users) << "alice:$5$rounds=1000$saltsalt$eNI.02a9Kos9UxzxjTLpNZ6kYHkRe9Z8OsGkDDoW/X2\n";
    TResult<TProxyUsers, TUsersFileError> loaded = TProxyUsers::Load(users);
    if (!loaded) std::abort();
    m_users.emplace(std::move(loaded).Value());
    m_plain.Book = m_guarded.Book = m_book.get();
    m_plain.ClientCodes = m_guarded.ClientCodes = {"10473-CONDUIT2-58210"};
    m_plain.Store = m_store.get();
    m_plain.Metrics = &m_metrics;
    m_plain.Version = "3.02";
    m_guarded.Users = &*m_users;
  }
  ~TFixture() {
    // The book was built on a reference to the store, so it goes first; the store is gone before
    // its directory is removed.
    m_book.reset();
    m_store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
  }
  const TAnswerContext& Plain() const { return m_plain; }
  const TAnswerContext& Guarded() const { return m_guarded; }

 private:
  std::string m_directory;
  std::unique_ptr<TRateStore> m_store;
  std::unique_ptr<TRateBook> m_book;
  std::optional<TProxyUsers> m_users;
  TMetrics m_metrics;
  TAnswerContext m_plain, m_guarded;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built at the first input and kept for the later ones, so the store and the users file are not
  // made again for each run.
  static TFixture fixture;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\n');
  // Without a line break, first is npos and the whole input becomes the method, with an empty
  // target.
  const std::string method = input.substr(0, first);
  std::string target, authorization;
  bool hasAuthorization = false;
  if (first != std::string::npos) {
    const std::size_t second = input.find('\n', first + 1);
    // For "GET\n/x\n", first is 3 and second is 6, so the target is the 2 characters from position
    // 4.
    target = input.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) {
      // Takes the rest of the input, further line breaks included. An empty rest still counts as a
      // header that was sent, unlike a missing second line break, which gives nullopt.
      authorization = input.substr(second + 1);
      hasAuthorization = true;
    }
  }
  const std::optional<std::string> header = hasAuthorization ? std::optional<std::string>(authorization) : std::nullopt;
  for (const TAnswerContext* context : {&fixture.Plain(), &fixture.Guarded()}) {
    const TAnswer answer = Answer(*context, method, target, header);
    if (!answer.Body || answer.Body->empty()) std::abort();
    // A 200 is the rates, the status page or the metrics, each of its kind.
    const char* start = std::strcmp(answer.ContentType, "text/plain") == 0         ? "DATE="
                        : std::strcmp(answer.ContentType, "application/json") == 0 ? "{"
                                                                                     : "# HELP ";
    if (answer.Status == 200 && answer.Body->compare(0, std::strlen(start), start) != 0) std::abort();
  }
  // A date taken from the target must be one that DayNumber accepts.
  if (const std::optional<std::string> date = ReadRequestDate(target); date && !DayNumber(*date)) std::abort();
  (void)DecodeBase64(authorization);
  return 0;
}
