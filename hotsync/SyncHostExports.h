// The HotSync host's control functions with C linkage: what the hotsync
// program uses, so that on Windows it reaches the Sync Manager state inside
// sync20.dll (which the conduit DLL shares) through plain exports, with no
// C++ object crossing a module boundary. hslog20.dll's LogAddEntry hands its
// entry to SyncHostLogAddEntry, so both logs are one.
#ifndef TARVOPALM_SYNCHOSTEXPORTS_H
#define TARVOPALM_SYNCHOSTEXPORTS_H

#include <stdint.h>

#ifndef TARVO_CDECL
#define TARVO_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results of SyncHostLoadHandheld.
enum { SyncHostLoaded = 0, SyncHostNotReadable = 1, SyncHostInvalidDatabase = 2 };

typedef void(TARVO_CDECL* TSyncHostLogSink)(const char* text);

void TARVO_CDECL SyncHostReset(void);
// Fills message (zero-terminated, cut to messageSize) on a fault.
int32_t TARVO_CDECL SyncHostLoadHandheld(const char* path, char* message, uint32_t messageSize);
// 0 when faultText (OPERATION:N:CODE) was taken, else non-zero.
int32_t TARVO_CDECL SyncHostAddFault(const char* faultText);
// Why faultText was not taken, for a person (cut to messageSize); 0 when
// it would be taken.
int32_t TARVO_CDECL SyncHostFaultError(const char* faultText, char* message, uint32_t messageSize);
// What the first Sync Manager call that returned code ran into; non-zero
// when a call returned it.
int32_t TARVO_CDECL SyncHostDescribeFailure(int32_t code, char* message, uint32_t messageSize);
void TARVO_CDECL SyncHostSetLogSink(TSyncHostLogSink sink);
// 0 when every written database was stored; else the messages, one a line.
int32_t TARVO_CDECL SyncHostCommitWrites(char* message, uint32_t messageSize);
// Non-zero when two Sync Manager calls were in progress at once; message
// says which.
int32_t TARVO_CDECL SyncHostOverlapDetected(char* message, uint32_t messageSize);
int32_t TARVO_CDECL SyncHostLogAddEntry(const char* text, int32_t activity, int32_t timeStamp);

#ifdef __cplusplus
}
#endif

#endif
