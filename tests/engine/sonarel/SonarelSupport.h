#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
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

// Holds the output queue's running-state reports on the queue's thread until it is opened, so that
// a test can stop the engine in a state that only such a report ends. Open it before the engine
// disposes of its queue (before Idle).
class QueueReportGate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void PassOrWait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  Sonarel* engine = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Reaches into the engine for the tests of its error recording, its waits and its stop.
struct SonarelTestAccess {
  static void Fail(Sonarel& engine, SonarelErrorCode code, OSStatus status = noErr) {
    engine.err.store(status);
    engine.failWithErrorCode(code);
  }
  // The worker is inside its wait for a free buffer.
  static bool WorkerWaitsForBuffer(const Sonarel& engine) { return engine.workerWaitsForBuffer.load(); }
  static std::int32_t BuffersUsed(const Sonarel& engine) { return engine.buffersUsed.load(); }
  // Where the elapsed time of the current download starts.
  static double SeekTime(Sonarel& engine) {
    std::lock_guard lock(engine.engineLock);
    return engine.seekTime;
  }
  static std::uint32_t PacketBufferSize(Sonarel& engine) {
    std::lock_guard lock(engine.engineLock);
    return engine.packetBufferSize;
  }
  // The first step of stop, on the calling thread (a state observer's, say), without waiting for Idle.
  static void RequestStop(Sonarel& engine) { (void)engine.requestStop(); }
  // Sends the queue's running-state reports through the gate; false when there is no queue yet.
  static bool GateQueueReports(Sonarel& engine, QueueReportGate* gate) {
    std::lock_guard lock(engine.engineLock);
    if (engine.audioQueue == nullptr) return false;
    gate->engine = &engine;
    (void)AudioQueueRemovePropertyListener(engine.audioQueue, kAudioQueueProperty_IsRunning,
                                     &Sonarel::MyAudioQueueIsRunningCallback, &engine);
    return AudioQueueAddPropertyListener(engine.audioQueue, kAudioQueueProperty_IsRunning, &GatedReport, gate) ==
           noErr;
  }

 private:
  static void GatedReport(void* client, AudioQueueRef queue, AudioQueuePropertyID property) {
    auto* gate = static_cast<QueueReportGate*>(client);
    gate->PassOrWait();
    Sonarel::MyAudioQueueIsRunningCallback(gate->engine, queue, property);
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
// Where each MPEG-1 Layer III frame of a generated song starts (the song has no tag before its frames).
std::vector<std::size_t> FrameStarts(const std::string& mp3);
// An ID3v2.3 tag of exactly `totalBytes` bytes that holds only padding.
std::string PaddingTag(std::size_t totalBytes);

// The file decoded with libmpg123 as the output queue decodes it.
Pcm DecodeMp3(const std::string& bytes);
std::optional<Pcm> ReadWav(const std::string& path);

// A fresh directory under the tests' scratch space, one per test and process.
std::string ScratchDir(const std::string& name);
int CountEntries(const char* directory);
std::size_t HeapInUse();
std::size_t ResidentBytes();  // of this process, from /proc/self/statm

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

  // Runs on the changing thread, with the engine's lock held, after each change is traced.
  void OnState(std::function<void(SonarelState)> hook);

  LoopMainQueue loop;
  test::TestHttpServer server;
  QueueReportGate reportGate;  // opened first thing when the test ends, so that its stop never hangs
  std::shared_ptr<Sonarel> engine;
  std::vector<SonarelState> notified;  // the state read when each notification arrived
  bool notifiedOffMain = false;

 private:
  std::mutex traceMutex_;
  std::vector<SonarelState> trace_;
  std::function<void(SonarelState)> stateHook_;
  NotificationCenter::Token token_ = 0;
};

}  // namespace test
}  // namespace lumitune
