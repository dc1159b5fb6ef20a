/*
 * Helpers that put raw bytes on disk, make large writes fail and count a folder's entries, so
 * tests can damage files and look for leftovers.
 */
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace lumitune::test {

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Makes every write beyond maxBytes fail as on a full disk (also for root) while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t maxBytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_Saved);
    // By default SIGXFSZ ends the process; once ignored, the write fails with EFBIG and the code
    // under test sees an error.
    m_SavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_Saved;
    // Lowering just the soft limit lets the destructor raise it again without privileges.
    limit.rlim_cur = maxBytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_Saved);
    std::signal(SIGXFSZ, m_SavedHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_Saved{};
  void (*m_SavedHandler)(int);
};

inline size_t EntryCount(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

}  // namespace lumitune::test
