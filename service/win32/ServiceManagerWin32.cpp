// The service control manager on Windows, and the console.
//
// Started as the service (install-service registers the command line
// "rate-service.exe run-service --config ..."), the program hands its main
// thread to the manager's dispatcher, which runs the body on a thread of
// its own (ServiceMain): the manager is told that the service starts, runs
// once the store is open and it listens (NotifyReady), stops, and has
// stopped, with the body's exit status as the service's own exit code. Its
// stop and shutdown controls stop the service, its parameter change
// reloads it. The service has no console: its diagnostics go to a file in
// its state folder, its errors to the event log too.
//
// Started from a console, the body runs as it is, and Ctrl+C, Ctrl+Break
// and the console's closing stop it.
#include <windows.h>

#include <deque>
#include <mutex>

#include "RateServiceMessages.h"
#include "platform/base/Threads.h"
#include "service/ExitStatus.h"
#include "service/Log.h"
#include "service/ServiceManager.h"
#include "service/sources/win32/SystemError.h"
#include "service/win32/ServiceNames.h"

namespace RateService {
namespace ServiceManager {
namespace {

using Detail::ServiceName;

// How long the manager is to wait for the next sign of a start or a stop:
// a start opens the store and checks it; a stop lets the answers under way
// end (5 s at most) and the fetch under way stop.
constexpr DWORD StartWaitHint = 30000;
constexpr DWORD StopWaitHint = 15000;
// At the console's closing the system ends the process once the handler
// returns, or after 5 s: the stop gets what it can of them.
constexpr DWORD ConsoleClosingWait = 4500;

struct TService {
  Threads::TMutex Lock;
  Threads::TConditionVariable Posted;
  std::deque<TControlRequest> Requests;
  bool AsTheService = false;
  const TBody* Body = nullptr;
  std::vector<std::string> Arguments;
  int ExitStatus = 0;
  SERVICE_STATUS_HANDLE Handle = nullptr;  // while it runs for the manager
  SERVICE_STATUS Status{};
  HANDLE EventSource = nullptr;
  HANDLE Ended = nullptr;  // set once the body has ended, for the console's handler
};

// Never destroyed: the manager's thread and the console's may call in while
// the program exits.
TService& Service() {
  static TService* service = new TService;
  return *service;
}

// The manager is told the service's state (the lock held). A pending state
// reported again counts its checkpoint up: the sign that it gets on.
void Report(DWORD state, DWORD waitHint) {
  TService& service = Service();
  if (!service.Handle || service.Status.dwCurrentState == SERVICE_STOPPED) return;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  service.Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  service.Status.dwCheckPoint = !pending ? 0 : state == service.Status.dwCurrentState ? service.Status.dwCheckPoint + 1 : 1;
  service.Status.dwCurrentState = state;
  service.Status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
  service.Status.dwWaitHint = pending ? waitHint : 0;
  SetServiceStatus(service.Handle, &service.Status);
}

void Post(TControl control, const char* from) {
  TService& service = Service();
  std::lock_guard<Threads::TMutex> lock(service.Lock);
  service.Requests.push_back({control, from});
  service.Posted.notify_all();
}

// The manager's controls, on its dispatcher's thread (the main thread).
DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      {
        std::lock_guard<Threads::TMutex> lock(Service().Lock);
        Report(SERVICE_STOP_PENDING, StopWaitHint);
      }
      Post(TControl::Stop, control == SERVICE_CONTROL_STOP ? "the service manager's stop" : "the system's shutdown");
      return NO_ERROR;
    }
    case SERVICE_CONTROL_PARAMCHANGE:
      Post(TControl::Reload, "the service manager's parameter change");
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The console's events, on a thread the system starts for each.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      Post(TControl::Stop, "Ctrl+C");
      return TRUE;
    case CTRL_BREAK_EVENT:
      Post(TControl::Stop, "Ctrl+Break");
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Post(TControl::Stop, event == CTRL_CLOSE_EVENT    ? "the console's closing"
                           : event == CTRL_LOGOFF_EVENT ? "the user's logoff"
                                                        : "the system's shutdown");
      WaitForSingleObject(Service().Ended, ConsoleClosingWait);
      return TRUE;
    default:
      return FALSE;
  }
}

void ReportToEventLog(const std::string& line) {
  const char* strings[] = {line.c_str()};
  ReportEventA(Service().EventSource, EVENTLOG_ERROR_TYPE, 0, MSG_SERVICE_ERROR, nullptr, 1, 0, strings, nullptr);
}

