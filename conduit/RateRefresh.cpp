#include "conduit/RateRefresh.h"

#include <exception>

#include "conduit/HandheldData.h"
#include "conduit/RateReply.h"
#include "conduit/RateRequest.h"
#include "conduit/Settings.h"
#include "conduit/YieldThread.h"
#include "conduit/svr_unit1.h"

void RefreshRates() {
  LoadSettings();
  {
    TKeepAliveWindow keepAlive;
    std::string url;
    if (ReadFlags(ControlRecord) & DatedRequestBit) {
      ClearFlagBits(ControlRecord, DatedRequestBit);
      const TStampFields date = UnpackQueryDate(ReadQueryDate(ControlRecord));
      url = DatedRatesUrl(date.Day, date.Month, date.Year);
    } else {
      url = CurrentRatesUrl();
    }
    StartRateRequest(url);
  }

  // A transfer that ended without a parsed reply and without a failure
  // event (a stall, a short or empty body, another status, a failed parse)
  // is still a failed download.
  if (!ReplyParsed && RefreshStatus == RefreshNone) SetRefreshStatus(RefreshNoRates);
}

void StartRateRequest(const std::string& url) {
  ReplyParsed = false;
  if (!Form1) return;
  TNMHTTP& http = Form1->NMHTTP1;
  if (Use_Proxy) {
    http.Proxy = Proxy;
    http.ProxyPort = Port;
  } else {
    http.Proxy.clear();
    http.ProxyPort = 0;
  }
  try {
    http.Get(url);
  } catch (const std::exception&) {
    // TNMHTTP raises ENMHttpError when the transfer fails; the outcome
    // travels through the refresh status its events set.
  }
}
