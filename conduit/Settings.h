// The six proxy settings and their registry store under
// HKEY_LOCAL_MACHINE\Software\Quenlis\TarvoPalm.
#ifndef TARVOPALM_SETTINGS_H
#define TARVOPALM_SETTINGS_H

#include <cstdint>
#include <string>

extern bool Use_Proxy;
extern std::string Proxy;
extern uint16_t Port;
extern bool Proxy_Authorize;
extern std::string UserName;
extern std::string Password;

// Sets the six settings to the values they have when the library loads.
void ResetSettings();

void LoadSettings();
void SaveSettings();
bool SettingsKeyExists();

#endif
