#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumitune::test {

// A fresh scratch directory for one test, under the directory the test run provides.
inline std::filesystem::path TempDir(const std::string& name) {
  const char* root = std::getenv("LUMITUNE_TEST_TMP");
  std::filesystem::path dir = std::filesystem::path(root ? root : "/tmp") / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace lumitune::test
