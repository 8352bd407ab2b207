// The state folder on Windows: TarvoPalm\Rates in the common application
// data folder, where a service keeps what it writes, for every run of the
// program (a console's too), so that status, backup, restore and a run by
// hand find the installed service's store.
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>

#include "service/StateFolder.h"

namespace RateService::StateFolder {

std::string ServiceStateDirectory() {
  char folder[MAX_PATH] = "";
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)) || !folder[0])
    return "";
  std::string path = folder;
  if (path.back() != '\\') path += '\\';
  return path + "TarvoPalm\\Rates";
}

TResult<std::string> DefaultStateDirectory() {
  std::string folder = ServiceStateDirectory();
  if (folder.empty()) return Failure("no state directory: set --state-dir (Windows names no common application data folder)");
  return folder;
}

std::string DefaultStateDirectoryHelp() {
  const std::string folder = ServiceStateDirectory();
  return "TarvoPalm\\Rates in the common application\ndata folder" + (folder.empty() ? std::string() : ": " + folder);
}

std::string ServiceSettingsFile() {
  const char* overridden = std::getenv("TARVO_SETTINGS_FILE");
  if (overridden && *overridden) return overridden;
  const std::string folder = ServiceStateDirectory();
  return folder.empty() ? "rate-service.conf" : folder + "\\rate-service.conf";
}

}  // namespace RateService::StateFolder
