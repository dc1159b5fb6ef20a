// The application shell: the window it shows, the audio set-up's log lines, and termination.
#include <filesystem>

#include "PlayerTestSupport.h"
#include "platform/ui/PhoneWindow.h"
#include "player/PlayerAppDelegate.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

// Starts the application shell in the fixture's environment and checks what a launch leaves in the
// window and the log, and what quitting sends to the service. Each test builds its own delegate,
// launches it and waits until the core's list has stopped loading, so that the labels and requests
// it compares have settled. Log lines are counted by how they begin, usage logs by the requests
// the service recorded.
class AppDelegate : public PlayerTest {
 protected:
  std::size_t Lines(const std::string& prefix) {
    std::size_t n = 0;
    // With 0 as its start, rfind can match at the beginning of the line alone, and each match adds
    // 1.
    for (const std::string& line : LogLines()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(AppDelegate, LaunchShowsThePlayerAndARefusedCategoryIsLoggedOnce) {
  PlayerAppDelegate::AudioSetup audio;
  // Only the category's error text is filled in, so the activation error must have no line.
  audio.categoryError = "no such output";
  audio.deviceOutput = false;
  PlayerAppDelegate delegate(Environment(), audio);
  delegate.applicationDidFinishLaunching();
  EXPECT_TRUE(RunUntil([&] { return !delegate.viewController()->Core().ListLoading(); }, 30));
  EXPECT_TRUE(delegate.window()->isVisible());
  EXPECT_EQ(delegate.window()->windowTitle(), QStringLiteral("Lumitune"));
  EXPECT_EQ(delegate.window()->size(), QSize(320, 480));
  EXPECT_EQ(delegate.viewController()->view()->geometry(), QRect(0, 20, 320, 460));
  EXPECT_EQ(Lines("backgroundSupported[YES]"), 1u);
  EXPECT_EQ(Lines("Error setting audio category: no such output"), 1u);
  EXPECT_EQ(Lines("Error setting audio active"), 0u);
  // The player started all the same.
  EXPECT_EQ(delegate.viewController()->ui->SongLabel->text(), QStringLiteral("歌1 - 歌手1"));
}

TEST_F(AppDelegate, TerminationSendsOneUsageLogAndWritesNoFile) {
  PlayerAppDelegate delegate(Environment(), {});
  delegate.applicationDidFinishLaunching();
  EXPECT_TRUE(RunUntil([&] { return !delegate.viewController()->Core().ListLoading(); }, 30));
  const std::size_t before = Count("/radio.ashx", "log");
  EXPECT_EQ(before, 1u) << "the start-up's own usage log";
  delegate.applicationWillTerminate();
  delegate.applicationWillTerminate();  // a second quit signal changes nothing
  EXPECT_EQ(Count("/radio.ashx", "log"), before + 1);
  const auto logs = Requests("/radio.ashx", "log");
  // The first is the start-up's log, the last the one from quitting.
  EXPECT_EQ(logs.front().query.at("st"), logs.back().query.at("st")) << "one period of use";
  EXPECT_TRUE(std::filesystem::is_empty(dataDir_ + "/documents"));
}

}  // namespace
}  // namespace lumitune::test
