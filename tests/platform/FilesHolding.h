/*
 * Searches a folder tree for files whose bytes contain a given text, so that a test can show that
 * a secret was not written there.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumitune::test {

// Every file under the folder that holds the text.
inline std::vector<std::string> FilesHolding(const std::filesystem::path& dir, const std::string& text) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); it != std::filesystem::end(it); it.increment(ec)) {
    if (ec || !it->is_regular_file()) continue;
    // Read whole and in binary, so zero bytes or line ends do not cut the search short.
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

}  // namespace lumitune::test
