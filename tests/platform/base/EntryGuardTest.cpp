// The guard of the C entry points: whatever the body raises becomes the
// failure result, with the reason in words.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "platform/base/EntryGuard.h"

namespace {

// The body's result, or "failed: REASON".
template <typename TBody>
std::string Guarded(TBody body) {
  static thread_local std::string reason;
  const char* result = EntryGuard::Run([&]() -> const char* { return body(); },
                                       [](const char* why) noexcept -> const char* {
                                         reason = std::string("failed: ") + why;
                                         return reason.c_str();
                                       });
  return result;
}

TEST(EntryGuardTest, WhateverTheBodyRaisesBecomesTheFailureResult) {
  EXPECT_EQ(Guarded([] { return "done"; }), "done");
  EXPECT_EQ(Guarded([]() -> const char* { throw std::runtime_error("disk full"); }), "failed: disk full");
  EXPECT_EQ(Guarded([]() -> const char* { throw std::bad_alloc(); }), "failed: out of memory");
  EXPECT_EQ(Guarded([]() -> const char* { throw 42; }), "failed: an unexpected failure");

  bool failed = false;
  EntryGuard::Run([] { throw std::logic_error("no result"); }, [&](const char*) noexcept { failed = true; });
  EXPECT_TRUE(failed);
}

}  // namespace
