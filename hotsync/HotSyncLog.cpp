// The HotSync log's one function. The log is kept with the Sync Manager's,
// so that entries from both arrive in one order.
#include "conduit/SyncDecl.h"
#include "hotsync/SyncHost.h"
#include "hotsync/SyncHostExports.h"
#include "platform/base/EntryGuard.h"

extern "C" int32_t TARVO_CDECL LogAddEntry(const char* text, int32_t activity, int32_t timeStamp) {
  return EntryGuard::Run([&] { return SyncHostLogAddEntry(text, activity, timeStamp); },
                         [](const char*) noexcept -> int32_t { return SyncHost::SyncErrHostFailure; });
}
