// install-service and remove-service: the service's entry under the
// service control manager, its event source, its state folder and its
// settings file.
//
// The state folder (TarvoPalm\Rates in the common application data folder)
// is given a protected access list: administrators and the system may do
// anything in it, the service's account (LOCAL SERVICE) may read, write
// and make files and folders there but not take away what it did not make,
// and every user may read it (the log, the store). Its settings file is
// the administrators' to change, the others' to read.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstring>

#include "service/ExitStatus.h"
#include "service/ListenProbe.h"
#include "service/ServiceManager.h"
#include "service/StateFolder.h"
#include "service/sources/win32/SystemError.h"
#include "service/win32/ServiceNames.h"

namespace RateService {
namespace ServiceManager {
namespace {

using namespace Detail;
using RateService::Detail::SystemErrorWords;

// Given to the manager with an empty password, as this built-in account has none. The access lists
// below name the same account as LS, so a change here needs the same change there, or the service
// loses its state folder.
constexpr const char* Account = "NT AUTHORITY\\LocalService";
constexpr const char* Description =
    "Answers the TarvoPalm conduit's rate requests on this PC with the reference rates of the European Central "
    "Bank and the National Bank of Poland, which it fetches and keeps. Its status page: http://127.0.0.1:8765/status "
    "(at the address of the listen line of its settings file).";
// The last part of the key has to equal ServiceName: ServiceMain opens its event source by that
// name, and the event log looks the name up under this key.
constexpr const char* EventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TarvoPalmRates";
// What the access lists say (above), in the security descriptors' own
// language: SY the system, BA the administrators, LS LOCAL SERVICE, BU the
// users; FA all access, 0x1301bf read, write, run and delete (what the
// account made), 0x1200a9 read and run (list a folder).
constexpr const char* FolderAccess = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)(A;OICI;0x1200a9;;;BU)";
// The P keeps the folder's inheritable entries out, so LOCAL SERVICE gets read access here and not
// the 0x1301bf it has in the folder. That folder mask also lacks the right to delete children
// (0x40), so the account cannot remove this file by way of the folder either.
constexpr const char* SettingsAccess = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;LS)(A;;0x1200a9;;;BU)";
// A restart after a crash: 5 s after the first, 30 s after the second, 5
// minutes after each later one; the count starts again after a day
// without one.
constexpr DWORD FailureResetSeconds = 86400;
// The place in the array is the number of the crash, and the manager repeats the last entry for
// later ones. Register takes the count of actions from the array's size, but the text it reports
// spells the delays out and has to be changed along with them.
constexpr DWORD RestartDelaysMs[] = {5000, 30000, 300000};
// How long a start or a stop is waited for at most, and how often the
// manager is asked meanwhile.
constexpr DWORD StateWaitMs = 120000;
// With StateWaitMs this makes 120000 / 200 = 600 further looks at most.
constexpr DWORD StateLookMs = 200;

TSetupError SetupError(int status, std::string message) {
  TSetupError error;
  error.Status = status;
  error.Message = std::move(message);
  return error;
}

// Reads the thread's last error, so it has to come before any other system call that may set it
// anew. Where a cleanup call stands between, the code is saved first, as WriteDefaultSettings
// does.
std::string LastError() { return SystemErrorWords(GetLastError()); }

// Owns one handle of the service control manager, to the manager or to a service, and closes it
// when it goes; null means none is open. It cannot be copied, since two owners would close the
// same handle twice.
class THandle {
 public:
  explicit THandle(SC_HANDLE handle = nullptr) : m_handle(handle) {}
  ~THandle() {
    if (m_handle) CloseServiceHandle(m_handle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  SC_HANDLE Get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }
  // The new handle is already open when the old one is closed. On an empty THandle nothing is
  // closed, so the last error of a failed open survives the call: Register and OpenManager read
  // GetLastError right after it.
  void Reset(SC_HANDLE handle) {
    if (m_handle) CloseServiceHandle(m_handle);
    m_handle = handle;
  }

 private:
  SC_HANDLE m_handle;
};

// A security descriptor made of its text, freed when it goes.
class TDescriptor {
 public:
  // A text that cannot be converted leaves null, and Get() hands that on, so callers have to test
  // it.
  explicit TDescriptor(const char* text) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text, SDDL_REVISION_1, &m_descriptor, nullptr))
      m_descriptor = nullptr;
  }
  // The conversion allocates the descriptor with LocalAlloc, hence LocalFree and not delete.
  ~TDescriptor() {
    if (m_descriptor) LocalFree(m_descriptor);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  PSECURITY_DESCRIPTOR Get() const { return m_descriptor; }

 private:
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
};

