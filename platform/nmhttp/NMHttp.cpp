// Placeholder until the transfer is built: every Get fails at once.
#include "platform/nmhttp/NMHttp.h"

TNMHTTP::TNMHTTP(TComponent* owner) : TComponent(owner) {}
TNMHTTP::~TNMHTTP() = default;

void TNMHTTP::Get(const std::string&) { throw ENMHttpError("not connected"); }

void TNMHTTP::Abort() { m_abortRequested = true; }
