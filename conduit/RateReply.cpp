// Placeholder until the reply parsing is built.
#include "conduit/RateReply.h"

uint8_t RefreshStatus = RefreshNone;
std::string RefreshMessage;

void SetRefreshStatus(uint8_t status) { RefreshStatus = status; }