// The path of the running program, or an empty string, which InstallService refuses. A path that
// does not fit is cut and its returned length is then the buffer's size, so only a length below
// 520 is a whole path.
std::string ThisProgram() {
  char path[MAX_PATH * 2] = "";
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

// The state folder and the folders above it, made where missing; the
// folder itself given its access list, which its files and folders inherit.
TResult<void, TSetupError> MakeStateFolder(const std::string& folder, std::vector<std::string>& done) {
  // The search starts at 3 to skip the root "C:\". For C:\ProgramData\TarvoPalm\Rates it makes
  // C:\ProgramData and then C:\ProgramData\TarvoPalm. The results are not looked at: most often
  // the folder exists, and a parent that could not be made shows as the failure of the last folder
  // below.
  for (std::size_t slash = folder.find('\\', 3); slash != std::string::npos; slash = folder.find('\\', slash + 1))
    CreateDirectoryA(folder.substr(0, slash).c_str(), nullptr);
  const bool made = CreateDirectoryA(folder.c_str(), nullptr) != 0;
  if (!made && GetLastError() != ERROR_ALREADY_EXISTS)
    return SetupError(ExitStatus::CantCreate, "cannot make the state folder " + folder + ": " + LastError());
  const TDescriptor access(FolderAccess);
  // Will point into the descriptor that access owns: it is not freed by itself, and access has to
  // outlive the call that applies it.
  PACL list = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!access.Get() || !GetSecurityDescriptorDacl(access.Get(), &present, &list, &defaulted))
    return SetupError(ExitStatus::Software, "cannot make the state folder's access list: " + LastError());
  // A copy, because the call takes a path it may write to.
  std::string path = folder;
  // Done for a folder that was there too, so installing again restores its access list. The
  // PROTECTED flag cuts off what the parent folder would pass down; the owner and group are left
  // alone. The call returns its error code, so the message uses given and not LastError().
  const DWORD given = SetNamedSecurityInfoA(&path[0], SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, list, nullptr);
  if (given != ERROR_SUCCESS)
    return SetupError(ExitStatus::CantCreate,
                      "cannot give the state folder " + folder + " to the service's account: " + SystemErrorWords(given));
  done.push_back(std::string(made ? "made" : "kept") + " the state folder " + folder +
                 " (LOCAL SERVICE may change what is in it, every user may read it)");
  return {};
}

