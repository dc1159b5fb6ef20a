#pragma once
#include <string>

namespace lumitune::play {

struct PlayOptions {
  std::string input;
  double seekSeconds = 0;
  std::string output = "device";
  double speed = 1.0;
};

// Plays an http(s) URL with the engine; returns the exit status.
int RunUrlPlayback(const PlayOptions& options);

}  // namespace lumitune::play
