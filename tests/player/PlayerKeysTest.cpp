// The keyboard in the player's window: key events sent to the window reach the same operations as
// the touch controls, with the same play logs, requests and button images.
#include <QKeyEvent>
#include <QApplication>

#include "PlayerTestSupport.h"
#include "engine/Sonarel.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ModalPresentation.h"
#include "player/PlayerKeys.h"
#include "screens/ChannellistsViewController.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

// Drives the player by key events alone: StartWithKeys puts a PlayerKeys on top of a started
// player, Press delivers the events, and the tests compare the core's state and the service's
// recorded requests before and after.
class Keys : public PlayerTest {
 protected:
  PlayerViewController* StartWithKeys() {
    PlayerViewController* p = StartPlayer();
    // Made after StartPlayer, because it takes the core, view and window which that call creates.
    keys_ = std::make_unique<PlayerKeys>(p->Core(), p->view(), window_.get());
    return p;
  }
  void TearDown() override {
    // keys_ was built on the core, view and window that the base TearDown destroys, so it has to
    // go before them.
    keys_.reset();
    PlayerTest::TearDown();
  }
  // A press and a release sent to the window, as the window system delivers them (QTest's key
  // clicks know no media keys).
  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
    // Both events carry the same repeat flag. sendEvent delivers within the call and does not take
    // ownership, so the events can live on the stack and the key has been handled when Press
    // returns.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), repeat);
    QApplication::sendEvent(window_.get(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), repeat);
    QApplication::sendEvent(window_.get(), &release);
  }
  bool Paused() const { return player_->Core().Engine()->state() == SonarelState::Paused; }
  std::string PauseImage() const { return player_->ui->PauseButton->ImageName(ui::ImageButton::Normal).toStdString(); }

  std::unique_ptr<PlayerKeys> keys_;
};

