// The device output on a real PulseAudio server: a private server with a null sink, started here, and
// everything the sink plays recorded from its monitor. The sources write a numbered pattern, so that
// what the server played can be checked sample by sample: nothing cut, nothing twice, nothing mixed.
// Skipped where pulseaudio is not installed (it is a benchmark package).
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "LayersTestUtil.h"
#include "engine/AudioOutput.h"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// libpulse, not built for the sanitizer, recycles its packet buffers between threads through atomics
// the sanitizer cannot see. These are its own reads into them; none of them calls back into our code.
extern "C" const char* __tsan_default_suppressions() {
  return "race:pa_iochannel_read_with_ancil_data\nrace:pa_packet_new_data\nrace:pa_srbchannel_read\n";
}
#endif


namespace lumitune::test {
namespace {

constexpr int kRate = 44100;  // the null sink's rate: the server copies our samples unchanged

// Frame k of a pattern: never silent, different in each channel, one pattern told from another by sign.
std::int16_t Left(int sign, std::uint64_t k) { return std::int16_t(sign * int(1 + k % 997)); }
std::int16_t Right(int sign, std::uint64_t k) { return std::int16_t(sign * int(1000 + k % 991)); }

// `total` frames of a pattern, then nothing. Render neither locks nor allocates, as the rule is.
class PatternSource final : public AudioRenderSource {
 public:
  PatternSource(int sign, std::uint64_t total) : sign_(sign), total_(total) {}
  std::uint32_t Render(std::int16_t* out, std::uint32_t frames) override {
    const std::uint64_t at = rendered.load();
    const auto n = std::uint32_t(std::min<std::uint64_t>(frames, total_ - at));
    for (std::uint32_t i = 0; i < n; ++i) {
      out[2 * i] = Left(sign_, at + i);
      out[2 * i + 1] = Right(sign_, at + i);
    }
    rendered.store(at + n);
    return n;
  }
  std::atomic<std::uint64_t> rendered{0};

 private:
  const int sign_;
  const std::uint64_t total_;
};

// `total` frames of one value: what a server's resampler leaves alone but for its edges.
class ConstantSource final : public AudioRenderSource {
 public:
  ConstantSource(std::int16_t value, std::uint64_t total) : value_(value), total_(total) {}
  std::uint32_t Render(std::int16_t* out, std::uint32_t frames) override {
    const std::uint64_t at = rendered.load();
    const auto n = std::uint32_t(std::min<std::uint64_t>(frames, total_ - at));
    for (std::uint32_t i = 0; i < 2 * n; ++i) out[i] = value_;
    rendered.store(at + n);
    return n;
  }
  std::atomic<std::uint64_t> rendered{0};

 private:
  const std::int16_t value_;
  const std::uint64_t total_;
};

// Everything the null sink plays, from its monitor.
class Recorder {
 public:
  bool Start(std::string* error) {
    pa_sample_spec spec{PA_SAMPLE_S16NE, kRate, 2};
    pa_buffer_attr attr{std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), 441 * 4};
    int code = 0;
    simple_ = pa_simple_new(nullptr, "pulse output test", PA_STREAM_RECORD, "null.monitor", "monitor", &spec,
                            nullptr, &attr, &code);
    if (!simple_) {
      *error = pa_strerror(code);
      return false;
    }
    thread_ = std::thread([this] {
      std::vector<std::int16_t> block(441 * 2);
      while (!quit_.load()) {
        if (pa_simple_read(simple_, block.data(), block.size() * 2, nullptr) < 0) return;
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), block.begin(), block.end());
        cv_.notify_all();
      }
    });
    return true;
  }
  ~Recorder() {
    quit_.store(true);
    if (thread_.joinable()) thread_.join();
    if (simple_) pa_simple_free(simple_);
  }
  // Waits until `done` holds for the frames recorded so far; false after a generous time.
  bool WaitFor(const std::function<bool(const std::vector<std::int16_t>&)>& done) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done(samples_); });
  }
  std::vector<std::int16_t> Samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  pa_simple* simple_ = nullptr;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::int16_t> samples_;
};

