#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/ReplyCache.h"

using namespace RateService;

namespace {

std::shared_ptr<const std::string> Body(std::size_t size, char fill = 'x') {
  return std::make_shared<const std::string>(size, fill);
}

}  // namespace

TEST(ReplyCache, TheLeastRecentlyUsedGoesFirstOnceTheBytesPassTheBound) {
  TReplyCache cache(10000);
  cache.Keep("2003-03-05", Body(3000));
  cache.Keep("2003-03-06", Body(3000));
  cache.Keep("2003-03-07", Body(3000));
  ASSERT_TRUE(cache.Find("2003-03-05"));  // used: the 6th is now the least recent
  cache.Keep("2003-03-10", Body(3000));
  EXPECT_TRUE(cache.Find("2003-03-05"));
  EXPECT_FALSE(cache.Find("2003-03-06"));
  EXPECT_TRUE(cache.Find("2003-03-07"));
  EXPECT_TRUE(cache.Find("2003-03-10"));
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_LE(cache.Bytes(), 10000u);
}

TEST(ReplyCache, KeepingADayAgainReplacesItsBodyAndItsBytes) {
  TReplyCache cache(10000);
  cache.Keep("2003-03-05", Body(3000, 'a'));
  const std::size_t one = cache.Bytes();
  cache.Keep("2003-03-05", Body(3000, 'b'));
  EXPECT_EQ(cache.Bytes(), one);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.Find("2003-03-05")->front(), 'b');
}

TEST(ReplyCache, ABodyLargerThanTheBoundIsNotKeptAndEvictsNothing) {
  TReplyCache cache(10000);
  cache.Keep("2003-03-05", Body(3000));
  cache.Keep("2003-03-06", Body(20000));
  EXPECT_FALSE(cache.Find("2003-03-06"));
  EXPECT_TRUE(cache.Find("2003-03-05"));
  cache.Keep("2003-03-07", nullptr);
  EXPECT_EQ(cache.Count(), 1u);
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.Bytes(), 0u);
  EXPECT_FALSE(cache.Find("2003-03-05"));
}