// The settings file of a new installation, from the program's resource;
// one that is there stays as it is.
TResult<void, TSetupError> WriteDefaultSettings(const std::string& file, std::vector<std::string>& done) {
  // Whatever is there is kept with its contents and its access list, so installing again does not
  // undo an administrator's changes.
  if (GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
    done.push_back("kept the settings file " + file);
    return {};
  }
  // Each step passes a null on, so the one test of text covers all three. The data belongs to the
  // loaded program and is not freed; it carries no terminating zero to rely on, so its length
  // comes from SizeofResource.
  HRSRC found = FindResourceA(nullptr, DefaultSettingsResource, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* text = loaded ? LockResource(loaded) : nullptr;
  if (!text) return SetupError(ExitStatus::Software, "the program holds no default settings: " + LastError());
  const DWORD size = SizeofResource(nullptr, found);
  const TDescriptor access(SettingsAccess);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, access.Get(), FALSE};
  // CREATE_NEW fails rather than overwrite a file that appeared since the check above. The access
  // list goes in with the creation, so the file does not first exist with the folder's wider
  // rights.
  HANDLE written = CreateFileA(file.c_str(), GENERIC_WRITE, 0, access.Get() ? &attributes : nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (written == INVALID_HANDLE_VALUE)
    return SetupError(ExitStatus::CantCreate, "cannot write the settings file " + file + ": " + LastError());
  DWORD count = 0;
  // A write that succeeds but is short counts as a failure too.
  const bool whole = WriteFile(written, text, size, &count, nullptr) && count == size;
  // Saved before CloseHandle and DeleteFileA, either of which may replace it.
  const DWORD why = GetLastError();
  CloseHandle(written);
  if (!whole) {
    // A partial file left behind would be found by the next installation and kept as the settings.
    DeleteFileA(file.c_str());
    return SetupError(ExitStatus::CantCreate, "cannot write the settings file " + file + ": " + SystemErrorWords(why));
  }
  done.push_back("wrote the default settings file " + file);
  return {};
}

TResult<void, TSetupError> RegisterEventSource(const std::string& program, std::vector<std::string>& done) {
  HKEY key = nullptr;
  // Opens the key where it exists, so installing again just sets the values anew. The registry
  // calls return their error and do not set the last error, which is why the messages below use
  // opened and set.
  LONG opened = RegCreateKeyExA(HKEY_LOCAL_MACHINE, EventSourceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS)
    return SetupError(ExitStatus::CantCreate, std::string("cannot register the event source: ") + SystemErrorWords(opened));
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The program is its own message file: the Event Viewer takes the text of the service's events
  // from it, so the value has to follow the program when it moves. The size counts the terminating
  // zero, as a registry string requires.
  LONG set = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                            static_cast<DWORD>(program.size() + 1));
  // Runs only if the first value was set, so set keeps the first failure; the key is closed in
  // either case.
  if (set == ERROR_SUCCESS)
    set = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  RegCloseKey(key);
  if (set != ERROR_SUCCESS)
    return SetupError(ExitStatus::CantCreate, std::string("cannot register the event source: ") + SystemErrorWords(set));
  done.push_back("registered the event source TarvoPalmRates (Event Viewer, Application log)");
  return {};
}

// A query that fails gives state 0, which is none of the manager's states (they start at
// SERVICE_STOPPED, 1).
SERVICE_STATUS_PROCESS StatusOf(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
    status.dwCurrentState = 0;
  return status;
}

// Waits while the service is in state (a pending one); its state then.
SERVICE_STATUS_PROCESS WaitWhile(SC_HANDLE service, DWORD state) {
  SERVICE_STATUS_PROCESS status = StatusOf(service);
  // Counts the sleeps, not the clock, so the time spent in the queries comes on top. At the time
  // limit the state returned is still the one waited on, and that is how callers tell.
  for (DWORD waited = 0; status.dwCurrentState == state && waited < StateWaitMs; waited += StateLookMs) {
    Sleep(StateLookMs);
    status = StatusOf(service);
  }
  return status;
}

