// A fresh store for a test, in a folder of its own under TARVO_TEST_TMP.
#ifndef TARVOPALM_TEST_STOREFIXTURE_H
#define TARVOPALM_TEST_STOREFIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "service/RateStore.h"

namespace RateServiceTest {

// The folder name under the test's own, emptied.
inline std::string FreshDirectory(const std::string& name) {
  const char* root = std::getenv("TARVO_TEST_TMP");
  const std::filesystem::path directory = std::filesystem::path(root ? root : "/tmp") / name;
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory.parent_path());
  return directory.string();
}

// Null, with the test failed, when it cannot be opened.
inline std::unique_ptr<RateService::TRateStore> OpenStore(const std::string& directory) {
  TResult<std::unique_ptr<RateService::TRateStore>> store = RateService::TRateStore::Open(directory);
  EXPECT_TRUE(store) << store.Message();
  return store ? std::move(store).Value() : nullptr;
}

}  // namespace RateServiceTest

#endif
