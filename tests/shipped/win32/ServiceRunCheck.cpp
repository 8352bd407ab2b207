// The rate service's run as a Windows service, as it ships (the -win32
// compilers, the service manager's and the state folder's Windows sides,
// the log and the store's lock), around a body that listens nowhere: the
// start and the stop the service control manager sees, the service's log
// file and its exit codes, install-service and remove-service, which the
// win32 tests drive under Wine (tests/shipped/windows_service_test.sh).
//
//   service_run_check install-service | remove-service
//   service_run_check [--config FILE]         a console run
//   service_run_check run-service --config FILE   the service's (install-service registers it)
//
// Of the service's settings it reads listen HOST:PORT, state-dir DIR and
// access-log, and refuses any other option as the service does (exit
// status 64, the file and line named). Once its state folder is locked and
// its log open, it says "listening on HOST:PORT" (and on standard output in
// a console), runs until it is stopped, and logs every stop and reload with
// who asked.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Text.h"
#include "service/ExitStatus.h"
#include "service/Log.h"
#include "service/RateStore.h"
#include "service/ServiceManager.h"
#include "service/StateFolder.h"

using namespace RateService;

namespace {

using ServiceManager::TServiceSettings;
using ServiceManager::TSetupError;

TSetupError Refused(int status, const std::string& message) {
  TSetupError error;
  error.Status = status;
  error.Message = message;
  return error;
}

[[noreturn]] void Fail(int status, const std::string& message) {
  LogError(message);
  StopLogWriter();
  ServiceManager::NotifyStopped(status);
  std::exit(status);
}

TResult<TServiceSettings, TSetupError> ReadSettings(const std::string& file) {
  TServiceSettings settings{"127.0.0.1", 8765, ""};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Refused(ExitStatus::NoInput, "--config: cannot read " + file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string words(Text::TrimWhitespace(line.substr(0, line.find('#'))));
    if (words.empty()) continue;
    const std::size_t blank = words.find_first_of(" \t");
    const std::string option = words.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : std::string(Text::TrimWhitespace(words.substr(blank)));
    const std::size_t colon = value.rfind(':');
    if (option == "listen" && colon != std::string::npos) {
      settings.Host = value.substr(0, colon);
      settings.Port = static_cast<unsigned>(std::atoi(value.c_str() + colon + 1));
    } else if (option == "state-dir" && !value.empty()) {
      settings.StateDirectory = value;
    } else if (option != "access-log") {
      return Refused(ExitStatus::Usage, file + ":" + std::to_string(number) + ": unknown option '" + option + "'");
    }
  }
  if (settings.StateDirectory.empty()) {
    TResult<std::string> folder = StateFolder::DefaultStateDirectory();
    if (!folder) return Refused(ExitStatus::Usage, folder.Message());
    settings.StateDirectory = folder.Value();
  }
  return settings;
}

int Setup(const TResult<std::vector<std::string>, TSetupError>& done, const char* command) {
  if (!done) Fail(done.Error().Status, done.Message());
  for (const std::string& line : done.Value()) Log(std::string(command) + ": " + line);
  return ExitStatus::Ok;
}

int Body(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && arguments[0] == "install-service")
    return Setup(ServiceManager::InstallService(ReadSettings), "install-service");
  if (arguments.size() == 1 && arguments[0] == "remove-service")
    return Setup(ServiceManager::RemoveService(), "remove-service");
  std::string file;
  if (arguments.size() == 2 && arguments[0] == "--config") file = arguments[1];
  else if (!arguments.empty()) Fail(ExitStatus::Usage, "usage: service_run_check [install-service | remove-service | --config FILE]");

  TServiceSettings settings{"127.0.0.1", 8765, ""};
  if (!file.empty()) {
    const TResult<TServiceSettings, TSetupError> read = ReadSettings(file);
    if (!read) Fail(read.Error().Status, read.Message());
    settings = read.Value();
  } else {
    settings.StateDirectory = StateFolder::DefaultStateDirectory().Value();
  }
  ServiceManager::TakeControls();
  if (TResult<void> made = MakeDirectories(settings.StateDirectory); !made) Fail(ExitStatus::CantCreate, made.Message());
  if (TResult<void> logs = ServiceManager::UseServiceLogs(settings.StateDirectory); !logs)
    Fail(ExitStatus::CantCreate, "cannot write in the state directory " + settings.StateDirectory + ": " + logs.Message());
  const TResult<TStateLock> held = LockStateDirectory(settings.StateDirectory);
  if (!held) Fail(ExitStatus::TempFail, held.Message());
  const std::string address = settings.Host + ":" + std::to_string(settings.Port);
  if (!ServiceManager::RunsAsTheService()) {
    std::printf("listening on %s\n", address.c_str());
    std::fflush(stdout);
  }
  StartLogWriter();
  Log("listening on " + address + " (without a server), store in " + settings.StateDirectory);
  ServiceManager::NotifyReady();
  ServiceManager::TControlRequest request;
  while ((request = ServiceManager::WaitForControl()).Control == ServiceManager::TControl::Reload)
    Log(request.From + ": reloaded");
  ServiceManager::NotifyStopping();
  Log("stopping (" + request.From + ")");
  Log("stopped");
  StopLogWriter();
  return ExitStatus::Ok;
}

}  // namespace

int main(int argc, char** argv) { return ServiceManager::Run(argc, argv, Body); }
