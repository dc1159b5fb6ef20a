#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "TestHttpServer.h"
#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "engine/Sonarel.h"

namespace lumitune {

void PrintTo(SonarelState state, std::ostream* out);
void PrintTo(SonarelErrorCode code, std::ostream* out);

// Reaches into the engine for the tests of its error recording.
struct SonarelTestAccess {
  static void Fail(Sonarel& engine, SonarelErrorCode code, OSStatus status = noErr) {
    engine.err.store(status);
    engine.failWithErrorCode(code);
  }
};

namespace test {

struct Pcm {
  long rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;  // interleaved
};

// A song from our generator: constant (kbps) or variable bit rate, optionally with the LAME info frame.
struct SongSpec {
  double seconds = 2.0;
  int kbps = 128;
  bool vbr = false;
  bool infoHeader = true;
  int sampleRate = 44100;
  int channels = 2;
  unsigned seed = 1;
};
std::string MakeSong(const SongSpec& spec);

// The file decoded with libmpg123 as the output queue decodes it.
Pcm DecodeMp3(const std::string& bytes);
std::optional<Pcm> ReadWav(const std::string& path);

// A fresh directory under the tests' scratch space, one per test and process.
std::string ScratchDir(const std::string& name);
int CountEntries(const char* directory);
std::size_t HeapInUse();

// A main loop, a server and the offline output for each test, and an engine whose every state
// change and notification is recorded.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest();
  ~EngineTest() override;

  // Offline output at `speed` times real time (0: unpaced), optionally written to a WAV file.
  void UseOutput(double speed, const std::string& wavPath = "");
  std::shared_ptr<Sonarel> NewEngine();

  bool RunUntil(const std::function<bool()>& done, double seconds = 60);
  // Waits until the state has been `state` at some moment since the trace held `since` entries.
  bool WaitForState(SonarelState state, std::size_t since = 0, double seconds = 60);
  bool WaitIdle(double seconds = 60);
  std::vector<SonarelState> Trace();
  bool TraceHas(SonarelState state, std::size_t since = 0);

  LoopMainQueue loop;
  test::TestHttpServer server;
  std::shared_ptr<Sonarel> engine;
  std::vector<SonarelState> notified;  // the state read when each notification arrived
  bool notifiedOffMain = false;

 private:
  std::mutex traceMutex_;
  std::vector<SonarelState> trace_;
  NotificationCenter::Token token_ = 0;
};

}  // namespace test
}  // namespace lumitune
