// Passing errors up: TARVO_TRY for a result whose value is not needed,
// TARVO_TRY_VALUE for one whose value is.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/Result.h"

namespace {

// An error type with a field of its own, to show that passing an error up does not cut it down to
// a plain TError.
struct TKindError : TError {
  int Kind = 0;
};

TResult<std::unique_ptr<int>> Made(bool ok) {
  if (!ok) return Failure("not made");
  return std::make_unique<int>(42);
}

// Counts how often its argument was evaluated.
TResult<int> Counted(int& calls, bool ok) {
  // The count also ends up in the value and the message, so a test can tell which call produced a
  // result.
  ++calls;
  if (!ok) return Failure("call " + std::to_string(calls) + " failed");
  return calls;
}

TResult<int> Doubled(int& calls, bool ok) {
  // On failure the macro returns Counted's error from Doubled, and the multiplication is not
  // reached.
  const int value = TARVO_TRY_VALUE(Counted(calls, ok));
  return 2 * value;
}

TResult<int> SumOfTwo(bool first, bool second) {
  // Both in one expression: the second is not reached once the first fails.
  int calls = 0;
  return TARVO_TRY_VALUE(Counted(calls, first)) + TARVO_TRY_VALUE(Counted(calls, second));
}

TResult<int> MoveOnly(bool ok) {
  // A unique_ptr cannot be copied, so this compiles only if the macro moves the value out.
  std::unique_ptr<int> made = TARVO_TRY_VALUE(Made(ok));
  return *made;
}

TResult<void> Checked(bool ok) {
  int calls = 0;
  TARVO_TRY(Counted(calls, ok));
  return {};
}

TResult<int, TKindError> KindFailure() {
  TKindError error;
  error.Message = "kind 7";
  error.Kind = 7;
  return error;
}

// KindFailure always fails, so the addition is never carried out; it makes the macro part of a
// larger expression.
TResult<int, TKindError> PassesTheKindUp() { return TARVO_TRY_VALUE(KindFailure()) + 1; }

TEST(Result, TryValueYieldsTheValueOrReturnsTheError) {
  int calls = 0;
  // One evaluation gives 2 * 1 = 2. A macro that evaluated its argument twice would leave calls at
  // 2.
  const TResult<int> doubled = Doubled(calls, true);
  ASSERT_TRUE(doubled) << doubled.Message();
  EXPECT_EQ(doubled.Value(), 2);
  EXPECT_EQ(calls, 1);  // evaluated once

  // The counter goes on from 1, hence "call 2 failed".
  const TResult<int> failed = Doubled(calls, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.Message(), "call 2 failed");
  EXPECT_EQ(calls, 2);

  // The two calls yield 1 and 2.
  EXPECT_EQ(SumOfTwo(true, true).Value(), 3);
  EXPECT_EQ(SumOfTwo(false, true).Message(), "call 1 failed");
  EXPECT_EQ(SumOfTwo(true, false).Message(), "call 2 failed");
}

TEST(Result, TryValueMovesAValueThatCannotBeCopied) {
  EXPECT_EQ(MoveOnly(true).Value(), 42);
  EXPECT_EQ(MoveOnly(false).Message(), "not made");
}

TEST(Result, TryPassesTheErrorUpWithItsType) {
  EXPECT_TRUE(Checked(true));
  EXPECT_EQ(Checked(false).Message(), "call 1 failed");
  const TResult<int, TKindError> passed = PassesTheKindUp();
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.Error().Kind, 7);
  EXPECT_EQ(passed.Message(), "kind 7");
}

}  // namespace