// The rows run in order on one player, each from the state the row before left, so inserting or
// moving one changes what the later ones start from. The first needs a playing song, hence the
// wait. The song keys go 0, 1, 2, 1, 0 and the channel keys 1, 2, 1.
TEST_F(Keys, EachKeyGoesThroughItsControl) {
  PlayerViewController* p = StartWithKeys();
  ASSERT_TRUE(RunUntil([&] { return p->Core().Engine()->state() == SonarelState::Playing; }));
  enum class Then { Paused, Playing, NextSong, PreviousSong, NextChannel, PreviousChannel, Nothing };
  struct Case {
    int key;
    Then then;
    // The defaults let a row name just its key and outcome when it needs no modifier or repeat.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool repeat = false;
  };
  const Case cases[] = {
      {Qt::Key_Space, Then::Paused},
      {Qt::Key_Space, Then::Playing},
      {Qt::Key_MediaTogglePlayPause, Then::Paused},
      {Qt::Key_MediaPlay, Then::Playing},
      {Qt::Key_MediaPause, Then::Paused},
      {Qt::Key_MediaPause, Then::Paused},  // pausing a paused song leaves it paused
      {Qt::Key_MediaPlay, Then::Playing},
      {Qt::Key_MediaStop, Then::Paused},
      {Qt::Key_Space, Then::Playing, Qt::KeypadModifier},
      {Qt::Key_Right, Then::NextSong},
      {Qt::Key_MediaNext, Then::NextSong},
      {Qt::Key_Left, Then::PreviousSong},
      {Qt::Key_MediaPrevious, Then::PreviousSong},
      {Qt::Key_Right, Then::Nothing, Qt::ControlModifier},
      {Qt::Key_Right, Then::Nothing, Qt::NoModifier, true},  // a held key acts once, on its press
      {Qt::Key_A, Then::Nothing},
      {Qt::Key_Down, Then::NextChannel},
      {Qt::Key_Up, Then::PreviousChannel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << QKeySequence(c.key).toString().toStdString() << " modifiers "
                                    << c.modifiers.toInt() << (c.repeat ? " repeated" : ""));
    PassStartGuard();  // past the start guard, as a tap some time after the last would be
    // The state before the press is kept, since the expectations below are relative to it.
    const int song = p->Core().CurSongIndex();
    const int channel = p->Core().CurChannelIndex();
    const std::size_t logs = Count("/radio.ashx", "playlog");
    const std::size_t lists = Count("/handlerfm.ashx");
    Press(c.key, c.modifiers, c.repeat);
    switch (c.then) {
      case Then::Paused:
      case Then::Playing:
        // Checked with no wait: pausing and resuming have to take effect while the event is being
        // delivered.
        EXPECT_EQ(Paused(), c.then == Then::Paused);
        EXPECT_EQ(PauseImage(), c.then == Then::Paused ? "app_stop.png" : "app_play.png");
        break;
      case Then::NextSong:
      case Then::PreviousSong: {
        const int count = p->Core().SongList().Count();
        // Going back adds count - 1 instead of subtracting 1, so the remainder never goes
        // negative: with 3 songs, 1 gives (1 + 2) % 3 = 0, and 0 would give 2.
        EXPECT_EQ(p->Core().CurSongIndex(), (song + (c.then == Then::NextSong ? 1 : count - 1)) % count);
        // The index changes at once, but the log reaches the service over the network, so it is
        // waited for.
        EXPECT_TRUE(RunUntil([&] { return Count("/radio.ashx", "playlog") == logs + 1; }, 5)) << "no play log";
        break;
      }
      case Then::NextChannel:
      case Then::PreviousChannel: {
        // No wrap-around here: the two rows move from 1 to 2 and back, which stays inside the
        // channel list.
        const int expected = channel + (c.then == Then::NextChannel ? 1 : -1);
        EXPECT_EQ(p->Core().CurChannelIndex(), expected);
        EXPECT_EQ(p->ui->ChannelLabel2->text().toStdString(), p->Core().ChannelList().NameArr().at(expected));
        EXPECT_TRUE(WaitForSongList());
        // An assertion that ends the test, because back() on the next line needs at least one
        // request.
        ASSERT_EQ(Count("/handlerfm.ashx"), lists + 1) << "the channel's songs are fetched at once";
        EXPECT_EQ(Requests("/handlerfm.ashx").back().query.at("channel"), ChannelId(expected));
        EXPECT_EQ(p->Core().CurSongIndex(), 0);
        EXPECT_EQ(Count("/radio.ashx", "playlog"), logs) << "a channel change sends no play log";
        break;
      }
      case Then::Nothing:
        // Gives a play log sent by mistake time to reach the service before the counts are
        // compared.
        RunFor(0.2);
        EXPECT_EQ(p->Core().CurSongIndex(), song);
        EXPECT_EQ(p->Core().CurChannelIndex(), channel);
        EXPECT_EQ(Count("/radio.ashx", "playlog"), logs);
        break;
    }
  }
}

// The same window gets the keys as in the other test, but with the chooser presented the player
// must stay on its starting channel 1 and song 0 and send nothing.
TEST_F(Keys, KeysBelongToTheChooserWhileItShows) {
  PlayerViewController* p = StartWithKeys();
  p->OnSelectChannel();
  ASSERT_NE(p->channelChooser(), nullptr);
  const std::size_t lists = Count("/handlerfm.ashx");
  for (int key : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Space}) Press(key);
  EXPECT_EQ(p->Core().CurChannelIndex(), 1);
  EXPECT_EQ(p->Core().CurSongIndex(), 0);
  EXPECT_EQ(Count("/handlerfm.ashx"), lists);
  EXPECT_EQ(Count("/radio.ashx", "playlog"), 0u);
  // Back on the player, the keys are the player's again.
  p->channelChooser()->BackButtonPressed();
  ASSERT_TRUE(RunUntil([&] { return p->channelChooser() == nullptr; }, 3));
  // The chooser's pointer and the presentation are waited for separately, and the next key is sent
  // when both are gone.
  ASSERT_TRUE(RunUntil([&] { return ui::ModalPresentation::PresentedScreen(p->view()) == nullptr; }, 3));
  Press(Qt::Key_Down);
  EXPECT_EQ(p->Core().CurChannelIndex(), 2);
}

}  // namespace
}  // namespace lumitune::test