// Frames since the last sound: the sink has fallen silent for at least `frames` frames.
bool SilentFor(const std::vector<std::int16_t>& s, std::size_t frames, bool heardSomething = true) {
  std::size_t quiet = 0;
  bool heard = false;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    if (s[i] != 0 || s[i + 1] != 0) {
      heard = true;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return (heard || !heardSomething) && quiet >= frames;
}

// What the monitor heard of the two patterns (told apart by sign).
struct Heard {
  std::vector<std::uint64_t> positive, negative;  // the frame numbers heard of each pattern, in order
  std::size_t mixed = 0;                          // frames that are neither pattern nor silence
  std::size_t gaps = 0;                           // silences between sounds
  std::size_t lastPositive = 0, firstNegative = SIZE_MAX;  // frame indexes in the recording
};

Heard Analyse(const std::vector<std::int16_t>& s) {
  Heard h;
  bool inSound = false, soundBefore = false;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const int l = s[i], r = s[i + 1];
    if (l == 0 && r == 0) {
      inSound = false;
      continue;
    }
    if (!inSound && soundBefore) ++h.gaps;
    inSound = soundBefore = true;
    const int sign = l > 0 ? 1 : -1;
    if (sign * l < 1 || sign * l > 997 || sign * r < 1000 || sign * r > 1990) {
      ++h.mixed;
      continue;
    }
    (sign > 0 ? h.positive : h.negative).push_back(std::uint64_t(i / 2));
    if (sign > 0) h.lastPositive = i / 2;
    if (sign < 0 && h.firstNegative == SIZE_MAX) h.firstNegative = i / 2;
  }
  return h;
}

// The frame number of a pattern frame, from its two channels (the remainders modulo 997 and 991).
std::uint64_t FrameNumber(int sign, std::int16_t left, std::int16_t right) {
  const std::uint64_t a = std::uint64_t(sign * left - 1), b = std::uint64_t(sign * right - 1000);
  for (std::uint64_t k = a;; k += 997) {
    if (k % 991 == b) return k;
  }
}

// Whether the frames heard of a pattern (at: their indexes in the recording) are its frames in order,
// none twice, up to its very last one. The monitor cannot show every frame exactly: when a stream
// starts or resumes, the server rewinds the sink to play it at once, and what the monitor had already
// passed on of the replaced stretch is not sent again. So up to `lostAtStart` frames may be missing
// at the start and `lostInside` within; and where a stream stops and starts again, the frames the sink
// had taken ahead go back to the stream and are passed on twice (up to `replayed` frames, once).
::testing::AssertionResult IsWholePattern(const std::vector<std::int16_t>& s, const std::vector<std::uint64_t>& at,
                                          int sign, std::uint64_t total, std::uint64_t lostAtStart = kRate / 10,
                                          std::uint64_t lostInside = 0, std::uint64_t replayed = kRate / 4) {
  if (at.empty()) return ::testing::AssertionFailure() << "nothing heard";
  std::uint64_t previous = 0, lost = 0, highest = 0;
  bool replay = false;
  for (std::size_t n = 0; n < at.size(); ++n) {
    const std::size_t i = std::size_t(at[n]) * 2;
    const std::uint64_t k = FrameNumber(sign, s[i], s[i + 1]);
    if (n == 0 && k > lostAtStart) return ::testing::AssertionFailure() << "the first " << k << " frames are missing";
    if (n > 0 && k <= previous) {
      if (replay || previous - k >= replayed) {
        return ::testing::AssertionFailure() << "frame " << k << " after frame " << previous;
      }
      replay = true;
    } else if (n > 0 && k > highest) {
      lost += k - highest - 1;
    }
    previous = k;
    highest = std::max(highest, k);
  }
  if (lost > lostInside) return ::testing::AssertionFailure() << lost << " frames missing inside";
  if (highest != total - 1) {
    return ::testing::AssertionFailure() << "the last frame heard is " << highest << " of " << total;
  }
  return ::testing::AssertionSuccess();
}

class PulseOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Run("command -v pulseaudio >/dev/null 2>&1")) GTEST_SKIP() << "pulseaudio is not installed";
    dir_ = ScratchDir() + "/pulse-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_ + "/home");
    std::filesystem::create_directories(dir_ + "/runtime");
    std::filesystem::permissions(dir_ + "/runtime", std::filesystem::perms::owner_all);
    const std::string socket = dir_ + "/socket";
    std::vector<std::string> args = {"pulseaudio", "--system=false", "--disallow-exit", "--exit-idle-time=-1", "-n",
                                     "--daemonize=no", "--log-target=stderr", "--log-level=error",
                                     "--load=module-null-sink sink_name=null",
                                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket};
