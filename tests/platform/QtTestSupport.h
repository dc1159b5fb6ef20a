#pragma once
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "service/ServiceConfig.h"
#include "support/TempDir.h"
#include "support/TestHttp.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/MusicService.h"

// Shared set-up of the platform tests: one application object, and lumitune-service on an ephemeral port.
namespace lumitune::test {

inline QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the event loop until done() holds or the limit passes; the limit only keeps a broken test from
// hanging.
inline bool WaitFor(const std::function<bool()>& done, int limitMs = 15000) {
  return QTest::qWaitFor(done, limitMs);
}

// Lets the event loop run for a while, for checking that something does NOT happen.
inline void Spin(int ms) { QTest::qWait(ms); }

constexpr const char* kServiceKey = "lmtn2026";

// lumitune-service with one channel of two short songs with covers.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = TempDir(std::string("platform-") + info->test_suite_name() + "-" + info->name());
    std::filesystem::create_directories(root_ / "music" / "频道一");
    for (int i = 0; i < 2; ++i) {
      musicgen::Mp3Spec spec;
      spec.seconds = 0.3;
      spec.sampleRate = 22050;
      spec.channels = 1;
      spec.kbps = 64;
      spec.seed = static_cast<std::uint32_t>(i + 1);
      spec.id3v2 = musicgen::Id3v2Tag{"歌" + std::to_string(i), "林夏", musicgen::MakeCoverPng("L", 0x336699, 32)};
      ASSERT_TRUE(musicgen::WriteMp3((root_ / "music" / "频道一" / ("s" + std::to_string(i) + ".mp3")).string(), spec));
    }
    localservice::ServiceOptions options;
    options.musicDir = (root_ / "music").string();
    options.stateDir = (root_ / "state").string();
    options.desKey = kServiceKey;
    service_ = std::make_unique<localservice::MusicService>(options);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
    const std::string host = "127.0.0.1:" + std::to_string(service_->Port());
    config_ = ServiceConfig{host, host, host, kServiceKey};
  }

  // The requests the service saw whose path is this one.
  std::vector<localservice::RecordedRequest> RequestsTo(const std::string& path) const {
    std::vector<localservice::RecordedRequest> out;
    for (auto& r : service_->Requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  std::string Url(const std::string& pathAndQuery) const { return service_->BaseUrl() + pathAndQuery; }

  std::filesystem::path root_;
  std::unique_ptr<localservice::MusicService> service_;
  ServiceConfig config_;
};

}  // namespace lumitune::test
