// The bounds every upstream parser keeps while it reads: a document that
// would build far more than its size is refused by the limit it passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/sources/DocumentLimits.h"
#include "service/sources/EcbXml.h"
#include "service/sources/RateSources.h"

using namespace RateService;

namespace {

// Documents whose reading would build far more than their size: every
// parser of the table refuses them, a parser of their own format with the
// limit they pass, before it builds much of them.
TEST(DocumentLimits, HostileDocumentsAreRefusedByTheLimitTheyPass) {
  const std::string envelope = "<gesmes:Envelope xmlns:gesmes='x'><Cube>";
  std::string manyDays = envelope;
  for (int i = 0; i < 100000; ++i) manyDays += "<Cube time='2024-05-21'><Cube currency='USD' rate='1'/></Cube>";
  const struct {
    const char* Name;
    bool Json;
    std::string Body;
    const char* Reason;
  } cases[] = {
      {"json nested arrays", true, std::string(1 << 20, '['), "nested deeper than 16 levels"},
      {"json nested objects", true, [] { std::string b; for (int i = 0; i < 100000; ++i) b += "{\"a\":"; return b; }(),
       "nested deeper than 16 levels"},
      {"json nested in rates", true, R"({"base":"USD","rates":{"EUR":)" + std::string(100, '[') + "1" + std::string(100, ']') + "}}",
       "nested deeper than 16 levels"},
      {"json a long text", true, "{\"base\":\"" + std::string(1 << 20, 'x') + "\"}", "a text longer than 4096 bytes"},
      {"json a long number", true, "[" + std::string(1 << 20, '7') + "]", "a number or word longer than 4096 bytes"},
      {"json many values", true, "[" + [] { std::string b = "0"; for (int i = 0; i < 200000; ++i) b += ",0"; return b; }() + "]",
       "holds more than 100000 values"},
      {"xml nested elements", false, envelope + [] { std::string b; for (int i = 0; i < 200000; ++i) b += "<a>"; return b; }(),
       "nested deeper than 16 levels"},
      {"xml many elements", false, manyDays + "<a></Cube></gesmes:Envelope>", "holds more than 400000 elements"},
  };
  for (const auto& c : cases) {
    for (const TRateSource& source : RateSources()) {
      const TResult<TRateDocument> parsed = source.Parse(c.Body);
      ASSERT_FALSE(parsed) << c.Name << " read by " << source.Name;
      const bool ownFormat = (source.Parse == ParseEcbXml) != c.Json;
      if (ownFormat) {
        EXPECT_THAT(parsed.Message(), ::testing::HasSubstr(c.Reason)) << c.Name << " read by " << source.Name;
      }
    }
  }
}

}  // namespace