#if defined(__SANITIZE_THREAD__)
    // libpulse is not built for the thread sanitizer, and its shared-memory paths to the server pass
    // data behind atomics the sanitizer cannot see: under it, everything goes through the socket.
    args.back() += " srbchannel=no";
    args.insert(args.begin() + 1, "--disable-shm=yes");
#endif
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/runtime").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // The device output goes to the server, as it does on a desktop.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    ASSERT_EQ(posix_spawnp(&server_, "pulseaudio", nullptr, nullptr, argv.data(), environ), 0);
    std::string error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    recorder_ = std::make_unique<Recorder>();
    while (!recorder_->Start(&error)) {
      recorder_ = std::make_unique<Recorder>();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sound server did not come up: " << error;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling for the server's socket
    }
  }
  void TearDown() override {
    // The recording goes first: libpulse can hang in a client whose server has gone.
    recorder_.reset();
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

  std::unique_ptr<AudioOutput> Open(int rate, AudioRenderSource* source) {
    std::string error;
    auto output = AudioOutput::Open(AudioOutputConfig{}, rate, 2, source, &error);
    EXPECT_TRUE(output) << error;
    return output;
  }
  // Wakes the output, as the queue does when it has audio, until the source has given everything.
  template <class Source>
  // False when it has not after a generous time.
  static bool PlayOut(AudioOutput* output, Source* source, std::uint64_t total) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (source->rendered.load() < total) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      output->Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling, as the queue's wake-ups would
    }
    return true;
  }

  // Waits for the recording to meet `done`, waking the output meanwhile as the queue does whenever it
  // has decoded audio.
  template <class Done>
  bool PlayUntil(AudioOutput* output, Done done) {
    return recorder_->WaitFor([&](const std::vector<std::int16_t>& s) {
      output->Wake();
      return done(s);
    });
  }

  std::unique_ptr<Recorder> recorder_;

 private:
  std::string dir_;
  pid_t server_ = 0;
};

// Two songs of the same format, the second opened once the first has given its last sample: the
// first is heard to its end (nothing of the long buffer is lost) and the second follows it, both
// exactly as written.
TEST_F(PulseOutputTest, ASongPlaysToItsLastSampleAndTheNextFollowsOnTheSameStream) {
  const std::uint64_t first = kRate * 2, second = kRate / 2;  // two seconds: past the steady point
  PatternSource a(1, first), b(-1, second);
  auto out = Open(kRate, &a);
  ASSERT_TRUE(out);
  ASSERT_TRUE(PlayOut(out.get(), &a, first));
  out.reset();
  out = Open(kRate, &b);
  ASSERT_TRUE(out);
  ASSERT_TRUE(PlayOut(out.get(), &b, second));
  ASSERT_TRUE(recorder_->WaitFor([](const auto& s) { return !Analyse(s).negative.empty() && SilentFor(s, 4410); }));
  out.reset();
  const auto s = recorder_->Samples();
  const Heard h = Analyse(s);
  EXPECT_TRUE(IsWholePattern(s, h.positive, 1, first));
  EXPECT_TRUE(IsWholePattern(s, h.negative, -1, second));
  EXPECT_EQ(h.mixed, 0u);
  EXPECT_LT(h.lastPositive, h.firstNegative);
}