// Stops the service where it runs, and waits until its process has gone,
// so that its program may be replaced or removed.
TResult<void, TSetupError> Stop(SC_HANDLE service, std::vector<std::string>& done) {
  SERVICE_STATUS_PROCESS status = StatusOf(service);
  if (status.dwCurrentState == SERVICE_STOPPED || status.dwCurrentState == 0) return {};
  // Read now, because the manager gives no process id once the service has stopped.
  const DWORD process = status.dwProcessId;
  // A service that is starting accepts no controls (Report accepts them only when running), so a
  // stop sent now would be refused.
  status = WaitWhile(service, SERVICE_START_PENDING);
  SERVICE_STATUS stopped{};
  // No control is sent to a service that has stopped or is stopping already.
  // ERROR_SERVICE_NOT_ACTIVE means it ended between the look and the request, which is as good as
  // a stop.
  if (status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING &&
      !ControlService(service, SERVICE_CONTROL_STOP, &stopped) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
    return SetupError(ExitStatus::TempFail, "cannot stop the service TarvoPalmRates: " + LastError());
  // OnControl reports SERVICE_STOP_PENDING before it returns, so after an accepted stop this wait
  // does not find the service still running and give up at once.
  status = WaitWhile(service, SERVICE_STOP_PENDING);
  if (status.dwCurrentState != SERVICE_STOPPED)
    return SetupError(ExitStatus::TempFail, "the service TarvoPalmRates did not stop within two minutes");
  // NotifyStopped reports the stop while the process still has to return from Run and exit, and
  // until then the program's file is in use. A process that has gone already gives no handle, and
  // there is nothing to wait for.
  if (HANDLE running = process ? OpenProcess(SYNCHRONIZE, FALSE, process) : nullptr) {
    WaitForSingleObject(running, StateWaitMs);
    CloseHandle(running);
  }
  done.push_back("stopped the service TarvoPalmRates");
  return {};
}

// Whether another program listens on the service's address.
TResult<void, TSetupError> CheckAddressFree(const TServiceSettings& target, const std::string& settings) {
  // Only meaningful once Stop has run: an instance of the service still listening would itself
  // make the port look taken.
  const TResult<TListenProbe> probe = ProbeListen(target.Host, target.Port);
  if (!probe) return {};  // the service's start says why
  if (probe.Value() == TListenProbe::Free) return {};
  const std::string port = std::to_string(target.Port);
  return SetupError(
      ExitStatus::Unavailable,
      "port " + port + " of " + target.Host + " is taken by another program, so the rate service cannot listen there: " +
          "it is installed but not started. Close the program that holds the port (netstat -ano names its process) "
          "and start the service (net start TarvoPalmRates), or give the service another port on the listen line of " +
          settings + ", enter 127.0.0.1 and that port as the HTTP proxy in the conduit's settings, and start it.");
}

// What the service's exit code says of why it stopped.
std::string WhyItStopped(const SERVICE_STATUS_PROCESS& status) {
  // The other side of NotifyStopped, which reports a nonzero exit status as
  // ERROR_SERVICE_SPECIFIC_ERROR with the status beside it. A body that returns 64 is thus told as
  // wrong settings; any other code is the system's own and gets the system's words.
  if (status.dwWin32ExitCode != ERROR_SERVICE_SPECIFIC_ERROR) return SystemErrorWords(status.dwWin32ExitCode);
  switch (status.dwServiceSpecificExitCode) {
    case ExitStatus::Usage: return "its settings are wrong (exit code 64)";
    case ExitStatus::DataError: return "a file it reads is not what it must be (exit code 65)";
    case ExitStatus::NoInput: return "a file it reads cannot be read (exit code 66)";
    case ExitStatus::Unavailable: return "it cannot listen on its address (exit code 69)";
    case ExitStatus::CantCreate: return "a folder or file it keeps cannot be made or written (exit code 73)";
    case ExitStatus::TempFail: return "its store is in use by another program (exit code 75)";
    default: return "exit code " + std::to_string(status.dwServiceSpecificExitCode);
  }
}

TResult<void, TSetupError> Start(SC_HANDLE service, const TServiceSettings& target, std::vector<std::string>& done) {
  if (!StartServiceA(service, 0, nullptr))
    return SetupError(ExitStatus::Software, "cannot start the service TarvoPalmRates: " + LastError());
  // StartServiceA returns before the service is ready; NotifyReady ends the pending state once it
  // listens.
  const SERVICE_STATUS_PROCESS status = WaitWhile(service, SERVICE_START_PENDING);
  std::string log = target.StateDirectory;
  // UseServiceLogs joins the folder and LogFileName in a like way, so the messages name the file
  // the service writes.
  if (!log.empty() && log.back() != '\\' && log.back() != '/') log += '\\';
  log += LogFileName;
  if (status.dwCurrentState == SERVICE_STOPPED) {
    // The service's exit status becomes that of install-service; a stop without one counts as a
    // software error.
    const int code = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                         ? static_cast<int>(status.dwServiceSpecificExitCode)
                         : ExitStatus::Software;
    return SetupError(code, "the service TarvoPalmRates is installed, but stopped as it started: " + WhyItStopped(status) +
                                ". Its reason is in the Application log of the Event Viewer and in " + log +
                                "; once it is put right: net start TarvoPalmRates");
  }
  // A wildcard address is one to listen on, not one to open in a browser, so the loopback address
  // is shown for it. An IPv6 host needs brackets before the port: ::1 with 8765 gives [::1]:8765.
  const std::string host = target.Host == "0.0.0.0" || target.Host == "::" ? "127.0.0.1" : target.Host;
  const std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                              std::to_string(target.Port);
  // Still pending after two minutes is reported as done, not as an error, since the service may
  // yet come up.
  if (status.dwCurrentState != SERVICE_RUNNING) {
    done.push_back("started the service TarvoPalmRates; it is still starting (its log: " + log + ")");
    return {};
  }
  done.push_back("started the service TarvoPalmRates: it listens on " + address + ", its status page is http://" +
                 address + "/status, its log " + log);
  return {};
}

// The service's entry: made, or given this program where it is there.
TResult<void, TSetupError> Register(SC_HANDLE manager, const std::string& command, THandle& service,
                                    std::vector<std::string>& done) {
  // The handle goes out through service, as the caller needs it for Stop and Start. Full access
  // covers these and the changes below; setting a restart action needs the right to start the
  // service.
  service.Reset(OpenServiceA(manager, ServiceName, SERVICE_ALL_ACCESS));
  if (service) {
    // The null arguments leave the load order group, the tag and the dependencies as they are. A
    // process that is running keeps its old command line until it is started again, which is why
    // InstallService stops it next.
    if (!ChangeServiceConfigA(service.Get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                              command.c_str(), nullptr, nullptr, nullptr, Account, "", DisplayName))
      return SetupError(ExitStatus::CantCreate, "cannot change the service TarvoPalmRates: " + LastError());
    done.push_back("updated the service TarvoPalmRates: " + command);
  } else if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
    service.Reset(CreateServiceA(manager, ServiceName, DisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                 Account, ""));
    if (!service) return SetupError(ExitStatus::CantCreate, "cannot register the service TarvoPalmRates: " + LastError());
    done.push_back("registered the service TarvoPalmRates (TarvoPalm rate service, started with Windows, as " +
                   std::string(Account) + "): " + command);
  } else {
    return SetupError(ExitStatus::CantCreate, "cannot open the service TarvoPalmRates: " + LastError());
  }
  SERVICE_DESCRIPTIONA description{const_cast<char*>(Description)};
  // The result is not looked at: the description is only for display, and the service runs without
  // it.
  ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description);
  SC_ACTION actions[sizeof RestartDelaysMs / sizeof RestartDelaysMs[0]];
  for (std::size_t i = 0; i < sizeof actions / sizeof actions[0]; ++i) actions[i] = {SC_ACTION_RESTART, RestartDelaysMs[i]};
  SERVICE_FAILURE_ACTIONSA failure{FailureResetSeconds, nullptr, nullptr, sizeof actions / sizeof actions[0], actions};
  // The manager counts a failure when the process ends without having reported SERVICE_STOPPED. An
  // exit through NotifyStopped reports it, even with an error status, so wrong settings do not
  // lead to a round of restarts.
  if (!ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
    return SetupError(ExitStatus::CantCreate, "cannot set the service's restart after a crash: " + LastError());
  done.push_back("it is restarted after a crash (5 s after the first, 30 s after the second, 5 minutes after each later "
                 "one), not after it stopped on a setting or a port it cannot have");
  return {};
}

