// A test of the settings store's key: the settings at their defaults and
// Software\Quenlis\TarvoPalm absent under HKEY_LOCAL_MACHINE and under
// HKEY_CURRENT_USER (the user's own copy), before and after.
#ifndef TARVOPALM_TESTS_SETTINGSFIXTURE_H
#define TARVOPALM_TESTS_SETTINGSFIXTURE_H

#include "conduit/Settings.h"
#include "support/RegistryFixture.h"

inline const std::string SettingsKeyPath = "\\Software\\Quenlis\\TarvoPalm";

class SettingsKeyTest : public RegistryTest {
protected:
  SettingsKeyTest()
      : RegistryTest({{TRoot::LocalMachine, SettingsKeyPath}, {TRoot::CurrentUser, SettingsKeyPath}}) {}

  void SetUp() override {
    RegistryTest::SetUp();
    ResetSettings();
  }
  void TearDown() override {
    ResetSettings();
    RegistryTest::TearDown();
  }
};

#endif
