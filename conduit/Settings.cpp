// Placeholder store: settings live in memory only until the registry store is built.
#include "conduit/Settings.h"

bool Use_Proxy = false;
std::string Proxy = "proxy";
uint16_t Port = 8080;
bool Proxy_Authorize = false;
std::string UserName;
std::string Password;

void ResetSettings() {
  Use_Proxy = false;
  Proxy = "proxy";
  Port = 8080;
  Proxy_Authorize = false;
  UserName.clear();
  Password.clear();
}

void LoadSettings() {}
void SaveSettings() {}
bool SettingsKeyExists() { return false; }