// Opens into the caller's THandle, which stays the owner; the result only points to it. The access
// asked for differs by command, and command is the prefix of the messages.
TResult<THandle*, TSetupError> OpenManager(THandle& manager, DWORD access, const char* command) {
  manager.Reset(OpenSCManagerA(nullptr, nullptr, access));
  if (manager) return &manager;
  if (GetLastError() == ERROR_ACCESS_DENIED)
    return SetupError(ExitStatus::NoPermission,
                      std::string(command) + ": only an administrator may change the services: run it in a console "
                                             "opened with \"Run as administrator\"");
  return SetupError(ExitStatus::Software,
                    std::string(command) + ": the service control manager cannot be reached: " + LastError());
}

}  // namespace

TResult<std::vector<std::string>, TSetupError> InstallService(const TReadSettings& readSettings) {
  std::vector<std::string> done;
  THandle manager;
  // Comes first, so that a user without the rights is refused before a folder, file or key is
  // touched.
  TARVO_TRY(OpenManager(manager, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE, "install-service"));
  const std::string program = ThisProgram();
  const std::string folder = StateFolder::ServiceStateDirectory();
  const std::string settings = StateFolder::ServiceSettingsFile();
  if (program.empty() || folder.empty())
    return SetupError(ExitStatus::Software, "install-service: the program's path or the common application data "
                                            "folder is not known: " + LastError());
  TARVO_TRY(MakeStateFolder(folder, done));
  TARVO_TRY(WriteDefaultSettings(settings, done));
  TARVO_TRY(RegisterEventSource(program, done));
  THandle service;
  // Both paths are quoted, or one with spaces (C:\Program Files\...) would be split into several
  // arguments. RunWord has to be the first argument, since Run takes the program for the service
  // by that alone.
  TARVO_TRY(Register(manager.Get(), "\"" + program + "\" " + RunWord + " --config \"" + settings + "\"", service, done));
  // After the registration, so that the next start uses the new command line, and before the port
  // is probed.
  TARVO_TRY(Stop(service.Get(), done));
  // Read here although the service reads them too, so that a mistake is told in the console. The
  // service stays registered, and the error keeps its status and gets only a longer message.
  TResult<TServiceSettings, TSetupError> target = readSettings(settings);
  if (!target) {
    TSetupError error = std::move(target).Error();
    error.Message = "the service TarvoPalmRates is installed but not started, since its settings are wrong: " +
                    error.Message + ". Once they are put right: net start TarvoPalmRates";
    return error;
  }
  TARVO_TRY(CheckAddressFree(target.Value(), settings));
  TARVO_TRY(Start(service.Get(), target.Value(), done));
  return done;
}

