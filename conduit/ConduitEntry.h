// The entry points that the HotSync Manager calls, exported undecorated
// with C linkage.
#ifndef TARVOPALM_CONDUITENTRY_H
#define TARVOPALM_CONDUITENTRY_H

#include <stdint.h>

#include "conduit/SyncDecl.h"

// Results of GetConduitInfo.
enum {
  ConduitInfoOk = 0,
  ConduitInfoNoBuffer = 4209,
  ConduitInfoBadSize = 4211,
  ConduitInfoNoArgument = 4212,
  ConduitInfoNoSize = 4215,
};

// Information types of GetConduitInfo.
enum { eConduitName = 0, eMfcVersion = 1, eDefaultAction = 2 };

// What OpenConduit returns when the platform fails under it (no form could
// be made, the printer failed): everything was released first.
constexpr int32_t ConduitPlatformFailure = -2;

#ifdef __cplusplus
extern "C" {
#endif

int32_t TARVO_CDECL OpenConduit(TProgressFn progress, void* syncProperties);
int32_t TARVO_CDECL GetConduitInfo(int32_t infoType, void* inArgs, void* out, uint32_t* outSize);
int32_t TARVO_CDECL GetConduitName(char* buffer, uint16_t size);
uint32_t TARVO_CDECL GetConduitVersion(void);
int32_t TARVO_CDECL CfgConduit(int32_t cfgType, void* cfgProperties, uint32_t* cfgPropertiesSize);

#ifdef __cplusplus
}
#endif

#endif
