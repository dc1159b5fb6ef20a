#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/QtUrlLoader.h"
#include "player/PlayerViewController.h"
#include "tools/service/MusicService.h"

namespace lumitune {

// Sets states of the core that only a long history would reach in a few steps (favourites an earlier
// run left, a session the service no longer accepts): the tests' one way past its private fields.
struct PlayerCoreTestPeer {
  static CSongList& Favourites(PlayerCore& core) { return *core.m_FavList; }
  static void ClearPending(PlayerCore& core) {
    core.m_FavAddidYc.clear();
    core.m_FavAddidFc.clear();
    core.m_FavDelidYc.clear();
    core.m_FavDelidFc.clear();
  }
  static void SetPlayFav(PlayerCore& core, bool playFav) { core.m_PlayFav = playFav; }
  static void SetCurSongIndex(PlayerCore& core, std::int32_t index) { core.m_CurSongIndex = index; }
  static void SetLoggedIn(PlayerCore& core, bool loggedIn, const std::string& userName = "") {
    core.m_LoginRet = loggedIn;
    if (!userName.empty()) core.m_UserName = userName;
  }
  static void SetEnUserName(PlayerCore& core, const std::string& encoded) { core.m_EnUserName = encoded; }
};

}  // namespace lumitune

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
  // A login or registration through a listener (the view or the core), waited for as the login screen
  // waits: the answer. A missing answer, or a second one, fails the test.
  template <typename Listener>
  static bool AwaitLogin(Listener& listener, const QString& user, const QString& password, bool prompt) {
    return AwaitAccount([&](std::function<void(bool)> done) { listener.Login(user, password, prompt, std::move(done)); });
  }
  template <typename Listener>
  static bool AwaitRegister(Listener& listener, const QString& user, const QString& password, const QString& email) {
    return AwaitAccount(
        [&](std::function<void(bool)> done) { listener.Register(user, password, email, std::move(done)); });
  }
  static bool AwaitAccount(const std::function<void(std::function<void(bool)>)>& start);
  static void RunFor(double seconds);
  // The player's clock (microseconds): real time plus what the test has added.
  std::uint64_t ClockNow() const;
  // Moves the player's clock past the start guard, as a tap some time after the last start would be.
  void PassStartGuard() { clockOffsetUs_ += 20000; }
  // Stops the player's clock where it is (PassStartGuard still moves it), or lets it run again.
  void FreezeClock() { frozenAt_ = ClockNow() - clockOffsetUs_; frozen_ = true; }
  void ThawClock() { frozen_ = false; }
  PlayerCore& Core() { return player_->Core(); }
  // The core alone, without a screen: made and started; with wait, run until its lists are in.
  PlayerCore* StartCore(PlayerEnvironment environment, bool wait = true);
  // The service again on the port it had before Stop, as a service coming back does.
  void RestartService();
  // Until a channel's songs are in (a channel change answers on the event loop).
  bool WaitForSongList();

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
  std::unique_ptr<PlayerCore> core_;
  std::vector<int> exits_;
  // The log lines so far (the engine logs from its own threads too).
  std::vector<std::string> LogLines();
  bool Logged(const std::string& line);
  std::mutex logMutex_;
  std::vector<std::string> logLines_;
  std::function<int(const std::string&)> networkStatus_;
  std::atomic<std::uint64_t> clockOffsetUs_{0};
  std::atomic<bool> frozen_{false};
  std::atomic<std::uint64_t> frozenAt_{0};

  static std::string musicDir_;
};

}  // namespace lumitune::test
