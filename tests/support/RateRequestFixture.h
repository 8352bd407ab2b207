// The rate request with the real form and component against loopback
// servers: a fresh form, cleared images with USD and EUR selected, and the
// settings at their defaults.
#ifndef TARVOPALM_TESTS_RATEREQUESTFIXTURE_H
#define TARVOPALM_TESTS_RATEREQUESTFIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/LoopbackServer.h"
#include "conduit/HandheldData.h"
#include "conduit/RateReply.h"
#include "conduit/RateRefresh.h"
#include "conduit/RateRequest.h"
#include "conduit/Settings.h"
#include "conduit/svr_unit1.h"

inline int CurrencyIndex(const char* code) {
  for (int i = 0; i < CurrencyCount; ++i)
    if (std::strcmp(CurrencyCodes[i], code) == 0) return i;
  return -1;
}

// The body of the worked example: 5 March 2003, 14:30, USD and EUR.
inline std::string RatesBody() { return "DATE=5_3_2003_14_30\r\nUSD=1.0825;EUR=0.9431;\r\n"; }

class RateRequestTest : public ::testing::Test {
protected:
  void SetUp() override {
    Form1 = new TForm1(nullptr);
    Form1->NMHTTP1.TimeOut = 2000;
    ResetSettings();
    RefreshStatus = RefreshNone;
    RefreshMessage.clear();
    std::memset(RateTable, 0, sizeof RateTable);
    std::memset(ControlRecord, 0, sizeof ControlRecord);
    for (const char* code : {"USD", "EUR"}) RateEntry(RateTable, CurrencyIndex(code))[EntrySelectionOffset + 1] = 1;
  }
  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
  }

  // Sends the next RefreshRates through `proxy`: the rate service's own
  // address is then never connected to.
  static void UseProxy(uint16_t port, const std::string& host = "127.0.0.1") {
    Use_Proxy = true;
    Proxy = host;
    Port = port;
  }

  static double Rate(const char* code) { return RateFromHandheld(RateEntry(RateTable, CurrencyIndex(code)) + EntryRateOffset); }
  static uint16_t ResultField() { return ReadFlags(ControlRecord) & ResultFieldMask; }
};

#endif