TResult<std::vector<std::string>, TSetupError> RemoveService() {
  std::vector<std::string> done;
  THandle manager;
  TARVO_TRY(OpenManager(manager, SC_MANAGER_CONNECT, "remove-service"));
  // Asks only for the rights used here: to look at the service, stop it and delete it.
  THandle service(OpenServiceA(manager.Get(), ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  // A service that is not there is no error, so the event source of an installation that was only
  // partly removed still goes.
  if (!service && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
    return SetupError(ExitStatus::Software, "remove-service: cannot open the service TarvoPalmRates: " + LastError());
  if (service) {
    TARVO_TRY(Stop(service.Get(), done));
    // Deleting only marks the entry, which goes once the service has stopped and the last handle
    // to it is closed. An entry marked earlier therefore counts as removed.
    if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
      return SetupError(ExitStatus::Software, "remove-service: cannot remove the service TarvoPalmRates: " + LastError());
    done.push_back("removed the service TarvoPalmRates");
  } else {
    done.push_back("the service TarvoPalmRates is not registered");
  }
  // A key that cannot be removed, or is not there, does not fail the command; its line is just
  // left out.
  const LONG removed = RegDeleteKeyA(HKEY_LOCAL_MACHINE, EventSourceKey);
  if (removed == ERROR_SUCCESS) done.push_back("removed its event source");
  // The settings file in it stays too, and a later install-service finds it and keeps it.
  done.push_back("its state folder " + StateFolder::ServiceStateDirectory() + " stays");
  return done;
}

}  // namespace ServiceManager
}  // namespace RateService
