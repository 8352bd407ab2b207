// What the service tells the system's service manager, and what it takes
// from it: on Linux systemd (socket activation, the notification socket of
// Type=notify units, the signals it stops and reloads with), on Windows the
// service control manager (the service's entry TarvoPalmRates: its status
// reports, its stop, shutdown and parameter-change controls, the event log)
// and the console's Ctrl+C. Without a manager (a run from a shell, a test)
// each notification does nothing.
#ifndef TARVOPALM_SERVICE_SERVICEMANAGER_H
#define TARVOPALM_SERVICE_SERVICEMANAGER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace RateService {
namespace ServiceManager {

// The program's body: the command line's words after the program's name
// to its exit status.
using TBody = std::function<int(const std::vector<std::string>& arguments)>;

// Runs body and returns its status. On Windows, a command line that starts
// with RunWord is the service's own (install-service registers it so): the
// body then runs for the service control manager, which is told of its
// start and, when it returns, of its end, and gets the words after RunWord.
// Elsewhere, and on Linux always, the body runs as the program it is. A
// body that ends the process itself (std::exit) calls NotifyStopped first.
int Run(int argc, char** argv, const TBody& body);
// The first word of the service's command line on Windows.
inline constexpr const char* RunWord = "run-service";

// What --help says of the commands of the service's own (a paragraph, or
// nothing), and, after "fetches its sources in the background, ", of
// where it logs and what stops and reloads it.
std::string CommandsHelp();
std::string ControlsHelp();

// Whether Run runs the body for the Windows service control manager (it
// was started as the service); false on Linux, where systemd starts the
// program as a shell would.
bool RunsAsTheService();

// What the running service is asked to do, and who asked: "SIGTERM",
// "SIGINT" and "SIGHUP" on Linux; on Windows "Ctrl+C", "Ctrl+Break", "the
// console's closing", "the service manager's stop", "the system's
// shutdown", "the service manager's parameter change".
enum class TControl { Stop, Reload };
struct TControlRequest {
  TControl Control = TControl::Stop;
  std::string From;
};

// From here on the service's stop and reload requests wait for
// WaitForControl; called before any other thread starts. On Linux SIGTERM,
// SIGINT (stop) and SIGHUP (reload) are blocked in this thread and every
// thread it starts, and SIGPIPE and SIGXFSZ are ignored (a closed peer, a
// file size limit: an error of the call rather than the process's end). On
// Windows the console's Ctrl+C, Ctrl+Break and closing stop it, and the
// service control manager's stop and shutdown stop the service and its
// parameter change (sc control TarvoPalmRates paramchange) reloads it.
void TakeControls();
// The next request; waits for one.
TControlRequest WaitForControl();

// Where the service's diagnostics go once its state directory is made:
// under systemd standard error, which is the journal (nothing to do); for
// the Windows service, which has no console, the file rate-service.log in
// the state directory, in Windows line ends, under LogFileBound bytes (the
// file before it is kept as rate-service.old.log), and its errors in the
// event log as well (from its start on). The error says why the file
// cannot be written.
TResult<void> UseServiceLogs(const std::string& stateDirectory);
inline constexpr std::uint64_t LogFileBound = 1024 * 1024;
inline constexpr const char* LogFileName = "rate-service.log";
inline constexpr const char* OldLogFileName = "rate-service.old.log";

// The listening sockets the manager opened for the service and handed to
// it at its start, in the order its socket unit lists them; none when the
// service is to listen itself. Taken once: what names them is cleared,
// so that a program the service starts does not take them too.
using TNativeSocket = std::intptr_t;
std::vector<TNativeSocket> TakeListeningSockets();

// The store is open and the service answers (Windows: running).
void NotifyReady();
// The service has begun to stop: it answers what is under way, nothing new
// (Windows: stop pending).
void NotifyStopping();
// A line the manager shows with the service's state (systemctl status); on
// Windows, while the service starts or stops, a sign that it gets on.
void NotifyStatus(const std::string& text);
// The service ends with status, its exit status (0 after a stop; else a
// sysexits status). On Windows the manager is told that it stopped, a
// status other than 0 as the service's own exit code: the service ended
// as it meant to (a setting it refuses, a port it cannot have), so the
// failure actions, which restart it after a crash, leave it stopped.
void NotifyStopped(int status);

// install-service and remove-service (Windows; on Linux the package's
// unit runs the service, and each says so). The error's Status is the
// command's exit status.
struct TSetupError : TError {
  int Status = 1;
};

// The service's settings as install-service reads them before it starts
// the service: what the service would refuse to start with (its error, with
// the status a start would end with), else where it listens and keeps its
// store.
struct TServiceSettings {
  std::string Host;
  unsigned Port = 0;
  std::string StateDirectory;
};
using TReadSettings = std::function<TResult<TServiceSettings, TSetupError>(const std::string& settingsFile)>;

// Makes the service's state folder (its account may change what is in it,
// every user may read it) and, when it has none, its settings file (the
// default one the program holds); registers the service TarvoPalmRates,
// with this program, to start with Windows as NT AUTHORITY\LocalService,
// restarted after a crash, and its event source; or, where it is
// registered, gives it this program and stops the one that runs. Then
// starts it, once its settings read well and nothing else holds its
// address, and waits until it runs or stops. The value is what it did, a
// line each; an error that is not the setup's own (settings it refuses, a
// port taken, a start that failed) comes once the service is registered,
// and says so and what to do.
TResult<std::vector<std::string>, TSetupError> InstallService(const TReadSettings& readSettings);
// Stops the service (waiting until it has) and removes it and its event
// source; its state folder stays. What it did, a line each; a machine
// without the service is no error.
TResult<std::vector<std::string>, TSetupError> RemoveService();

}  // namespace ServiceManager
}  // namespace RateService

#endif
