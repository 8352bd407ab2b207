// One HotSync's use of the registry file (the settings loaded: the key
// opened, its six values read, closed) and one settings save, in a file
// that holds 8,000 other values in one key beside the settings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "conduit/Settings.h"

namespace {

constexpr int OtherValues = 8000;

// A registry file of this benchmark's own, written once.
void WriteRegistry() {
  static bool written = false;
  if (written) return;
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("registry_file_bench." + std::to_string(::getpid()) + ".reg");
  std::ofstream out(file, std::ios::binary);
  out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quenlis\\TarvoPalm]\n"
         "\"Use_Proxy\"=dword:00000001\n\"Proxy\"=\"proxy.local\"\n\"Port\"=dword:00000c38\n"
         "\"Proxy_Authorize\"=dword:00000000\n\"UserName\"=\"\"\n\"Password\"=\"\"\n"
         "\n[HKEY_CURRENT_USER\\Software\\Other Program\\History]\n";
  for (int i = 0; i < OtherValues; ++i) out << "\"Entry" << i << "\"=\"C:\\\\Data\\\\file" << i << ".txt\"\n";
  out.close();
  setenv("TARVO_REGISTRY", file.c_str(), 1);
  std::atexit([] {
    const char* name = std::getenv("TARVO_REGISTRY");
    if (name) {
      std::remove(name);
      std::remove((std::string(name) + ".lock").c_str());
    }
  });
  written = true;
}

void BM_LoadSettings(benchmark::State& state) {
  WriteRegistry();
  for (auto _ : state) {
    LoadSettings();
    benchmark::DoNotOptimize(Proxy.data());
  }
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMillisecond);

void BM_SaveSettings(benchmark::State& state) {
  WriteRegistry();
  LoadSettings();
  for (auto _ : state) SaveSettings();
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
