#include "play/UrlPlayback.h"

#include <cstdio>

namespace lumitune::play {

int RunUrlPlayback(const PlayOptions&) {
  std::fprintf(stderr, "URL playback is not built yet\n");
  return 2;
}

}  // namespace lumitune::play
