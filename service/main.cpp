// rate-service: answers the TarvoPalm conduit's rate requests from a store
// of published reference rates, which it keeps up to date from its sources.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/ConfigCheck.h"
#include "service/ExitStatus.h"
#include "service/HttpServer.h"
#include "service/ListenProbe.h"
#include "service/ProxyGate.h"
#include "service/Log.h"
#include "service/Options.h"
#include "service/ProxyUsers.h"
#include "service/RateBook.h"
#include "service/RateStore.h"
#include "service/ServiceManager.h"
#include "service/ServiceStatus.h"
#include "service/Updater.h"

using namespace RateService;

namespace {

[[noreturn]] void Fail(const TStartError& error) {
  LogError(error.Message);
  StopLogWriter();
  ServiceManager::NotifyStopped(error.Status);
  std::exit(error.Status);
}

std::unique_ptr<TRateStore> OpenStore(const std::string& directory) {
  TResult<std::unique_ptr<TRateStore>> store = TRateStore::Open(directory);
  if (!store) Fail(StartError(ExitStatus::CantCreate, store.Message()));
  return std::move(store).Value();
}

// rate-service backup [--state-dir DIR] FILE
int Backup(const std::vector<std::string>& arguments) {
  TResult<TStoreCommand, TStartError> read = ReadStoreCommand("backup", arguments);
  if (!read) Fail(read.Error());
  const TStoreCommand& command = read.Value();
  if (command.Operands.size() != 1)
    Fail(StartError(ExitStatus::Usage, "backup: name the one file to write the copy to (rate-service backup "
                              "[--state-dir DIR] FILE)"));
  const TResult<void, TBackupError> copied = BackupStore(command.StateDirectory, command.Operands[0]);
  if (!copied)
    Fail(StartError(copied.Error().StoreUnreadable ? ExitStatus::NoInput : ExitStatus::CantCreate, "backup: " + copied.Message()));
  return ExitStatus::Ok;
}

// rate-service restore [--state-dir DIR] FILE
int Restore(const std::vector<std::string>& arguments) {
  TResult<TStoreCommand, TStartError> read = ReadStoreCommand("restore", arguments);
  if (!read) Fail(read.Error());
  const TStoreCommand& command = read.Value();
  if (command.Operands.size() != 1)
    Fail(StartError(ExitStatus::Usage, "restore: name the one copy to restore (rate-service restore [--state-dir DIR] FILE)"));
  const TResult<void, TRestoreError> restored = RestoreStore(command.StateDirectory, command.Operands[0]);
  if (!restored) {
    static const int Status[] = {ExitStatus::DataError, ExitStatus::NoInput, ExitStatus::TempFail, ExitStatus::CantCreate};
    Fail(StartError(Status[restored.Error().Kind], "restore: " + restored.Message()));
  }
  const TResult<std::unique_ptr<TRateStore>> store = TRateStore::OpenExisting(command.StateDirectory);
  const TServiceStatus status = store ? ReadStatus(*store.Value(), ServingOfStore(*store.Value())) : TServiceStatus{};
  Log("restored " + command.Operands[0] + " into " + StorePath(command.StateDirectory) + ": " +
      std::to_string(status.Days) + " days" +
      (status.Days ? ", " + status.FirstDay + " to " + status.LatestDay : std::string()));
  return ExitStatus::Ok;
}

// rate-service status [--state-dir DIR]: the store's summary, read without a
// running service and without changing the store.
int PrintStatus(const std::vector<std::string>& arguments) {
  TResult<TStoreCommand, TStartError> read = ReadStoreCommand("status", arguments);
  if (!read) Fail(read.Error());
  const TStoreCommand& command = read.Value();
  if (!command.Operands.empty())
    Fail(StartError(ExitStatus::Usage, "status: unknown argument '" + command.Operands[0] + "' (it takes --state-dir DIR alone)"));
  TResult<std::unique_ptr<TRateStore>> store = TRateStore::OpenExisting(command.StateDirectory);
  if (!store) Fail(StartError(ExitStatus::NoInput, store.Message()));
  const TServiceStatus status = ReadStatus(*store.Value(), ServingOfStore(*store.Value()));
  std::fputs(StatusJson(status, TARVO_SERVICE_VERSION).c_str(), stdout);
  return status.Healthy ? ExitStatus::Ok : 1;
}

// The accounts of the users file, its warnings logged.
TResult<std::shared_ptr<const TProxyUsers>, TStartError> LoadUsers(const std::string& path) {
  TResult<TProxyUsers, TUsersFileError> loaded = TProxyUsers::Load(path);
  if (!loaded)
    return StartError(loaded.Error().NotReadable ? ExitStatus::NoInput : ExitStatus::DataError, "--proxy-users: " + loaded.Message());
  for (const std::string& warning : loaded.Value().Warnings()) LogWarning("--proxy-users: " + warning);
  return std::shared_ptr<const TProxyUsers>(std::make_shared<TProxyUsers>(std::move(loaded).Value()));
}

// A reload (SIGHUP): the users file again, as the settings name it now,
// and the request log's file opened anew. What cannot be read leaves the
// accounts in force as they are. One line says what it did and who asked.
void Reload(const std::vector<std::string>& arguments, TProxyGate& gate, const std::string& from) {
  std::string users;
  bool failed = false;
  const TResult<TOptions, TStartError> options = ReadOptions(arguments, TARVO_SERVICE_CLIENT_CODE);
  if (!options) {
    users = options.Message() + "; the users in force stay";
    failed = true;
  } else if (const std::string& path = options.Value().ProxyUsersFile; path.empty()) {
    users = gate.Users() ? "no users file any more: every request is answered without credentials"
                         : "no users file: every request is answered without credentials";
    gate.SetUsers(nullptr);
  } else if (TResult<std::shared_ptr<const TProxyUsers>, TStartError> read = LoadUsers(path); !read) {
    users = read.Message() + "; the users in force stay";
    failed = true;
  } else {
    users = "read the users file " + path + ": " + std::to_string(read.Value()->Size()) + " users";
    gate.SetUsers(std::move(read).Value());
  }
  std::string requests;
  if (const TResult<void> reopened = ReopenRequestLog(); !reopened) {
    requests = "; " + reopened.Message() + ": the request log goes on in the file it had";
    failed = true;
  } else if (!RequestLogFile().empty()) {
    requests = "; opened the request log " + RequestLogFile() + " anew";
  }
  (failed ? LogWarning : Log)(from + ": " + users + requests);
}

// What to do when the address to listen on is another program's: the
// settings to change, and where the conduits are to be pointed then.
std::string ListenAdvice(const TOptions& options) {
  const TResult<TListenProbe> probe = ProbeListen(options.Listen.Host, options.Listen.Port);
  if (!probe || probe.Value() != TListenProbe::InUse) return "";
  return ". Stop the program that holds port " + std::to_string(options.Listen.Port) +
         ", or give the service another port " +
         (options.ConfigFile.empty() ? std::string("with --listen") : "on the listen line of " + options.ConfigFile) +
         " and enter its address and that port as the HTTP proxy in the conduits' settings";
}

// --check-config: what a start would end with, or a line that all is well.
int CheckConfig(const TOptions& options) {
  const TResult<TConfigCheck, TStartError> check = CheckConfiguration(options);
  if (!check) Fail(check.Error());
  for (const std::string& note : check.Value().Notes) LogWarning(note);
  Log(check.Value().Summary);
  return ExitStatus::Ok;
}

// rate-service install-service: the Windows service, registered and
// started with the settings file it reads (written when there is none).
int InstallService(const std::vector<std::string>& arguments) {
  if (!arguments.empty())
    Fail(StartError(ExitStatus::Usage, "install-service: unknown argument '" + arguments[0] + "' (it takes none)"));
  // The settings as the service reads them, and what its start checks.
  const auto readSettings = [](const std::string& file) -> TResult<ServiceManager::TServiceSettings, ServiceManager::TSetupError> {
    const auto refused = [](int status, const std::string& message) {
      ServiceManager::TSetupError error;
      error.Status = status;
      error.Message = message;
      return error;
    };
    const TResult<TOptions, TStartError> read = ReadOptions({"--config", file}, TARVO_SERVICE_CLIENT_CODE);
    if (!read) return refused(read.Error().Status, read.Message());
    const TResult<TConfigCheck, TStartError> check = CheckConfiguration(read.Value());
    if (!check) return refused(check.Error().Status, check.Message());
    return ServiceManager::TServiceSettings{read.Value().Listen.Host, read.Value().Listen.Port,
                                            read.Value().StateDirectory};
  };
  const TResult<std::vector<std::string>, ServiceManager::TSetupError> installed =
      ServiceManager::InstallService(readSettings);
  if (!installed) Fail(StartError(installed.Error().Status, installed.Message()));
  for (const std::string& line : installed.Value()) Log("install-service: " + line);
  return ExitStatus::Ok;
}

// rate-service remove-service: the Windows service stopped and removed.
int RemoveService(const std::vector<std::string>& arguments) {
  if (!arguments.empty())
    Fail(StartError(ExitStatus::Usage, "remove-service: unknown argument '" + arguments[0] + "' (it takes none)"));
  const TResult<std::vector<std::string>, ServiceManager::TSetupError> removed = ServiceManager::RemoveService();
  if (!removed) Fail(StartError(removed.Error().Status, removed.Message()));
  for (const std::string& line : removed.Value()) Log("remove-service: " + line);
  return ExitStatus::Ok;
}

int Main(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments[0] == "install-service")
    return InstallService(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (!arguments.empty() && arguments[0] == "remove-service")
    return RemoveService(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (!arguments.empty() && arguments[0] == "backup")
    return Backup(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (!arguments.empty() && arguments[0] == "restore")
    return Restore(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (!arguments.empty() && arguments[0] == "status")
    return PrintStatus(std::vector<std::string>(arguments.begin() + 1, arguments.end()));

  TResult<TOptions, TStartError> read = ReadOptions(arguments, TARVO_SERVICE_CLIENT_CODE);
  if (!read) Fail(read.Error());
  const TOptions& options = read.Value();
  if (options.Help) {
    std::fputs(UsageText(TARVO_SERVICE_CLIENT_CODE).c_str(), stdout);
    return ExitStatus::Ok;
  }
  if (options.Version) {
    std::puts("rate-service " TARVO_SERVICE_VERSION);
    return ExitStatus::Ok;
  }
  if (options.CheckConfig) return CheckConfig(options);
  // Before any thread starts: what names them is taken out of the
  // environment.
  const std::vector<ServiceManager::TNativeSocket> passed = ServiceManager::TakeListeningSockets();

  std::shared_ptr<const TProxyUsers> users;
  if (!options.ProxyUsersFile.empty()) {
    TResult<std::shared_ptr<const TProxyUsers>, TStartError> loaded = LoadUsers(options.ProxyUsersFile);
    if (!loaded) Fail(loaded.Error());
    users = std::move(loaded).Value();
  }

  // Every thread started from here on leaves the stop and the reload to
  // this one, which waits for them.
  ServiceManager::TakeControls();

  if (TResult<void> made = MakeDirectories(options.StateDirectory); !made)
    Fail(StartError(ExitStatus::CantCreate, made.Message()));
  if (TResult<void> logs = ServiceManager::UseServiceLogs(options.StateDirectory); !logs)
    Fail(StartError(ExitStatus::CantCreate, "cannot write in the state directory " + options.StateDirectory + ": " + logs.Message()));
  // One service to a store: a second one, or a restore, is refused meanwhile.
  TResult<TStateLock> held = LockStateDirectory(options.StateDirectory);
  if (!held) Fail(StartError(ExitStatus::TempFail, held.Message()));
  std::unique_ptr<TRateStore> store = OpenStore(options.StateDirectory);
  if (TResult<void> opened = OpenRequestLog(options.AccessLog); !opened)
    Fail(StartError(ExitStatus::CantCreate, opened.Message()));

  // A service that fetches nothing answers what it holds and is never behind.
  TRateBook book(*store, SourceNames(), TServing{options.Sources.Schedule, nullptr, !options.Offline});
  // The metrics have series for the sources it fetches, no others.
  std::vector<std::string> fetched;
  for (const TSourceConfig& source : options.Sources.Sources)
    for (const std::string& url : source.Urls)
      if (!url.empty()) {
        fetched.push_back(source.Source->Name);
        break;
      }
  TMetrics metrics(options.Offline ? std::vector<std::string>() : fetched);
  TUpdater updater(*store, book, options.Sources, &metrics);

  // The answers' context holds no users: the server's gate checks them.
  TAnswerContext context;
  context.Book = &book;
  context.ClientCodes = options.ClientCodes;
  context.Store = store.get();
  context.Metrics = &metrics;
  context.Version = TARVO_SERVICE_VERSION;
  context.RefuseWhenBehind = options.RefuseWhenBehind;
  TProxyGate gate({}, &metrics);
  gate.SetUsers(users);
  TServerSettings settings;
  settings.Connections.PerAddress = options.ConnectionsPerAddress;
  settings.TrustedProxies = options.TrustedProxies;
  THttpServer server(context, gate, settings);
  // The sockets a socket unit passed are served in place of the address
  // of --listen, which then only says where they are expected.
  const TResult<std::string> bound = passed.empty() ? server.Start(options.Listen) : server.StartOn(passed);
  if (!bound) Fail(StartError(ExitStatus::Unavailable, bound.Message() + ListenAdvice(options)));
  // The bodies of earlier days are made once it listens: a start refused
  // before then ends with no thread of the book's still running.
  book.MakeAhead();
  if (!passed.empty() && options.ListenGiven && !server.ListensOn(options.Listen))
    LogWarning("--listen " + options.Listen.Host + ":" + std::to_string(options.Listen.Port) +
               " is not where the sockets the service manager passed listen: they are served, and it is not "
               "(the socket unit's ListenStream= says where the service listens)");
  // For whoever started it; under the journal the log's line says it once.
  if (!StandardOutputIsTheJournal()) {
    std::printf("listening on %s\n", bound.Value().c_str());
    std::fflush(stdout);
  }
  StartLogWriter();
  Log("listening on " + bound.Value() + (passed.empty() ? "" : " (sockets the service manager passed)") +
      ", store in " + options.StateDirectory + (options.Offline ? ", offline" : ""));
  // The sources are fetched in the background: the stored days are
  // answered meanwhile, and an empty store answers 503 until a day is in.
  const TResult<std::optional<std::string>> latest = store->DayOnOrBefore("");
  if (!latest) LogError(latest.Message());
  else if (!latest.Value())
    Log(options.Offline ? "the store is empty and --offline fetches nothing: every request answers 503"
                        : "the store is empty: every request answers 503 until the first import");
  if (!options.Offline) updater.Start(options.Refresh);
  ServiceManager::NotifyStatus("listening on " + bound.Value());
  ServiceManager::NotifyReady();

  ServiceManager::TControlRequest request;
  while ((request = ServiceManager::WaitForControl()).Control == ServiceManager::TControl::Reload)
    Reload(arguments, gate, request.From);
  ServiceManager::NotifyStopping();
  Log("stopping (" + request.From + "): finishing the answers under way");
  updater.Stop();
  server.Stop();
  Log("stopped");
  StopLogWriter();
  return ExitStatus::Ok;
}

}  // namespace

int main(int argc, char** argv) { return ServiceManager::Run(argc, argv, Main); }
