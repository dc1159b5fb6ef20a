#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/QtUrlLoader.h"
#include "player/PlayerViewController.h"
#include "tools/service/MusicService.h"

namespace lumitune::test {

// One channel folder of the test library: its name and how many songs of how many seconds.
struct TestChannel {
  std::string name;
  int songs = 0;
  double seconds = 4;
};

// A Qt application on the offscreen platform, the Qt main queue, a music folder made by the generator,
// lumitune-service on it, and a player controller against that service with the offline output.
class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The environment a controller gets; the API host is the test's service unless told otherwise.
  PlayerEnvironment Environment(const std::string& apiHost = "");
  // Makes the controller and loads its view (the whole start-up) inside a 320 x 480 window.
  PlayerViewController* StartPlayer(PlayerEnvironment environment);
  PlayerViewController* StartPlayer() { return StartPlayer(Environment()); }

  // Runs the event loop until done() or the time is up; false on time-out.
  static bool RunUntil(const std::function<bool()>& done, double seconds = 20);
  static void RunFor(double seconds);

  // The service's requests whose "act" (radio.ashx) or path matches, in order.
  std::vector<localservice::RecordedRequest> Requests(const std::string& pathPart, const std::string& act = "") const;
  std::size_t Count(const std::string& pathPart, const std::string& act = "") const {
    return Requests(pathPart, act).size();
  }
  // Song-list document of the service for the channel at this index of its channel list.
  std::string ChannelId(int index) const;

  static const std::vector<TestChannel>& Channels();

  std::string dataDir_;
  std::unique_ptr<localservice::MusicService> service_;
  std::unique_ptr<QtUrlLoader> loader_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<PlayerViewController> player_;
  std::vector<int> exits_;
  // The log lines so far (the engine logs from its own threads too).
  std::vector<std::string> LogLines();
  bool Logged(const std::string& line);
  std::mutex logMutex_;
  std::vector<std::string> logLines_;
  std::function<int(const std::string&)> networkStatus_;

  static std::string musicDir_;
};

}  // namespace lumitune::test
