// rate-service: answers the TarvoPalm conduit's rate requests from a store
// of published reference rates, which it keeps up to date from its sources.
#include <pthread.h>
#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/HttpServer.h"
#include "service/Log.h"
#include "service/Options.h"
#include "service/ProxyUsers.h"
#include "service/RateBook.h"
#include "service/RateStore.h"
#include "service/ServiceStatus.h"
#include "service/Updater.h"

using namespace RateService;

namespace {

[[noreturn]] void Fail(const TStartError& error) {
  Log(error.Message);
  std::exit(error.Status);
}

// Creates directory and its parents.
TResult<void, TStartError> MakeDirectories(const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return StartError(EX_CANTCREAT, "cannot create the state directory " + part + ": " + std::strerror(errno));
    if (slash == std::string::npos) break;
  }
  return {};
}

std::unique_ptr<TRateStore> OpenStore(const std::string& directory) {
  TResult<std::unique_ptr<TRateStore>> store = TRateStore::Open(directory);
  if (!store) Fail(StartError(EX_CANTCREAT, store.Message()));
  return std::move(store).Value();
}

// `rate-service status`: the store's summary, read without a running
// service and without changing the store.
int PrintStatus(const std::vector<std::string>& arguments) {
  TResult<std::string, TStartError> directory = ReadStatusOptions(arguments);
  if (!directory) Fail(directory.Error());
  TResult<std::unique_ptr<TRateStore>> store = TRateStore::OpenExisting(directory.Value());
  if (!store) Fail(StartError(EX_NOINPUT, store.Message()));
  const TServiceStatus status = ReadStatus(*store.Value());
  std::fputs(StatusJson(status, TARVO_SERVICE_VERSION).c_str(), stdout);
  return status.Healthy ? EX_OK : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "status") == 0)
    return PrintStatus(std::vector<std::string>(argv + 2, argv + argc));
  TResult<TOptions, TStartError> read =
      ReadOptions(std::vector<std::string>(argv + 1, argv + argc), TARVO_SERVICE_CLIENT_CODE);
  if (!read) Fail(read.Error());
  const TOptions& options = read.Value();
  if (options.Help) {
    std::fputs(UsageText(TARVO_SERVICE_CLIENT_CODE).c_str(), stdout);
    return EX_OK;
  }

  std::optional<TProxyUsers> users;
  if (!options.ProxyUsersFile.empty()) {
    TResult<TProxyUsers, TUsersFileError> loaded = TProxyUsers::Load(options.ProxyUsersFile);
    if (!loaded) Fail(StartError(loaded.Error().NotReadable ? EX_NOINPUT : EX_DATAERR, loaded.Message()));
    users = std::move(loaded).Value();
  }

  // Every thread started from here on leaves SIGTERM and SIGINT to the
  // main thread, which waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  if (TResult<void, TStartError> made = MakeDirectories(options.StateDirectory); !made) Fail(made.Error());
  std::unique_ptr<TRateStore> readStore = OpenStore(options.StateDirectory);
  std::unique_ptr<TRateStore> writeStore = OpenStore(options.StateDirectory);

  TRateBook book(*readStore, SourceNames());
  TMetrics metrics;
  TUpdater updater(*writeStore, book, options.Sources, &metrics);
  const bool startFailed = !options.Offline && !updater.UpdateAll();

  TAnswerContext context;
  context.Book = &book;
  context.ClientCodes = options.ClientCodes;
  context.Users = users ? &*users : nullptr;
  context.Store = readStore.get();
  context.Metrics = &metrics;
  context.Version = TARVO_SERVICE_VERSION;
  THttpServer server(context);
  const TResult<std::string> bound = server.Start(options.Listen);
  if (!bound) Fail(StartError(EX_UNAVAILABLE, bound.Message()));
  std::printf("listening on %s\n", bound.Value().c_str());
  std::fflush(stdout);
  Log("listening on " + bound.Value() + ", store in " + options.StateDirectory + (options.Offline ? ", offline" : ""));
  if (!options.Offline) updater.Start(options.Refresh, startFailed);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  Log(std::string("stopping (") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
  server.Stop();
  updater.Stop();
  return EX_OK;
}
