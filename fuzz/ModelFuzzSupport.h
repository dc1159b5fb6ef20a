#pragma once
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/Log.h"
#include "model/CSongList.h"

namespace lumitune::fuzz {

// The parsers log what they drop; thousands of lines a second would only slow the run.
inline void QuietLog() {
  static const bool quiet = [] {
    SetLogSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
}

inline std::vector<CSong> Songs(const CSongList& list) {
  std::vector<CSong> out;
  for (std::int32_t i = 0; i < list.Count(); ++i) out.push_back(*list.GetSong(static_cast<std::uint32_t>(i)));
  return out;
}

// A property that does not hold: report it the way libFuzzer keeps the input.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace lumitune::fuzz
