// Fuzzes the HTTP reply reader: the input is the reply as it comes off the
// wire. A loopback server sends it whole and ends the stream; the conduit's
// rate request reads it through the HTTP component and its event handlers
// into the reply parsing, as in a HotSync. All currencies are selected.
//
// Checked: a reply that is not parsed leaves the rate table and the control
// record as they were, an HTTP error is never parsed, and no body is held
// past the component's bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>

#include "conduit/HandheldData.h"
#include "conduit/RateReply.h"
#include "conduit/RateRefresh.h"
#include "conduit/RateRequest.h"
#include "conduit/Settings.h"
#include "conduit/svr_unit1.h"
#include "platform/nmhttp/Socket.h"

// The keep-alive thread is not started here; the Sync Manager is not needed.
extern "C" int32_t TARVO_CDECL SyncYieldCycles(uint16_t) { return 0; }

namespace {

// Larger replies could fill the loopback buffers before the client reads.
constexpr size_t MaxReply = 48 * 1024;

struct TWire {
  Socket::TSocket listener;
  uint16_t port = 0;
  std::string url;
  const uint8_t* data = nullptr;
  size_t size = 0;
  Socket::TSocket served;
};

TWire& Wire() {
  static TWire* wire = [] {
    auto* w = new TWire;
    if (!Socket::Startup()) std::abort();
    w->listener.Reset(Socket::Listen("127.0.0.1", 0, 4, w->port));
    if (!w->listener.Valid()) std::abort();
    w->url = "http://127.0.0.1:" + std::to_string(w->port) + "/cgi-bin/currency.pl?&S=1";
    ResetSettings();
    Form1 = new TForm1(nullptr);
    Form1->NMHTTP1.TimeOut = 2000;
    // Once connected, before the request goes out, the server side takes
    // the connection and puts the whole reply on the wire.
    TNotifyEvent send = Form1->NMHTTP1.OnAboutToSend;
    Form1->NMHTTP1.OnAboutToSend = [w, send](TObject* sender) {
      if (send) send(sender);
      if (Socket::WaitReadable(w->listener.Handle(), 2000) != Socket::TStatus::Done) std::abort();
      w->served.Reset(Socket::Accept(w->listener.Handle()));
      if (!w->served.Valid()) std::abort();
      size_t offset = 0;
      while (offset < w->size) {
        size_t sent = 0;
        Socket::TStatus result = Socket::Send(w->served.Handle(), reinterpret_cast<const char*>(w->data) + offset,
                                                  w->size - offset, sent);
        if (result == Socket::TStatus::Done) offset += sent;
        else if (result != Socket::TStatus::WouldBlock || Socket::WaitWritable(w->served.Handle(), 2000) !=
                                                                Socket::TStatus::Done)
          std::abort();
      }
      ::shutdown((int)w->served.Handle(), SHUT_WR);
    };
    return w;
  }();
  return *wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MaxReply) return 0;
  TWire& wire = Wire();
  wire.data = data;
  wire.size = size;

  std::memset(RateTable, 0, sizeof RateTable);
  for (int i = 0; i < CurrencyCount; ++i) RateEntry(RateTable, i)[1] = 1;
  std::memset(ControlRecord, 0, sizeof ControlRecord);
  ControlRecord[0] = 0x90;
  uint8_t table[RateTableSize], control[ControlRecordSize];
  std::memcpy(table, RateTable, sizeof table);
  std::memcpy(control, ControlRecord, sizeof control);
  RefreshStatus = RefreshNone;

  StartRateRequest(wire.url);
  wire.served.Reset();

  if (Form1->NMHTTP1.Body.size() > Form1->NMHTTP1.MaxBodySize) std::abort();
  if (RefreshStatus == RefreshHttpError && ReplyParsed) std::abort();
  if (!ReplyParsed &&
      (std::memcmp(table, RateTable, sizeof table) != 0 || std::memcmp(control, ControlRecord, sizeof control) != 0))
    std::abort();
  return 0;
}
