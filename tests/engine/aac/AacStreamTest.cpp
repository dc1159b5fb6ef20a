#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

#include "../layers/LayersTestUtil.h"
#include "base/MainQueue.h"
#include "engine/Sonarel.h"

// Radio stations send AAC in ADTS frames at addresses without an extension: the engine must find the
// format in the frames, play it at the rate the decoder puts out, and estimate its length right.
namespace lumitune {
namespace {

struct Served {
  std::string bytes;
  bool chunked = false;  // no length: an endless stream's way of sending
};

class AacStreamTest : public ::testing::Test {
 protected:
  AacStreamTest() {
    MainQueue::Set(&loop_);
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      const auto it = files_.find(request.path);
      if (it == files_.end()) {
        response.status = 404;
        return;
      }
      const std::string* bytes = &it->second.bytes;
      if (!it->second.chunked) {
        response.set_content(*bytes, "audio/aacp");
        return;
      }
      response.set_chunked_content_provider("audio/aacp", [bytes](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= bytes->size()) {
          sink.done();
          return true;
        }
        const std::size_t n = std::min<std::size_t>(3000, bytes->size() - offset);
        return sink.write(bytes->data() + offset, n);
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~AacStreamTest() override {
    if (engine_) engine_->stop();
    engine_.reset();
    loop_.RunPending();
    server_.stop();
    thread_.join();
    MainQueue::Set(nullptr);
    SetAudioOutputConfig(AudioOutputConfig{});
  }

  struct Played {
    SonarelErrorCode error = SonarelErrorCode::NoError;
    double duration = 0;  // the engine's estimate, read while it played
    int wavRate = 0, wavChannels = 0;
    std::size_t wavFrames = 0;
  };

  Played Play(const std::string& path, const Served& served) {
    files_[path] = served;
    const std::string wav = test::ScratchDir() + "/played" + std::to_string(++plays_) + ".wav";
    AudioOutputConfig output;
    output.kind = AudioOutputConfig::Kind::Offline;
    output.speed = 0;
    output.wavPath = wav;
    SetAudioOutputConfig(output);
    Played result;
    engine_ = Sonarel::Create();
    // Read on the worker at each change of state: an unpaced song can go from its start to Idle between
    // two turns of the test's loop, and the estimate is gone once the engine is idle.
    std::atomic<double> longest{0};
    Sonarel* engine = engine_.get();
    engine_->setStateObserver([&longest, engine](SonarelState state) {
      if (state == SonarelState::Playing || state == SonarelState::Stopping) {
        const double d = engine->duration();
        if (d > longest.load()) longest.store(d);
      }
    });
    engine_->PlayURL("http://127.0.0.1:" + std::to_string(port_) + path);
    const bool idle = loop_.RunUntil(
        [&] {
          if (engine_->state() == SonarelState::Playing || engine_->state() == SonarelState::Stopping) {
            const double d = engine_->duration();
            if (d > longest.load()) longest.store(d);
          }
          return engine_->isIdle();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(idle);
    result.duration = longest.load();
    result.error = engine_->errorCode();
    const std::vector<std::int16_t> samples = test::ReadWavSamples(wav, &result.wavChannels, &result.wavRate);
    if (result.wavChannels > 0) result.wavFrames = samples.size() / std::size_t(result.wavChannels);
    // Joins the worker, which may still be ending: left to itself it would outlive the test's loop.
    engine_->stop();
    engine_.reset();
    return result;
  }

  LoopMainQueue loop_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::map<std::string, Served> files_;
  std::shared_ptr<Sonarel> engine_;
  int plays_ = 0;
};

std::string AsString(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> Adts(int rate, int channels, double seconds = 6) {
  test::AdtsSpec spec;
  spec.seconds = seconds;
  spec.sampleRate = rate;
  spec.channels = channels;
  spec.kbps = 96;
  return test::MakeAdts(spec);
}

TEST_F(AacStreamTest, AdtsAtAnAddressWithoutExtensionPlaysWithTheRightLength) {
  struct Case {
    const char* path;
    std::vector<std::uint8_t> bytes;
    double coreRate;
    int outputRate;
  };
  const std::vector<std::uint8_t> lc22 = Adts(22050, 1);
  std::vector<Case> cases;
  cases.push_back({"/stream", Adts(44100, 2), 44100, 44100});
  cases.push_back({"/radio/lc", lc22, 22050, 44100});  // LC at a low rate comes out at twice it, as faad's
  cases.push_back({"/radio/he", test::WithSbr(Adts(22050, 2)), 22050, 44100});  // HE-AAC: the format list
  cases.push_back({"/song.aac", Adts(48000, 1), 48000, 48000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_FALSE(c.bytes.empty());
    const std::size_t frames = test::SplitAdts(c.bytes).size();
    const double seconds = double(frames) * 1024 / c.coreRate;
    const Played p = Play(c.path, {AsString(c.bytes)});
    EXPECT_EQ(p.error, SonarelErrorCode::NoError);
    EXPECT_EQ(p.wavRate, c.outputRate);
    EXPECT_EQ(p.wavChannels, 2);
    // Every frame but the first (the decoder's overlap), at the output rate.
    EXPECT_EQ(p.wavFrames, (frames - 1) * 1024 * std::size_t(c.outputRate / int(c.coreRate)));
    EXPECT_NEAR(p.duration, seconds, seconds * 0.03);
  }
}

TEST_F(AacStreamTest, AStreamWithoutLengthPlaysToItsEnd) {
  const std::vector<std::uint8_t> he = test::WithSbr(Adts(24000, 1, 4));
  const Played p = Play("/live", {AsString(he), true});
  EXPECT_EQ(p.error, SonarelErrorCode::NoError);
  EXPECT_EQ(p.wavRate, 48000);
  EXPECT_EQ(p.wavFrames, (test::SplitAdts(he).size() - 1) * 2048);
  EXPECT_EQ(p.duration, 0) << "no length, no estimate";
}

TEST_F(AacStreamTest, WhatHoldsNoAudioWeKnowEndsWithNoAudioData) {
  std::mt19937 random(11);
  std::string noise(3 << 19, '\0');
  for (char& c : noise) c = char(random());
  const std::vector<std::uint8_t> wav = musicgen::MakeWav(8, 44100, 2, 3);  // 1.4 MB of PCM
  std::string html = "<!DOCTYPE html><html><body>";
  while (html.size() < (1 << 20) + 5000) html += "<p>No stream here, sorry.</p>";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"/noise.mp3", noise}, {"/music.mp3", AsString(wav)}, {"/page.mp3", html}, {"/short.m4a", "<html>404</html>"}};
  for (const auto& [path, bytes] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Play(path, {bytes}).error, SonarelErrorCode::NoAudioData);
  }
}

}  // namespace
}  // namespace lumitune
