#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace lumitune::testing {

using lumitune::test::TempDir;

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command and returns its standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// PCM samples per channel that the mpg123 command decodes from a file (16-bit output).
inline std::size_t Mpg123Samples(const std::string& path, int channels, bool gapless = true) {
  std::string cmd = std::string("mpg123 -q ") + (gapless ? "" : "--no-gapless ") + "-s " + ShellQuote(path) +
                    " 2>/dev/null";
  return CommandOutput(cmd).size() / (2 * static_cast<std::size_t>(channels));
}

}  // namespace lumitune::testing
