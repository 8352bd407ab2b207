// The guard of a C entry point. Its caller is C (the conduit calling the
// Sync Manager, the hotsync program calling the host's control functions)
// and cannot take a C++ exception, so whatever the body raises (memory, a
// lock the system refused) ends here and becomes the entry point's own
// failure result:
//
//   return EntryGuard::Run([&] { return DoTheWork(); },
//                          [](const char* reason) noexcept { return ErrorCode; });
#ifndef TARVOPALM_ENTRYGUARD_H
#define TARVOPALM_ENTRYGUARD_H

#include <exception>
#include <new>

namespace EntryGuard {

// body()'s result; when body raises, failed(reason) with what went wrong in
// words. failed must not raise in turn.
template <typename TBody, typename TFailed>
auto Run(TBody&& body, TFailed&& failed) noexcept -> decltype(body()) {
  static_assert(noexcept(failed("")), "the failure result of a C entry point must not raise");
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return failed("out of memory");
  } catch (const std::exception& error) {
    return failed(error.what());
  } catch (...) {
    return failed("an unexpected failure");
  }
}

}  // namespace EntryGuard

#endif
