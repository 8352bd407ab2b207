// The HotSync Manager's Sync Manager (sync20.dll) and HotSync log
// (hslog20.dll) as this conduit calls them. Every width is fixed so that the
// 32-bit Windows build and the 64-bit host build agree on the layout.
#ifndef TARVOPALM_SYNCDECL_H
#define TARVOPALM_SYNCDECL_H

#include <stdint.h>

#ifndef TARVO_CDECL
#define TARVO_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TConduitHandle;
typedef uint8_t TDbHandle;

// Open mode bits of SyncOpenDB.
enum { eDbOpenRead = 0x80, eDbOpenWrite = 0x40, eDbOpenReadWrite = 0xC0 };

// One record as it moves between the handheld and a conduit buffer.
// The caller sets FileHandle, RecIndex, CatId, BufferSize, Buffer and
// Reserved; a read fills in RecId, Attribs, CatId and RecSize. The same
// descriptor then goes unchanged to SyncWriteRec.
typedef struct TRawRecordInfo {
  TDbHandle FileHandle;
  uint8_t Attribs;
  uint16_t RecIndex;
  int16_t CatId;
  uint16_t Padding;
  uint32_t RecId;
  uint32_t RecSize;
  uint32_t BufferSize;
  uint8_t* Buffer;
  uint32_t Reserved;
} TRawRecordInfo;

// The HotSync Manager's progress function handed to OpenConduit.
typedef void(TARVO_CDECL* TProgressFn)(const char* text);

// Sync Manager. Every operation returns 0 on success, else an error code.
int32_t TARVO_CDECL SyncRegisterConduit(TConduitHandle* conduit);
int32_t TARVO_CDECL SyncUnRegisterConduit(TConduitHandle conduit);
int32_t TARVO_CDECL SyncOpenDB(const char* name, int32_t cardNo, TDbHandle* db, uint8_t openMode);
int32_t TARVO_CDECL SyncCloseDB(TDbHandle db);
int32_t TARVO_CDECL SyncReadRecordByIndex(TRawRecordInfo* rec);
int32_t TARVO_CDECL SyncResetRecordIndex(TDbHandle db);
int32_t TARVO_CDECL SyncWriteRec(TRawRecordInfo* rec);
int32_t TARVO_CDECL SyncAddLogEntry(const char* text);
int32_t TARVO_CDECL SyncYieldCycles(uint16_t maxCycles);

// HotSync log.
int32_t TARVO_CDECL LogAddEntry(const char* text, int32_t activity, int32_t timeStamp);

#ifdef __cplusplus
}
#endif

#endif
