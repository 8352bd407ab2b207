/*
 * Gives the tests a scratch folder and fixtures from the paths in the environment; a missing
 * setting or an unreadable file throws, so a test stops there instead of working on empty text.
 */
#include "SourceFixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace RateServiceTest {

std::string TestFolder() {
  const char* tmp = std::getenv("TARVO_TEST_TMP");
  const std::string folder = tmp ? tmp : (std::filesystem::temp_directory_path() / "SourceFixtures").string();
  std::filesystem::create_directories(folder);
  return folder;
}

std::string FixturePath(const std::string& name) {
  const char* fixtures = std::getenv("TARVO_FIXTURES");
  if (!fixtures) throw std::runtime_error("TARVO_FIXTURES is not set");
  return std::string(fixtures) + "/" + name;
}

std::string ReadText(const std::string& path) {
  // Binary mode here and in WriteText keeps each byte, line ends included, as the parsers must see
  // them.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace RateServiceTest
