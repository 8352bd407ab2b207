// The control functions with C linkage over the C++ control API. Each runs
// under EntryGuard: nothing raised reaches the hotsync program.
#include "hotsync/SyncHostExports.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "hotsync/SyncHost.h"
#include "platform/base/EntryGuard.h"

namespace {

// Fills message with the parts one after another, cut to messageSize and
// zero-terminated. Allocates nothing, so that a failure result can use it.
void CopyMessage(char* message, uint32_t messageSize, std::initializer_list<std::string_view> parts) noexcept {
  // With no room for even the terminator nothing is written; the caller still has the result code.
  if (!message || messageSize == 0) return;
  std::size_t used = 0;
  for (std::string_view part : parts) {
    // One byte is held back for the terminator, so used never passes messageSize - 1 and the
    // subtraction cannot wrap. With messageSize 8, the parts "memo" and ": bad" copy 4 and then 3
    // bytes, giving "memo: b".
    const std::size_t count = std::min<std::size_t>(part.size(), messageSize - 1 - used);
    std::memcpy(message + used, part.data(), count);
    used += count;
  }
  message[used] = '\0';
}

// A failure result that has nothing to tell.
void Nothing(const char*) noexcept {}

}  // namespace

extern "C" {

// There is no result to return, so a failure inside Reset goes unreported.
void TARVO_CDECL SyncHostReset(void) {
  EntryGuard::Run([] { SyncHost::Reset(); }, Nothing);
}

int32_t TARVO_CDECL SyncHostLoadHandheld(const char* path, char* message, uint32_t messageSize) {
  // Set outside the guarded body because the failure handler uses it too; a null path could not be
  // put into the message.
  const char* named = path ? path : "";
  return EntryGuard::Run(
      [&]() -> int32_t {
        const auto loaded = SyncHost::LoadHandheld(named);
        CopyMessage(message, messageSize, {loaded.Message()});
        if (loaded) return SyncHostLoaded;
        // Translates the C++ error kind into the C enum, so the two lists must be kept in step.
        return loaded.Error().Kind == SyncHost::TLoadError::NotReadable ? SyncHostNotReadable
                                                                        : SyncHostInvalidDatabase;
      },
      [&](const char* reason) noexcept -> int32_t {
        // The parts are passed separately, not joined into a string, because the failure may be a
        // lack of memory.
        CopyMessage(message, messageSize, {named, ": cannot read the handheld: ", reason});
        return SyncHostNotReadable;
      });
}

int32_t TARVO_CDECL SyncHostAddFault(const char* faultText) {
  // Null is tested before the std::string is built, which may not be made from a null pointer.
  // Refusal and host failure both give 1; SyncHostFaultError tells the reason for a refusal.
  return EntryGuard::Run([&]() -> int32_t { return faultText && SyncHost::AddFault(std::string(faultText)) ? 0 : 1; },
                         [](const char*) noexcept -> int32_t { return 1; });
}

int32_t TARVO_CDECL SyncHostFaultError(const char* faultText, char* message, uint32_t messageSize) {
  return EntryGuard::Run(
      [&]() -> int32_t {
        const std::string error = SyncHost::FaultTextError(faultText ? faultText : "");
        CopyMessage(message, messageSize, {error});
        return error.empty() ? 0 : 1;
      },
      [&](const char* reason) noexcept -> int32_t {
        CopyMessage(message, messageSize, {reason});
        return 1;
      });
}

int32_t TARVO_CDECL SyncHostDescribeFailure(int32_t code, char* message, uint32_t messageSize) {
  return EntryGuard::Run(
      [&]() -> int32_t {
        const std::string description = SyncHost::DescribeFailedCall(code);
        CopyMessage(message, messageSize, {description});
        // Here non-zero means that a description was found, not that something failed.
        return description.empty() ? 0 : 1;
      },
      // The description only adds to a message the program has already.
      [](const char*) noexcept -> int32_t { return 0; });
}

void TARVO_CDECL SyncHostSetLogSink(TSyncHostLogSink sink) {
  EntryGuard::Run(
      [&] {
        // The lambda holds its own copy of the function pointer, so it outlives this call. The
        // text pointer is valid only while the sink runs. Null is passed on as an empty function,
        // which AddLogEntry skips; wrapped in the lambda it would look like a sink and be called.
        if (sink)
          SyncHost::SetLogSink([sink](const std::string& text) { sink(text.c_str()); });
        else
          SyncHost::SetLogSink(nullptr);
      },
      Nothing);
}

int32_t TARVO_CDECL SyncHostCommitWrites(char* message, uint32_t messageSize) {
  return EntryGuard::Run(
      [&]() -> int32_t {
        const TResult<void> stored = SyncHost::CommitWrites();
        // On success message is left untouched, so the caller must look at the result before
        // reading it.
        if (stored) return 0;
        CopyMessage(message, messageSize, {stored.Message()});
        return 1;
      },
      [&](const char* reason) noexcept -> int32_t {
        CopyMessage(message, messageSize, {"cannot store the handheld's databases: ", reason});
        return 1;
      });
}

int32_t TARVO_CDECL SyncHostOverlapDetected(char* message, uint32_t messageSize) {
  return EntryGuard::Run(
      [&]() -> int32_t {
        // The description doubles as the flag: it is empty until an overlap is recorded, so text
        // and result cannot disagree.
        const std::string description = SyncHost::OverlapDescription();
        CopyMessage(message, messageSize, {description});
        return description.empty() ? 0 : 1;
      },
      // Not knowing is no all-clear.
      [&](const char* reason) noexcept -> int32_t {
        CopyMessage(message, messageSize, {"whether calls overlapped cannot be told: ", reason});
        return 1;
      });
}

}  // extern "C"
