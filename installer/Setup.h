// The installer: registers the conduit with the HotSync Manager of the
// current user, or offers to remove that registration.
#ifndef TARVOPALM_INSTALLER_SETUP_H
#define TARVOPALM_INSTALLER_SETUP_H

#include <string>

// Exit status of a run.
constexpr int SetupDone = 0;          // registered, unregistered, declined, or nothing to do
constexpr int SetupNotRegistered = 1;  // a registration was due but could not be made

// One run of the installer started from the program file programPath.
// Raises nothing that the registry class raises.
int RunSetup(const std::string& programPath);

#endif
