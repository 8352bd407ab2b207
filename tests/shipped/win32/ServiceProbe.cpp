// What the Windows service tests ask of Windows beyond sc and reg (a test
// tool; it does not ship):
//
//   service_probe event-text SOURCE ID TEXT
//       the text the Event Viewer shows for an event ID (decimal, or 0x...)
//       of SOURCE with TEXT as its one string: the message file the
//       source's registry entry names, loaded as Event Viewer loads it
//   service_probe control SERVICE paramchange
//       sends the service the parameter-change control
//
// Exit status 0 when done, 1 when Windows refused (the reason on standard
// error), 64 for a usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Refused(const char* what) {
  std::fprintf(stderr, "service_probe: %s: error %lu\n", what, GetLastError());
  return 1;
}

int EventText(const char* source, const char* id, const char* text) {
  const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + source;
  char file[MAX_PATH] = "", expanded[MAX_PATH] = "";
  DWORD size = sizeof file - 1;
  HKEY entry = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &entry) != ERROR_SUCCESS ||
      RegQueryValueExA(entry, "EventMessageFile", nullptr, nullptr, reinterpret_cast<BYTE*>(file), &size) !=
          ERROR_SUCCESS)
    return Refused("the source's EventMessageFile");
  RegCloseKey(entry);
  ExpandEnvironmentStringsA(file, expanded, sizeof expanded);
  HMODULE messages = LoadLibraryExA(expanded, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!messages) return Refused(expanded);
  DWORD_PTR strings[] = {reinterpret_cast<DWORD_PTR>(text)};
  char formatted[4096] = "";
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, messages,
                      static_cast<DWORD>(std::strtoul(id, nullptr, 0)), 0, formatted, sizeof formatted,
                      reinterpret_cast<va_list*>(strings)))
    return Refused("FormatMessage");
  std::printf("%s\n", formatted);
  return 0;
}

int Control(const char* name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceA(manager, name, SERVICE_PAUSE_CONTINUE) : nullptr;
  SERVICE_STATUS status{};
  if (!service || !ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status)) return Refused(name);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "event-text" && argc == 5) return EventText(argv[2], argv[3], argv[4]);
  if (command == "control" && argc == 4 && std::string(argv[3]) == "paramchange") return Control(argv[2]);
  std::fprintf(stderr, "usage: service_probe event-text SOURCE ID TEXT | control SERVICE paramchange\n");
  return 64;
}
