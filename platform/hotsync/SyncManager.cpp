// Placeholder until the HotSync host is built: no databases, calls fail.
#include "conduit/SyncDecl.h"

extern "C" {
int32_t TARVO_CDECL SyncRegisterConduit(TConduitHandle* conduit) { *conduit = 1; return 0; }
int32_t TARVO_CDECL SyncUnRegisterConduit(TConduitHandle) { return 0; }
int32_t TARVO_CDECL SyncOpenDB(const char*, int32_t, TDbHandle*, uint8_t) { return 0x2009; }
int32_t TARVO_CDECL SyncCloseDB(TDbHandle) { return 0; }
int32_t TARVO_CDECL SyncReadRecordByIndex(TRawRecordInfo*) { return 0x2009; }
int32_t TARVO_CDECL SyncResetRecordIndex(TDbHandle) { return 0; }
int32_t TARVO_CDECL SyncWriteRec(TRawRecordInfo*) { return 0x2009; }
int32_t TARVO_CDECL SyncAddLogEntry(const char*) { return 0; }
int32_t TARVO_CDECL SyncYieldCycles(uint16_t) { return 0; }
int32_t TARVO_CDECL LogAddEntry(const char*, int32_t, int32_t) { return 0; }
}
