// The control functions with C linkage over the C++ control API.
#include "platform/hotsync/SyncHostExports.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hotsync/SyncHost.h"

namespace {

void CopyMessage(const std::string& text, char* message, uint32_t messageSize) {
  if (!message || messageSize == 0) return;
  const std::size_t count = std::min<std::size_t>(text.size(), messageSize - 1);
  std::memcpy(message, text.data(), count);
  message[count] = '\0';
}

}  // namespace

extern "C" {

void TARVO_CDECL SyncHostReset(void) { SyncHost::Reset(); }

int32_t TARVO_CDECL SyncHostLoadHandheld(const char* path, char* message, uint32_t messageSize) {
  try {
    const auto loaded = SyncHost::LoadHandheld(path ? path : "");
    CopyMessage(loaded.Message(), message, messageSize);
    if (loaded) return SyncHostLoaded;
    return loaded.Error().Kind == SyncHost::TLoadError::NotReadable ? SyncHostNotReadable : SyncHostInvalidDatabase;
  } catch (const std::exception& e) {
    CopyMessage(std::string(path ? path : "") + ": cannot read the handheld: " + e.what(), message, messageSize);
    return SyncHostNotReadable;
  }
}

int32_t TARVO_CDECL SyncHostAddFault(const char* faultText) {
  try {
    return faultText && SyncHost::AddFault(std::string(faultText)) ? 0 : 1;
  } catch (...) {
    // A C entry point: nothing may reach the hotsync program.
    return 1;
  }
}

int32_t TARVO_CDECL SyncHostFaultError(const char* faultText, char* message, uint32_t messageSize) {
  try {
    const std::string error = SyncHost::FaultTextError(faultText ? faultText : "");
    CopyMessage(error, message, messageSize);
    return error.empty() ? 0 : 1;
  } catch (...) {
    // A C entry point: nothing may reach the hotsync program.
    CopyMessage("out of memory", message, messageSize);
    return 1;
  }
}

int32_t TARVO_CDECL SyncHostDescribeFailure(int32_t code, char* message, uint32_t messageSize) {
  try {
    const std::string description = SyncHost::DescribeFailedCall(code);
    CopyMessage(description, message, messageSize);
    return description.empty() ? 0 : 1;
  } catch (...) {
    // A C entry point: nothing may reach the hotsync program.
    return 0;
  }
}

void TARVO_CDECL SyncHostSetLogSink(TSyncHostLogSink sink) {
  if (sink)
    SyncHost::SetLogSink([sink](const std::string& text) { sink(text.c_str()); });
  else
    SyncHost::SetLogSink(nullptr);
}

int32_t TARVO_CDECL SyncHostCommitWrites(char* message, uint32_t messageSize) {
  try {
    const TResult<void> stored = SyncHost::CommitWrites();
    if (stored) return 0;
    CopyMessage(stored.Message(), message, messageSize);
    return 1;
  } catch (const std::exception& e) {
    CopyMessage(std::string("cannot store the handheld's databases: ") + e.what(), message, messageSize);
    return 1;
  }
}

int32_t TARVO_CDECL SyncHostOverlapDetected(char* message, uint32_t messageSize) {
  const std::string description = SyncHost::OverlapDescription();
  CopyMessage(description, message, messageSize);
  return description.empty() ? 0 : 1;
}

}  // extern "C"
