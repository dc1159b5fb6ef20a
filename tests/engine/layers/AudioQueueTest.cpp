/*
 * Drives the audio queue and the output below it with generated MP3 and AAC packets, and checks
 * the callbacks, the clock and the samples written. MakeStream supplies the packets, and
 * MakeFilled or PlayAll hands them to a QueueHarness, which logs a returned buffer as "B" plus its
 * index and a running change as "R1" or "R0". The tests wait on that log and compare it. Speed 0
 * runs the offline output unpaced, for order and content; speed 1 keeps real time, for acting in
 * mid-play. Tests whose callbacks dispose of the queue or block use it without the harness.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "LayersTestUtil.h"
#include "base/LogCapture.h"
#include "engine/AudioOutput.h"

namespace lumitune {
namespace {

using test::QueueHarness;
using Events = std::vector<std::string>;

struct Stream {
  std::vector<std::vector<std::uint8_t>> packets;
  AudioStreamBasicDescription format{};
};

// At 44100 Hz an MP3 packet holds 1152 frames, so half a second gives at least 19 packets. Choose
// the length so that the stream covers what a test queues.
Stream MakeStream(double seconds, int sampleRate = 44100, int channels = 2) {
  musicgen::Mp3Spec spec;
  spec.seconds = seconds;
  spec.sampleRate = sampleRate;
  spec.channels = channels;
  const test::ParseResult r = test::ParseWhole(musicgen::MakeMp3(spec).bytes);
  return Stream{r.packets, r.format};
}

AudioOutputConfig Offline(double speed, const std::string& wav = "") {
  AudioOutputConfig c;
  c.kind = AudioOutputConfig::Kind::Offline;
  c.speed = speed;
  c.wavPath = wav;
  return c;
}

bool Has(const Events& e, const std::string& what) { return std::find(e.begin(), e.end(), what) != e.end(); }

// Makes the queue with `count` buffers of `bytes` bytes and queues them all, `perBuffer` packets each.
::testing::AssertionResult MakeFilled(QueueHarness& q, const Stream& s, const AudioOutputConfig& output, int count,
                                      std::uint32_t bytes, std::size_t perBuffer) {
  if (OSStatus st = q.Make(s.format, output, count, bytes); st != noErr) {
    return ::testing::AssertionFailure() << "Make: " << st;
  }
  for (int i = 0; i < count; ++i) {
    // Buffer i takes its packets from i * perBuffer on: with 3 per buffer, buffer 2 gets packets 6
    // to 8. The stream needs count * perBuffer packets, as Enqueue copies nothing past its end.
    if (OSStatus st = q.Enqueue(i, s.packets, std::size_t(i) * perBuffer, perBuffer); st != noErr) {
      return ::testing::AssertionFailure() << "Enqueue " << i << ": " << st;
    }
  }
  return ::testing::AssertionSuccess();
}

// The first letter tells returned buffers from running reports. Both kinds of event are non-empty
// strings, so s[0] can be read.
int CountBuffers(const Events& e) {
  return int(std::count_if(e.begin(), e.end(), [](const std::string& s) { return s[0] == 'B'; }));
}

TEST(AudioQueueTest, BuffersComeBackOnceEachInOrderAndTheStopIsReportedAfterTheLast) {
  const Stream s = MakeStream(1.0);
  QueueHarness q;
  ASSERT_TRUE(MakeFilled(q, s, Offline(0), 16, 2048, 2));
  ASSERT_EQ(AudioQueueStart(q.queue, nullptr), noErr);
  // A stop that is not immediate lets the 16 queued buffers play out, so R0 has to follow B15.
  ASSERT_EQ(AudioQueueStop(q.queue, false), noErr);
  ASSERT_TRUE(q.WaitFor([](const Events& e) { return Has(e, "R0"); }));
  Events expected = {"R1"};
  for (int i = 0; i < 16; ++i) expected.push_back("B" + std::to_string(i));
  expected.push_back("R0");
  EXPECT_EQ(q.Events(), expected);
  OSStatus status = noErr;
  // A stopped queue has no current time, and the status is where that shows.
  q.SampleTime(&status);
  EXPECT_EQ(status, kAudioQueueStatus_Stopped);
}

TEST(AudioQueueTest, ImmediateStopGivesBackEverythingQueuedAtOnce) {
  const Stream s = MakeStream(2.0);
  QueueHarness q;
  // Played in real time, 16 buffers of three frames last more than a second: the stop comes first.
  ASSERT_TRUE(MakeFilled(q, s, Offline(1), 16, 4096, 3));
  ASSERT_EQ(AudioQueueStart(q.queue, nullptr), noErr);
  // Waiting for R1 makes sure that the stop meets a running queue and not one that is still
  // starting.
  ASSERT_TRUE(q.WaitFor([](const Events& e) { return Has(e, "R1"); }));
  ASSERT_EQ(AudioQueueStop(q.queue, true), noErr);
  ASSERT_TRUE(q.WaitFor([](const Events& e) { return Has(e, "R0"); }));
  const Events e = q.Events();
  EXPECT_EQ(CountBuffers(e), 16);
  // The total of 16 would also fit one buffer returned twice and another lost, so each index is
  // counted by itself.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(q.ReturnedCount(i), 1) << i;
  EXPECT_EQ(e.back(), "R0");

  // The queue plays again after the stop, its time counted afresh.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(q.Enqueue(i, s.packets, 48 + std::size_t(i) * 3, 3), noErr);
  ASSERT_EQ(AudioQueueStart(q.queue, nullptr), noErr);
  ASSERT_EQ(AudioQueueStop(q.queue, false), noErr);
  // The log still holds the R0 of the first stop, so the end of the second run is the second R0.
  ASSERT_TRUE(q.WaitFor([](const Events& ev) { return std::count(ev.begin(), ev.end(), "R0") == 2; }));
  // The 16 buffers of the first run plus the 4 queued again.
  EXPECT_EQ(CountBuffers(q.Events()), 20);
}

// The queue is never started here, so it has no running state to leave and the log must hold the
// buffers alone.
TEST(AudioQueueTest, StopBeforeStartGivesBuffersBackWithoutARunningReport) {
  const Stream s = MakeStream(0.5);
  QueueHarness q;
  ASSERT_TRUE(MakeFilled(q, s, Offline(0), 4, 2048, 1));
  // A buffer already queued cannot be queued twice.
  EXPECT_EQ(AudioQueueEnqueueBuffer(q.queue, q.buffers[0], 0, nullptr), kAudioQueueErr_InvalidBuffer);
  ASSERT_EQ(AudioQueueStop(q.queue, true), noErr);
  ASSERT_TRUE(q.WaitFor([](const Events& e) { return CountBuffers(e) == 4; }));
  // Leaves time for a running report or a second return that should not come, before the whole log
  // is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(q.Events(), (Events{"B0", "B1", "B2", "B3"}));
}

TEST(AudioQueueTest, PauseFreezesTheSampleTime) {
  const Stream s = MakeStream(2.0);
  QueueHarness q;
  // 16 buffers of 4 packets are 73728 frames, about 1.7 seconds, so the queue is far from its end
  // when it is paused and when it resumes.
  ASSERT_TRUE(MakeFilled(q, s, Offline(1), 16, 4096, 4));
  OSStatus status = noErr;
  q.SampleTime(&status);
  EXPECT_EQ(status, kAudioQueueStatus_Stopped);
  ASSERT_EQ(AudioQueueStart(q.queue, nullptr), noErr);
  // 2000 frames are about 45 ms. The condition runs with the harness lock held: it may call
  // SampleTime, which does not take that lock, but not Events, which does.
  ASSERT_TRUE(q.WaitFor([&](const Events&) { return q.SampleTime() > 2000; }, 30));
  ASSERT_EQ(AudioQueuePause(q.queue), noErr);
  // Let a render in flight finish before reading the frozen time.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const double paused = q.SampleTime(&status);
  EXPECT_EQ(status, noErr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Compared exactly, since a paused clock must not move by even one frame.
  EXPECT_EQ(q.SampleTime(), paused);
  // No buffer may come back during the pause either, so the count is taken twice with a wait
  // between.
  const int returned = CountBuffers(q.Events());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(CountBuffers(q.Events()), returned);
  // Start after a pause resumes: no running report, the time goes on from where it stood.
  ASSERT_EQ(AudioQueueStart(q.queue, nullptr), noErr);
  ASSERT_TRUE(q.WaitFor([&](const Events&) { return q.SampleTime() > paused + 2000; }, 30));
  const Events e = q.Events();
  EXPECT_EQ(std::count(e.begin(), e.end(), "R1"), 1);
}

// Unpaced, the output may get through some buffers before the pause takes hold. The test therefore
// asks only that all four return and that R0 arrives, not when.
TEST(AudioQueueTest, StopAfterPlayOutOfAPausedQueueStillPlaysTheRest) {
  const Stream s = MakeStream(0.5);
  QueueHarness q;
  ASSERT_TRUE(MakeFilled(q, s, Offline(0), 4, 2048, 1));
  ASSERT_EQ(AudioQueueStart(q.queue, nullptr), noErr);
  ASSERT_EQ(AudioQueuePause(q.queue), noErr);
  ASSERT_EQ(AudioQueueStop(q.queue, false), noErr);
  ASSERT_TRUE(q.WaitFor([](const Events& e) { return Has(e, "R0"); }));
  EXPECT_EQ(CountBuffers(q.Events()), 4);
}

// Returns the interleaved samples of a whole play. Each call in a test needs its own name, as the
// files share one scratch directory.
std::vector<std::int16_t> PlayToWav(const Stream& s, float volume, const std::string& name) {
  const std::string wav = test::ScratchDir() + "/" + name + ".wav";
  QueueHarness q;
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so works only in
  // functions returning void.
  EXPECT_EQ(q.Make(s.format, Offline(0, wav), 16, 2048), noErr);
  EXPECT_EQ(AudioQueueSetParameter(q.queue, kAudioQueueParam_Volume, volume), noErr);
  EXPECT_TRUE(q.PlayAll(s.packets, 2));
  // The WAV is read only after the queue is gone and the output has closed the file.
  q.Dispose();
  return test::ReadWavSamples(wav);
}

TEST(AudioQueueTest, VolumeZeroGivesSilence) {
  const Stream s = MakeStream(1.0);
  const std::vector<std::int16_t> loud = PlayToWav(s, 1.0f, "loud");
  const std::vector<std::int16_t> quiet = PlayToWav(s, 0.0f, "quiet");
  // Each packet decodes to 1152 stereo frames with nothing trimmed: 10 packets would give 23040
  // samples.
  ASSERT_EQ(loud.size(), s.packets.size() * 1152 * 2);
  // Silence has to be written at full length, not left out.
  EXPECT_EQ(quiet.size(), loud.size());
  EXPECT_TRUE(std::any_of(loud.begin(), loud.end(), [](std::int16_t v) { return v != 0; }));
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](std::int16_t v) { return v == 0; }));
}

TEST(AudioQueueTest, TheTimeCountsFramesOfTheStreamsFormatWhateverRateTheDecoderPutsOut) {
  // LC AAC at 22.05 kHz is decoded to 44.1 kHz; the engine divides the time by the stream's own rate.
  test::AdtsSpec spec;
  spec.seconds = 3;
  spec.sampleRate = 22050;
  spec.channels = 1;
  const test::ParseResult r = test::ParseWhole(test::MakeAdts(spec));
  ASSERT_EQ(r.format.mSampleRate, 22050);
  const Stream s{r.packets, r.format};
  const std::string wav = test::ScratchDir() + "/aac-time.wav";
  QueueHarness q;
  ASSERT_TRUE(MakeFilled(q, s, Offline(1, wav), 16, 4096, 4));
  ASSERT_EQ(AudioQueueStart(q.queue, nullptr), noErr);
  // Half a second in the stream's own 22050 Hz count, which is 11025 frames.
  ASSERT_TRUE(q.WaitFor([&](const Events&) { return q.SampleTime() > 22050 * 0.5; }, 30));
  ASSERT_EQ(AudioQueuePause(q.queue), noErr);
  // A render still in flight would add samples to the file after the time was read, and the two
  // would not agree.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // Read before Dispose, which clears the queue that SampleTime asks.
  const double time = q.SampleTime();
  q.Dispose();
  int rate = 0, channels = 0;
  const std::size_t samples = test::ReadWavSamples(wav, &channels, &rate).size();
  ASSERT_EQ(rate, 44100);
  ASSERT_EQ(channels, 2);
  // The first division turns stereo samples into frames, the second turns 44.1 kHz frames into
  // 22.05 kHz ones: 88200 samples are 44100 frames and a time of 22050.
  EXPECT_EQ(time, double(samples / 2) / 2);
}

TEST(AudioQueueTest, AStreamOfOneFrameStillPlays) {
  // The decoder holds a stream's first frame back until it sees a next header; the end must release it.
  Stream s = MakeStream(0.5);
  s.packets.resize(1);
  // One packet fills one buffer, too few to start the queue inside PlayAll's loop, so this also
  // takes the start that follows the loop.
  const std::vector<std::int16_t> samples = PlayToWav(s, 1.0f, "one-frame");
  EXPECT_EQ(samples.size(), 1152u * 2);
}

TEST(AudioQueueTest, PlaysInRealTimeOnTheDummyDevice) {
  // SDL_AUDIODRIVER=dummy in the test environment.
  const Stream s = MakeStream(1.0, 22050, 1);
  QueueHarness q;
  ASSERT_EQ(q.Make(s.format, AudioOutputConfig{}, 16, 1024), noErr);
  // With one packet to a buffer, the number of returned buffers must equal the number of packets.
  ASSERT_TRUE(q.PlayAll(s.packets, 1));
  const Events e = q.Events();
  EXPECT_EQ(std::size_t(CountBuffers(e)), s.packets.size());
  EXPECT_EQ(e.front(), "R1");
  EXPECT_EQ(e.back(), "R0");
}

TEST(AudioQueueTest, WithoutASoundDeviceItPlaysSilentlyOnTheDummyDriver) {
  // Each test runs in a process of its own, so the driver choice does not leak into other tests.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // Made before the first queue, so that the message about the fallback is caught.
  LogCapture log;
  const Stream s = MakeStream(0.3);
  // Two queues in a row, but the log may name the dummy driver only once.
  for (int round = 0; round < 2; ++round) {
    QueueHarness q;
    ASSERT_EQ(q.Make(s.format, AudioOutputConfig{}, 16, 2048), noErr);
    ASSERT_TRUE(q.PlayAll(s.packets, 2));
  }
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("dummy driver") != std::string::npos; }),
            1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(AudioQueueTest, NothingIsCalledBackAfterDispose) {
  const Stream s = MakeStream(1.0);
  // Unpaced, the play may be nearly over when the queue is disposed of; in real time about 0.8
  // seconds are queued and most of it is still to come.
  for (double speed : {0.0, 1.0}) {
    QueueHarness q;
    ASSERT_TRUE(MakeFilled(q, s, Offline(speed), 16, 2048, 2));
    ASSERT_EQ(AudioQueueStart(q.queue, nullptr), noErr);
    ASSERT_EQ(AudioQueueStop(q.queue, false), noErr);
    q.Dispose();
    // Gives a late callback time to show itself; the harness counts those that arrive after
    // Dispose has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(q.callbacksAfterDispose.load(), 0);
  }
}

void DisposeFromCallback(void* user, AudioQueueRef queue, AudioQueueBufferRef) {
  auto* count = static_cast<std::atomic<int>*>(user);
  // fetch_add returns the old value, so only the first call disposes of the queue. Later calls
  // would only raise the count, which the test then sees.
  if (count->fetch_add(1) == 0) AudioQueueDispose(queue, true);
}

TEST(AudioQueueTest, DisposeFromItsOwnCallbackEndsTheCallbacks) {
  const Stream s = MakeStream(0.5);
  // Set before the queue is made, in the same order as in QueueHarness::Make.
  SetAudioOutputConfig(Offline(0));
  std::atomic<int> calls{0};
  AudioQueueRef queue = nullptr;
  ASSERT_EQ(AudioQueueNewOutput(&s.format, &DisposeFromCallback, &calls, nullptr, nullptr, 0, &queue), noErr);
  for (int i = 0; i < 4; ++i) {
    AudioQueueBufferRef b = nullptr;
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 2048, &b), noErr);
    std::memcpy(b->mAudioData, s.packets[std::size_t(i)].data(), s.packets[std::size_t(i)].size());
    b->mAudioDataByteSize = std::uint32_t(s.packets[std::size_t(i)].size());
    ASSERT_EQ(AudioQueueEnqueueBuffer(queue, b, 0, nullptr), noErr);
  }
  // An immediate stop gives back the four buffers without a start. The first return disposes of
  // the queue, so the other three must not be reported.
  ASSERT_EQ(AudioQueueStop(queue, true), noErr);
  // Waits up to a second for the first callback; the sleep after it leaves room for unwanted ones.
  for (int i = 0; i < 100 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 1);
}

// Shared by the test and its listener: the test holds the lock while it disposes, and the flags
// tell how far the listener has come.
struct Blocker {
  std::mutex lock;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
};

void BlockOnTheCaller(void* user, AudioQueueRef, AudioQueuePropertyID) {
  auto* b = static_cast<Blocker*>(user);
  // Set before the lock is tried, so the test can tell that the callback is running and about to
  // block.
  b->entered.store(true);
  std::lock_guard hold(b->lock);
  b->finished.store(true);
}

TEST(AudioQueueTest, DisposeDoesNotWaitForEverForACallbackThatWaitsForTheDisposer) {
  const Stream s = MakeStream(0.3);
  SetAudioOutputConfig(Offline(0));
  Blocker blocker;
  AudioQueueRef queue = nullptr;
  ASSERT_EQ(AudioQueueNewOutput(&s.format, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, nullptr,
                                nullptr, 0, &queue),
            noErr);
  ASSERT_EQ(AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, &BlockOnTheCaller, &blocker), noErr);
  LogCapture log;
  {
    // Taken before the start, so the listener cannot get through before Dispose is called.
    std::lock_guard hold(blocker.lock);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    for (int i = 0; i < 1000 && !blocker.entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(blocker.entered.load());
    // The callback waits for this thread's lock, so a Dispose that waited for the callback without
    // limit would hang here. It has to return and log that the callback is still running.
    EXPECT_EQ(AudioQueueDispose(queue, true), noErr);
    EXPECT_TRUE(log.Contains("still running"));
  }
  // The callback ends once the lock is free; the queue goes with it.
  for (int i = 0; i < 1000 && !blocker.finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(blocker.finished.load());
  // The flag is set while the callback still holds the lock, so this leaves it time to unlock and
  // return before the blocker is destroyed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(AudioQueueTest, RefusesWhatItCannotPlay) {
  // Plain 16-bit stereo PCM, a format the queue does not take.
  AudioStreamBasicDescription pcm{44100, FourCC("lpcm"), 0, 4, 1, 4, 2, 16, 0};
  AudioQueueRef queue = nullptr;
  EXPECT_EQ(AudioQueueNewOutput(&pcm, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, nullptr, nullptr,
                                0, &queue),
            kAudioQueueErr_UnsupportedFormat);
  const Stream s = MakeStream(0.3);
  QueueHarness q;
  ASSERT_EQ(q.Make(s.format, Offline(0), 1, 512), noErr);
  const std::uint8_t cookie[4] = {1, 2, 3, 4};
  EXPECT_EQ(AudioQueueSetProperty(q.queue, kAudioQueueProperty_MagicCookie, cookie, 4), noErr);
  EXPECT_EQ(AudioQueueAddPropertyListener(q.queue, FourCC("xxxx"), nullptr, nullptr), kAudioQueueErr_InvalidParameter);
  q.buffers[0]->mAudioDataByteSize = 100;
  // Starts at byte 90 and is 20 long, so it would end at 110 in a buffer that holds 100 bytes of
  // data.
  const AudioStreamPacketDescription outside{90, 0, 20};
  EXPECT_EQ(AudioQueueEnqueueBuffer(q.queue, q.buffers[0], 1, &outside), kAudioQueueErr_InvalidParameter);
  // Its memory is valid, but the queue did not allocate this buffer, so it must be refused.
  AudioQueueBuffer stranger{512, q.buffers[0]->mAudioData, 10, nullptr, 0, nullptr, 0};
  EXPECT_EQ(AudioQueueEnqueueBuffer(q.queue, &stranger, 0, nullptr), kAudioQueueErr_InvalidBuffer);
}

}  // namespace

namespace {
// Counts the frames the output pulls; plays silence.
struct CountingSource : AudioRenderSource {
  explicit CountingSource(int channels) : channels(channels) {}
  const int channels;
  // Atomic because the output's pulls raise it while the test polls it.
  std::atomic<std::uint64_t> frames{0};
  // Reports each request as fully served, so this source does not run out. A null target is
  // counted but not written to.
  std::uint32_t Render(std::int16_t* out, std::uint32_t n) override {
    if (out) std::memset(out, 0, std::size_t(n) * std::size_t(channels) * sizeof(std::int16_t));
    frames.fetch_add(n);
    return n;
  }
};

// Polls for up to 20 seconds and returns false if the count is not reached by then.
bool WaitForFrames(const CountingSource& s, std::uint64_t atLeast) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (s.frames.load() < atLeast) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
}  // namespace

TEST(AudioOutputTest, TheNextOutputReusesTheDeviceAndAClosedOneIsNeverPulledAgain) {
  // The device stays open between songs; what was attached to it before must not be reached again.
  CountingSource first(2), second(2), third(1);
  LogCapture log;
  std::string error;
  auto a = AudioOutput::Open(AudioOutputConfig{}, 44100, 2, &first, &error);
  ASSERT_TRUE(a) << error;
  ASSERT_TRUE(WaitForFrames(first, 1));
  a.reset();
  // Taken after the close, so one more pull of the first source would change it.
  const std::uint64_t pulled = first.frames.load();

  auto b = AudioOutput::Open(AudioOutputConfig{}, 44100, 2, &second, &error);
  ASSERT_TRUE(b) << error;
  // 16384 frames are over a third of a second at 44100 Hz, which leaves time for a wrong pull of
  // the first source to show.
  EXPECT_TRUE(WaitForFrames(second, 2 * 8192));
  b.reset();
  auto c = AudioOutput::Open(AudioOutputConfig{}, 22050, 1, &third, &error);  // another format: a new device
  ASSERT_TRUE(c) << error;
  EXPECT_TRUE(WaitForFrames(third, 1));
  c.reset();
  EXPECT_EQ(first.frames.load(), pulled);
  EXPECT_FALSE(log.Contains("dummy driver")) << "a device was refused";
}

}  // namespace lumitune
