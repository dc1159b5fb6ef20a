// The main of every test binary: a headless, self-contained environment whether the binary runs under
// ctest or by hand, then GoogleTest. Variables already set are kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string root = LUMITUNE_TEST_ROOT;
  const std::string runtime = root + "/xdg-runtime";
  const std::string scratch = root + "/test-tmp";
  ::mkdir(root.c_str(), 0755);
  ::mkdir(runtime.c_str(), 0700);
  ::chmod(runtime.c_str(), 0700);
  ::mkdir(scratch.c_str(), 0755);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
  setenv("LUMITUNE_TEST_TMP", scratch.c_str(), 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
