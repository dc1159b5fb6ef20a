#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/Command.h"
#include "support/TempDir.h"

namespace lumitune::testing {

using lumitune::test::TempDir;

// PCM samples per channel that the mpg123 command decodes from a file (16-bit output).
inline std::size_t Mpg123Samples(const std::string& path, int channels, bool gapless = true) {
  std::string cmd = std::string("mpg123 -q ") + (gapless ? "" : "--no-gapless ") + "-s " + ShellQuote(path) +
                    " 2>/dev/null";
  return CommandOutput(cmd).size() / (2 * static_cast<std::size_t>(channels));
}

}  // namespace lumitune::testing
