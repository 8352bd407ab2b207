// Parsing a 64 KB reply that names all 166 currencies, all selected, beside
// one memchr pass over the same body: the floor for any parse that reads
// the whole body.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "conduit/HandheldData.h"
#include "conduit/RateReply.h"

namespace {

constexpr std::size_t BodySize = 64 * 1024;

// Noise with keys that are no currency's, then the date and the rates at
// the end, so every search runs through the whole body.
const std::string& Body() {
  static const std::string body = [] {
    std::string pairs = "DATE=5_3_2003_14_30\r\n";
    for (int i = 0; i < CurrencyCount; ++i) pairs += std::string(CurrencyCodes[i]) + "=1.2345678;";
    std::string text;
    while (text.size() + pairs.size() < BodySize) text += "note=rates of the day;src=desk;\r\n";
    text.resize(BodySize - pairs.size(), ' ');
    return text + pairs;
  }();
  return body;
}

void SelectAll() {
  std::memset(RateTable, 0, sizeof RateTable);
  for (int i = 0; i < CurrencyCount; ++i) RateEntry(RateTable, i)[EntrySelectionOffset] = 1;
}

void BM_ParseRateReply(benchmark::State& state) {
  const std::string& body = Body();
  const TStampFields now{2024, 1, 1, 0, 0, 0};
  SelectAll();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseRateReply(body, now));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseRateReply);

void BM_MemchrFloor(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    const void* found = std::memchr(body.data(), '\x01', body.size());
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MemchrFloor);

}  // namespace

BENCHMARK_MAIN();