// A skip well into a song (on the long buffer): what the server held of the old song is dropped, the
// new song is heard whole after it, and the two never sound together.
TEST_F(PulseOutputTest, ASkipDropsWhatTheServerHoldsOfTheOldSong) {
  PatternSource a(1, kRate * 60), b(-1, kRate / 2);
  auto out = Open(kRate, &a);
  ASSERT_TRUE(out);
  // Two seconds heard: the stream is past its short start.
  ASSERT_TRUE(PlayUntil(out.get(), [](const auto& s) { return Analyse(s).positive.size() >= 2 * kRate; }));
  out->Discard();
  const std::uint64_t given = a.rendered.load();
  out.reset();
  out = Open(kRate, &b);
  ASSERT_TRUE(out);
  ASSERT_TRUE(PlayOut(out.get(), &b, kRate / 2));
  ASSERT_TRUE(recorder_->WaitFor([](const auto& s) { return !Analyse(s).negative.empty() && SilentFor(s, 4410); }));
  out.reset();
  const auto s = recorder_->Samples();
  const Heard h = Analyse(s);
  // Of the old song, much less was heard than was given to the server: its buffer went unplayed.
  EXPECT_LT(h.positive.size() + kRate / 4, given) << "heard " << h.positive.size() << " of " << given;
  EXPECT_TRUE(IsWholePattern(s, h.negative, -1, kRate / 2));
  EXPECT_EQ(h.mixed, 0u);
  EXPECT_LT(h.lastPositive, h.firstNegative);
}

// A pause stops the sound at once, though the server holds audio ahead; playing again goes on from
// there: every sample heard once, in order, around one silence.
TEST_F(PulseOutputTest, APauseHoldsTheBufferedAudioAndPlayingAgainLosesNothing) {
  const std::uint64_t total = kRate * 3;
  PatternSource a(1, total);
  auto out = Open(kRate, &a);
  ASSERT_TRUE(out);
  ASSERT_TRUE(PlayUntil(out.get(), [](const auto& s) { return Analyse(s).positive.size() >= kRate * 3 / 2; }));
  out->Pause(true);
  // 0.3 s of silence while paused: the sound stopped, although the source still had audio to give.
  ASSERT_TRUE(PlayUntil(out.get(), [](const auto& s) { return SilentFor(s, kRate * 3 / 10); }));
  EXPECT_LT(a.rendered.load(), total);
  out->Pause(false);
  ASSERT_TRUE(PlayOut(out.get(), &a, total));
  // Everything was given: the end is the first silence after the pause's.
  ASSERT_TRUE(recorder_->WaitFor([](const auto& s) { return Analyse(s).gaps >= 1 && SilentFor(s, 4410); }));
  out.reset();
  const auto s = recorder_->Samples();
  const Heard h = Analyse(s);
  EXPECT_EQ(h.gaps, 1u);
  EXPECT_EQ(h.mixed, 0u);
  // Playing again may lose what a rewind hides from the monitor (see above), never the server's buffer.
  EXPECT_TRUE(IsWholePattern(s, h.positive, 1, total, kRate / 10, kRate / 10, kRate / 2));
}

// A song of another format after one that ended: the old stream's tail is heard to its end before the
// new song starts, the two never mixed (the new one, resampled by the server, is told by its sign).
TEST_F(PulseOutputTest, ANewFormatStartsWhereTheOldSongsTailEnds) {
  const std::uint64_t first = kRate * 2;
  PatternSource a(1, first);
  ConstantSource b(-2000, 48000 / 2);
  auto out = Open(kRate, &a);
  ASSERT_TRUE(out);
  ASSERT_TRUE(PlayOut(out.get(), &a, first));
  out.reset();
  out = Open(48000, &b);
  ASSERT_TRUE(out);
  ASSERT_TRUE(PlayOut(out.get(), &b, 48000 / 2));
  ASSERT_TRUE(recorder_->WaitFor([](const auto& s) {
    std::size_t negative = 0;
    for (std::size_t i = 0; i < s.size(); i += 2) negative += s[i] < 0;
    return negative >= kRate / 3 && SilentFor(s, 4410);
  }));
  out.reset();
  const auto s = recorder_->Samples();
  const Heard h = Analyse(s);
  EXPECT_TRUE(IsWholePattern(s, h.positive, 1, first));
  std::size_t firstNegative = SIZE_MAX, positiveAfter = 0;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    if (s[i] < 0 && firstNegative == SIZE_MAX) firstNegative = i / 2;
    if (s[i] > 0 && firstNegative != SIZE_MAX) ++positiveAfter;
  }
  EXPECT_GT(firstNegative, h.lastPositive);
  EXPECT_LT(positiveAfter, 64u);  // the resampler's first wiggles, not a tail played over the new song
}

}  // namespace
}  // namespace lumitune::test
