// The installer: registers the conduit with the HotSync Manager of the
// current user, or offers to remove that registration.
#ifndef TARVOPALM_INSTALLER_SETUP_H
#define TARVOPALM_INSTALLER_SETUP_H

#include <string>
#include <vector>

// Exit status of a run.
constexpr int SetupDone = 0;          // registered, unregistered, declined, or nothing to do
constexpr int SetupNotRegistered = 1;  // a registration was due but could not be made

// One run of the installer started from the program file programPath.
// Raises nothing that the registry class raises.
int RunSetup(const std::string& programPath);
// The same with the forms of the program's path, best first
// (ProgramFileNames): a registration names the conduit beside the first
// form from which the HotSync Manager can load it; when there is none, the
// user is told and nothing is registered.
int RunSetup(const std::vector<std::string>& programPaths);

#endif