// The service's thread, which the dispatcher starts: the body, between
// the reports of its start and of its end.
void WINAPI ServiceMain(DWORD, char**) {
  TService& service = Service();
  service.Handle = RegisterServiceCtrlHandlerExA(ServiceName, OnControl, nullptr);
  if (!service.Handle) {
    service.ExitStatus = ExitStatus::Software;
    return;
  }
  {
    std::lock_guard<Threads::TMutex> lock(service.Lock);
    Report(SERVICE_START_PENDING, StartWaitHint);
  }
  // From its start on, so that what stops it at once is there too.
  service.EventSource = RegisterEventSourceA(nullptr, ServiceName);
  if (service.EventSource) ReportErrorsTo(ReportToEventLog);
  NotifyStopped((*service.Body)(service.Arguments));
}

}  // namespace

int Run(int argc, char** argv, const TBody& body) {
  TService& service = Service();
  service.Ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty() || arguments[0] != RunWord) {
    const int status = body(arguments);
    SetEvent(service.Ended);
    return status;
  }
  service.AsTheService = true;
  service.Body = &body;
  service.Arguments.assign(arguments.begin() + 1, arguments.end());
  char name[64];
  lstrcpynA(name, ServiceName, sizeof name);
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    const DWORD error = GetLastError();
    service.AsTheService = false;
    LogError(std::string(RunWord) + ": " +
             (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                  ? "only the service control manager runs the service so (net start TarvoPalmRates; "
                    "rate-service install-service registers it)"
                  : "the service control manager cannot be reached: " + RateService::Detail::SystemErrorWords(error)));
    return ExitStatus::Usage;
  }
  std::lock_guard<Threads::TMutex> lock(service.Lock);
  return service.ExitStatus;
}

bool RunsAsTheService() { return Service().AsTheService; }

std::string CommandsHelp() {
  return "\n"
         "As the Windows service, as an administrator: install-service registers the\n"
         "program as the service TarvoPalmRates (started with Windows, as LOCAL\n"
         "SERVICE, with the settings file above, which it writes when there is\n"
         "none) and starts it; remove-service stops and removes it (its state\n"
         "folder stays).\n";
}

std::string ControlsHelp() {
  return "logs to standard error (as the\n"
         "service: to rate-service.log in its state folder, and its errors to the\n"
         "event log), stops on Ctrl+C or the service's stop (after the answers under\n"
         "way), and reads the users file again and opens the request log's file\n"
         "anew on the service's parameter change (sc control TarvoPalmRates\n"
         "paramchange).\n";
}

void TakeControls() {
  if (!Service().AsTheService) SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TControlRequest WaitForControl() {
  TService& service = Service();
  std::unique_lock<Threads::TMutex> lock(service.Lock);
  service.Posted.wait(lock, [&] { return !service.Requests.empty(); });
  TControlRequest request = service.Requests.front();
  service.Requests.pop_front();
  return request;
}

TResult<void> UseServiceLogs(const std::string& stateDirectory) {
  if (!Service().AsTheService) return {};
  std::string folder = stateDirectory;
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') && folder[folder.size() - 2] != ':')
    folder.pop_back();
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return OpenDiagnosticsFile(folder + LogFileName, folder + OldLogFileName, LogFileBound, "\r\n");
}

// The sockets are the service's own: Windows hands a service none.
std::vector<TNativeSocket> TakeListeningSockets() { return {}; }

void NotifyReady() {
  std::lock_guard<Threads::TMutex> lock(Service().Lock);
  Report(SERVICE_RUNNING, 0);
}

void NotifyStopping() {
  std::lock_guard<Threads::TMutex> lock(Service().Lock);
  Report(SERVICE_STOP_PENDING, StopWaitHint);
}

void NotifyStatus(const std::string&) {
  TService& service = Service();
  std::lock_guard<Threads::TMutex> lock(service.Lock);
  const DWORD state = service.Status.dwCurrentState;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
    Report(state, state == SERVICE_START_PENDING ? StartWaitHint : StopWaitHint);
}

void NotifyStopped(int status) {
  TService& service = Service();
  {
    std::lock_guard<Threads::TMutex> lock(service.Lock);
    service.ExitStatus = status;
    service.Status.dwWin32ExitCode = status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    service.Status.dwServiceSpecificExitCode = status == 0 ? 0 : static_cast<DWORD>(status);
    Report(SERVICE_STOPPED, 0);
  }
  if (service.Ended) SetEvent(service.Ended);
}

}  // namespace ServiceManager
}  // namespace RateService
