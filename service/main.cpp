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
#include "service/ProxyGate.h"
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

// rate-service backup [--state-dir DIR] FILE
int Backup(const std::vector<std::string>& arguments) {
  TResult<TStoreCommand, TStartError> read = ReadStoreCommand("backup", arguments);
  if (!read) Fail(read.Error());
  const TStoreCommand& command = read.Value();
  if (command.Operands.size() != 1)
    Fail(StartError(EX_USAGE, "backup: name the one file to write the copy to (rate-service backup "
                              "[--state-dir DIR] FILE)"));
  const TResult<void, TBackupError> copied = BackupStore(command.StateDirectory, command.Operands[0]);
  if (!copied)
    Fail(StartError(copied.Error().StoreUnreadable ? EX_NOINPUT : EX_CANTCREAT, "backup: " + copied.Message()));
  return EX_OK;
}

// rate-service status [--state-dir DIR]: the store's summary, read without a
// running service and without changing the store.
int PrintStatus(const std::vector<std::string>& arguments) {
  TResult<TStoreCommand, TStartError> read = ReadStoreCommand("status", arguments);
  if (!read) Fail(read.Error());
  const TStoreCommand& command = read.Value();
  if (!command.Operands.empty())
    Fail(StartError(EX_USAGE, "status: unknown argument '" + command.Operands[0] + "' (it takes --state-dir DIR alone)"));
  TResult<std::unique_ptr<TRateStore>> store = TRateStore::OpenExisting(command.StateDirectory);
  if (!store) Fail(StartError(EX_NOINPUT, store.Message()));
  const TServiceStatus status = ReadStatus(*store.Value());
  std::fputs(StatusJson(status, TARVO_SERVICE_VERSION).c_str(), stdout);
  return status.Healthy ? EX_OK : 1;
}

// The accounts of the users file, its warnings logged.
TResult<std::shared_ptr<const TProxyUsers>, TStartError> LoadUsers(const std::string& path) {
  TResult<TProxyUsers, TUsersFileError> loaded = TProxyUsers::Load(path);
  if (!loaded)
    return StartError(loaded.Error().NotReadable ? EX_NOINPUT : EX_DATAERR, "--proxy-users: " + loaded.Message());
  for (const std::string& warning : loaded.Value().Warnings()) Log("--proxy-users: " + warning);
  return std::shared_ptr<const TProxyUsers>(std::make_shared<TProxyUsers>(std::move(loaded).Value()));
}

// SIGHUP: the users file again, as the settings name it now. What cannot
// be read leaves the accounts in force as they are.
void ReloadUsers(const std::vector<std::string>& arguments, TProxyGate& gate) {
  const TResult<TOptions, TStartError> options = ReadOptions(arguments, TARVO_SERVICE_CLIENT_CODE);
  if (!options) {
    Log("SIGHUP: " + options.Message() + "; the users in force stay");
    return;
  }
  const std::string& path = options.Value().ProxyUsersFile;
  if (path.empty()) {
    if (gate.Users()) Log("SIGHUP: no users file any more: every request is answered without credentials");
    gate.SetUsers(nullptr);
    return;
  }
  TResult<std::shared_ptr<const TProxyUsers>, TStartError> users = LoadUsers(path);
  if (!users) {
    Log("SIGHUP: " + users.Message() + "; the users in force stay");
    return;
  }
  Log("SIGHUP: read the users file " + path + ": " + std::to_string(users.Value()->Size()) + " users");
  gate.SetUsers(std::move(users).Value());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && arguments[0] == "backup")
    return Backup(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (!arguments.empty() && arguments[0] == "status")
    return PrintStatus(std::vector<std::string>(arguments.begin() + 1, arguments.end()));

  TResult<TOptions, TStartError> read = ReadOptions(arguments, TARVO_SERVICE_CLIENT_CODE);
  if (!read) Fail(read.Error());
  const TOptions& options = read.Value();
  if (options.Help) {
    std::fputs(UsageText(TARVO_SERVICE_CLIENT_CODE).c_str(), stdout);
    return EX_OK;
  }
  if (options.Version) {
    std::puts("rate-service " TARVO_SERVICE_VERSION);
    return EX_OK;
  }

  std::shared_ptr<const TProxyUsers> users;
  if (!options.ProxyUsersFile.empty()) {
    TResult<std::shared_ptr<const TProxyUsers>, TStartError> loaded = LoadUsers(options.ProxyUsersFile);
    if (!loaded) Fail(loaded.Error());
    users = std::move(loaded).Value();
  }

  // Every thread started from here on leaves SIGTERM, SIGINT and SIGHUP to
  // the main thread, which waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // A store that reaches a file size limit fails its import (and says so)
  // rather than killing the service.
  std::signal(SIGXFSZ, SIG_IGN);

  if (TResult<void, TStartError> made = MakeDirectories(options.StateDirectory); !made) Fail(made.Error());
  std::unique_ptr<TRateStore> store = OpenStore(options.StateDirectory);

  TRateBook book(*store, SourceNames());
  book.MakeAhead();
  TMetrics metrics;
  TUpdater updater(*store, book, options.Sources, &metrics);

  // The answers' context holds no users: the server's gate checks them.
  TAnswerContext context;
  context.Book = &book;
  context.ClientCodes = options.ClientCodes;
  context.Store = store.get();
  context.Metrics = &metrics;
  context.Version = TARVO_SERVICE_VERSION;
  TProxyGate gate({}, &metrics);
  gate.SetUsers(users);
  TServerSettings settings;
  settings.Connections.PerAddress = options.ConnectionsPerAddress;
  settings.TrustedProxies = options.TrustedProxies;
  THttpServer server(context, gate, settings);
  const TResult<std::string> bound = server.Start(options.Listen);
  if (!bound) Fail(StartError(EX_UNAVAILABLE, bound.Message()));
  std::printf("listening on %s\n", bound.Value().c_str());
  std::fflush(stdout);
  StartLogWriter();
  Log("listening on " + bound.Value() + ", store in " + options.StateDirectory + (options.Offline ? ", offline" : ""));
  // The sources are fetched in the background: the stored days are
  // answered meanwhile, and an empty store answers 503 until a day is in.
  const TResult<std::optional<std::string>> latest = store->DayOnOrBefore("");
  if (!latest) Log(latest.Message());
  else if (!latest.Value())
    Log(options.Offline ? "the store is empty and --offline fetches nothing: every request answers 503"
                        : "the store is empty: every request answers 503 until the first import");
  if (!options.Offline) updater.Start(options.Refresh);

  int signal = 0;
  for (;;) {
    sigwait(&signals, &signal);
    if (signal != SIGHUP) break;
    ReloadUsers(arguments, gate);
  }
  Log(std::string("stopping (") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") + "): finishing the answers under way");
  updater.Stop();
  server.Stop();
  Log("stopped");
  StopLogWriter();
  return EX_OK;
}
