// The installer: registers the conduit with the HotSync Manager of the
// current user, or offers to remove that registration.
#ifndef TARVOPALM_INSTALLER_SETUP_H
#define TARVOPALM_INSTALLER_SETUP_H

#include <string>
#include <vector>

// Exit status of a run.
constexpr int SetupDone = 0;           // registered, unregistered, or declined to unregister
constexpr int SetupNotRegistered = 1;  // a registration was due but could not be made
constexpr int SetupBadArguments = 64;  // an argument it does not know; nothing done

// One run of the installer started from the program file programPath.
// Raises nothing that the registry class raises.
int RunSetup(const std::string& programPath);
// The same with the forms of the program's path, best first
// (ProgramFileNames): a registration names the conduit beside the first
// form from which the HotSync Manager can load it; when there is none, the
// user is told and nothing is registered.
int RunSetup(const std::vector<std::string>& programPaths);

// A run with the program's command line. Without arguments it is RunSetup
// with its message boxes. "/answer=yes" or "/answer=no" (also with "-", in
// any letter case) is the same run for nobody to watch: no box is shown,
// each one is written to standard output, and the question whether to
// unregister is answered as the switch says. "/?" shows the usage.
int RunSetupCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& programPaths);

#endif
