#include <cstdio>

#include "play/UrlPlayback.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lumitune-play INPUT [--seek S] [--output device|null|wav:FILE] [--speed N]\n");
    return 2;
  }
  lumitune::play::PlayOptions options;
  options.input = argv[1];
  return lumitune::play::RunUrlPlayback(options);
}
