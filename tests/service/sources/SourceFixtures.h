// The sources' tests' files: the scratch folder and the fixtures in the
// published formats.
#ifndef TARVOPALM_TEST_SOURCEFIXTURES_H
#define TARVOPALM_TEST_SOURCEFIXTURES_H

#include <string>

namespace RateServiceTest {

// Where the test writes its files: TARVO_TEST_TMP, created.
std::string TestFolder();
// A fixture file's full path, and its text.
std::string FixturePath(const std::string& name);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

}  // namespace RateServiceTest

#endif
