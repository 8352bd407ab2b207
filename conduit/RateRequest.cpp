// Placeholder until the rate request is built.
#include "conduit/RateRequest.h"
#include "conduit/svr_unit1.h"

void TForm1::NMHTTP1AboutToSend(TObject*) {}
void TForm1::NMHTTP1PacketRecvd(TObject*) {}
void TForm1::NMHTTP1InvalidHost(bool&) {}
void TForm1::NMHTTP1ConnectionFailed(TObject*) {}
void TForm1::NMHTTP1Failure(CmdType) {}
void TForm1::NMHTTP1Success(CmdType) {}
void TForm1::NMHTTP1HostResolved(TObject*) {}

std::string EncodeBase64(const uint8_t*, std::size_t, uint16_t* length) {
  if (length) *length = 0;
  return std::string();
}
