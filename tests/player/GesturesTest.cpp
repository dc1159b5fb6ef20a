// One finger on the player screen: sequences of mouse events delivered the way Qt delivers them (the
// press to the widget under the finger, the moves and the release to that same widget), and what
// each sequence did to the songs, the channels, the photo and the channel band.
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include "PlayerTestSupport.h"
#include "engine/Sonarel.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PlayerLayout.h"
#include "platform/ui/Transition.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

// A finger on the window, with positions in the points of the player's main view.
class Finger {
 public:
  // Both widgets are borrowed and must outlive the finger. The view has to lie inside the window,
  // because mapTo and mapFrom need an ancestor to convert through.
  Finger(QWidget* window, QWidget* view) : window_(window), view_(view) {}

  // Chooses the receiver for the whole gesture: the child widget under the point, or the window
  // where there is none. The point is rounded for this search alone; Send passes the fraction on,
  // which the cases at half points depend on.
  void Press(QPointF p) {
    const QPointF inWindow = view_->mapTo(window_, p);
    target_ = window_->childAt(inWindow.toPoint());
    if (target_ == nullptr) target_ = window_;
    Send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
  }
  // Qt's second press of a quick double tap: a press, then a double-click at the same place.
  void DoublePress(QPointF p) {
    // Press also picks the target that the double-click then goes to.
    Press(p);
    Send(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
  }
  // A move is caused by no button while the left one is held. It goes to the widget chosen by
  // Press, even when the finger has left that widget, so a Press has to come first.
  void Move(QPointF p) { Send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
  // Qt leaves the released button out of the held ones, hence the left button as the cause and
  // none as held.
  void Release(QPointF p) { Send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }

 private:
  // Builds the widget, window and global positions from the same unrounded point, so they agree
  // whichever one the receiver reads. sendEvent returns after the event has been handled, so the
  // caller can check the result of a step straight away.
  void Send(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    const QPointF inWindow = view_->mapTo(window_, p);
    QMouseEvent event(type, target_->mapFrom(window_, inWindow), inWindow, window_->mapToGlobal(inWindow), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target_, &event);
  }

  QWidget* window_;
  QWidget* view_;
  QWidget* target_ = nullptr;
};

// Several stands for every outcome that is not exactly one clean action, such as a swipe that
// fired twice.
enum class Action { None, TurnPhoto, NextSong, PrevSong, NextChannel, PrevChannel, Several };

// Turns the outcome into words, so that a failed comparison prints "next song" rather than a
// number.
const char* Name(Action a) {
  switch (a) {
    case Action::None: return "none";
    case Action::TurnPhoto: return "turn photo";
    case Action::NextSong: return "next song";
    case Action::PrevSong: return "previous song";
    case Action::NextChannel: return "next channel";
    case Action::PrevChannel: return "previous channel";
    case Action::Several: return "several";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

// Marks a step whose band position is not checked. It lies far outside the positions the cases
// expect, which run from -45 to 55.
constexpr int kAny = -1000;

// One event of a gesture, in points of the player's view. Fractions matter, since several cases
// sit half a point to either side of a limit.
struct Step {
  char kind;  // 'p' press, 'm' move, 'r' release
  double x, y;
  int bandX = kAny;  // where the channel band is after this step, when given
};

// A gesture with the one action it may cause. The bandX here is compared once after the last step,
// the one in a Step right after that step.
struct Case {
  const char* name;
  std::vector<Step> steps;
  Action action;
  int bandX;  // where the band ends
};

// Runs each gesture from the same starting state and judges it by the state it leaves. Reset comes
// first, then the request count is taken, then the steps are sent, and Observed compares the state
// with that count.
class Gestures : public PlayerTest {
 protected:
  // Channel 1 (three songs) at its first song, the photo showing, the band at rest.
  void Reset() {
    PlayerViewController* p = player_.get();
    // A case that ended on the favourites channel leaves this set, so it is cleared before channel
    // 1 is chosen.
    PlayerCoreTestPeer::SetPlayFav(p->Core(), false);
    PassStartGuard();
    p->Core().ChangeChannel(1);
    p->Core().GetSongList();
    EXPECT_TRUE(WaitForSongList());
    PassStartGuard();
    // These are the rest positions for a view of 320 x 460. A test with another size has to move
    // the band again after Reset.
    p->ui->m_ChannelView->move(15, 12);
    p->ui->m_PhotoView->show();
    p->ui->NoteLabel->hide();
    // A failed ASSERT leaves Reset only, not its caller, so the case would still run and report
    // its own failures too.
    ASSERT_EQ(p->Core().CurSongIndex(), 0);
    // Three songs keep the two directions apart: from index 0 the next song is 1 and the previous
    // one wraps round to 2. With two songs both would be 1.
    ASSERT_EQ(p->Core().SongList().Count(), 3);
  }

  // What the gesture did, judged from the state it left.
  Action Observed(std::size_t songListsBefore) const {
    // The count passed in must be taken after Reset, which fetches a song list itself.
    const PlayerViewController* p = player_.get();
    // Collects every change found; more than one makes the result Several.
    std::vector<Action> seen;
    if (p->ui->m_PhotoView->isHidden()) seen.push_back(Action::TurnPhoto);
    if (p->Core().CurChannelIndex() == 2) {
      // A server channel: its songs fetched once.
      seen.push_back(Count("/handlerfm.ashx") == songListsBefore + 1 &&
                             Requests("/handlerfm.ashx").back().query.at("channel") == ChannelId(2)
                         ? Action::NextChannel
                         : Action::Several);
    } else if (p->Core().CurChannelIndex() == 0) {
      // The favourites channel: played from the file, no request.
      seen.push_back(p->Core().PlayFav() && Count("/handlerfm.ashx") == songListsBefore ? Action::PrevChannel
                                                                                  : Action::Several);
    } else if (p->Core().CurChannelIndex() != 1 || Count("/handlerfm.ashx") != songListsBefore) {
      // Any other channel is wrong, and so is channel 1 with a new request: the gesture then left
      // the channel and came back, or fetched the list again.
      seen.push_back(Action::Several);
    }
    // The song index is compared only on channel 1, because after a channel change it refers to
    // another list.
    if (p->Core().CurChannelIndex() == 1) {
      if (p->Core().CurSongIndex() == 1) seen.push_back(Action::NextSong);
      if (p->Core().CurSongIndex() == 2) seen.push_back(Action::PrevSong);
    }
    // Nothing differs from the state Reset made.
    if (seen.empty()) return Action::None;
    return seen.size() == 1 ? seen.front() : Action::Several;
  }

  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    Reset();
    // Taken after Reset, so its own request is not counted as the gesture's.
    const std::size_t songLists = Count("/handlerfm.ashx");
    Finger finger(window_.get(), player_->view());
    QWidget* band = player_->ui->m_ChannelView;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const QPointF at(s.x, s.y);
      if (s.kind == 'p') finger.Press(at);
      if (s.kind == 'm') finger.Move(at);
      if (s.kind == 'r') finger.Release(at);
      // No event loop runs between the step and this check, so the band must already have moved
      // when the event has been handled.
      if (s.bandX != kAny) {
        EXPECT_EQ(band->x(), s.bandX) << "after step " << i;
      }
    }
    // After a channel change the song list is still on its way; the requests are judged once it
    // has arrived.
    EXPECT_TRUE(WaitForSongList());
    EXPECT_STREQ(Name(Observed(songLists)), Name(c.action));
    // Only x may have changed: y and size are compared as well.
    EXPECT_EQ(band->geometry(), QRect(c.bandX, 12, 290, 40));
    // No gesture may be left open. This holds too for cases without a lift, where the swipe fires
    // during a move and so ends the gesture.
    EXPECT_EQ(player_->m_TouchArea, 0);
  }
};

// The layout puts the photo's top edge at y = 95 and the band's at y = 12: the photo band is
// 65 < y < 295, the channel band -8 < y < 92; the labels span x 15-105, 110-210 and 215-305 over
// y 12-52 while the band is at rest.
TEST_F(Gestures, PhotoBand) {
  StartPlayer();
  // A swipe needs 60 points: from 200 to 140 it fires, to 140.5 it is 59.5 and counts as a tap.
  // The band's edges are treated differently by event: a press at y = 295 is outside, a move onto
  // 295 goes on, and a move to 295.5 ends the gesture for good, even if the finger returns. At y =
  // 80 both bands apply and the photo's wins.
  const Case cases[] = {
      {"tap turns the photo", {{'p', 160, 170}, {'r', 160, 170}}, Action::TurnPhoto, 15},
      {"60 to the left plays the next song",
       {{'p', 200, 170}, {'m', 170, 170, 15}, {'m', 140, 170, 15}, {'r', 140, 170}}, Action::NextSong, 15},
      {"60 to the right plays the previous song", {{'p', 100, 200}, {'m', 160, 200}, {'r', 160, 200}},
       Action::PrevSong, 15},
      {"59.5 to the left is a tap", {{'p', 200, 170}, {'m', 140.5, 170}, {'r', 140.5, 170}}, Action::TurnPhoto, 15},
      {"59.5 to the right is a tap", {{'p', 100, 170}, {'r', 159.5, 170}}, Action::TurnPhoto, 15},
      {"the vertical distance does not count", {{'p', 160, 100}, {'m', 165, 290}, {'r', 165, 290}},
       Action::TurnPhoto, 15},
      {"only where the finger is lifted counts", {{'p', 200, 170}, {'m', 100, 170}, {'r', 200, 170}},
       Action::TurnPhoto, 15},
      {"just inside the top", {{'p', 200, 65.5}, {'r', 140, 65.5}}, Action::NextSong, 15},
      {"just inside the bottom", {{'p', 200, 294.5}, {'r', 140, 294.5}}, Action::NextSong, 15},
      {"down at the bottom edge is in no band", {{'p', 200, 295}, {'m', 140, 295}, {'r', 140, 295}}, Action::None,
       15},
      {"moving onto the bottom edge stays", {{'p', 200, 170}, {'m', 170, 295}, {'r', 140, 295}}, Action::NextSong,
       15},
      {"moving past the bottom edge ends it", {{'p', 200, 170}, {'m', 170, 295.5}, {'m', 170, 170}, {'r', 140, 170}},
       Action::None, 15},
      {"moving onto the top edge stays", {{'p', 200, 170}, {'m', 170, 65}, {'r', 140, 65}}, Action::NextSong, 15},
      {"leaving upwards ends it", {{'p', 200, 170}, {'m', 170, 64.5}, {'m', 150, 170}, {'r', 140, 170}},
       Action::None, 15},
      {"where the bands overlap the photo wins and the band stays",
       {{'p', 200, 80}, {'m', 170, 80, 15}, {'m', 140, 80, 15}, {'r', 140, 80}}, Action::NextSong, 15},
      {"a touch on the song title is in the band", {{'p', 200, 285}, {'r', 100, 285}}, Action::NextSong, 15},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(Gestures, ChannelBand) {
  StartPlayer();
  // The band moves by the finger's whole distance from the press: from 200 to 170 it goes from 15
  // to -15, and at 140 the swipe fires and it returns to 15. Rounding each small move instead
  // would lose fractions; 1.2 points in all give 16.2, shown as 16. Labels are hit where they
  // stand at rest: after a drag of 40 the right one is drawn over 255-345, yet a lift at 220
  // counts, being within 215-305.
  const Case cases[] = {
      {"down at the photo band's top edge belongs to the channel band",
       {{'p', 200, 65}, {'m', 140, 65, 15}, {'r', 140, 65}}, Action::NextChannel, 15},
      {"tap on the left label: previous channel", {{'p', 50, 30}, {'r', 50, 30}}, Action::PrevChannel, 15},
      {"tap on the right label: next channel", {{'p', 260, 30}, {'r', 260, 30}}, Action::NextChannel, 15},
      {"tap on the middle label: nothing", {{'p', 160, 30}, {'r', 160, 30}}, Action::None, 15},
      {"left label's last point", {{'p', 104.5, 51.5}, {'r', 104.5, 51.5}}, Action::PrevChannel, 15},
      {"left label's right edge is outside it", {{'p', 105, 30}, {'r', 105, 30}}, Action::None, 15},
      {"left label's bottom edge is outside it", {{'p', 50, 52}, {'r', 50, 52}}, Action::None, 15},
      {"right label's left edge", {{'p', 215, 30}, {'r', 215, 30}}, Action::NextChannel, 15},
      {"just left of the right label", {{'p', 214.5, 30}, {'r', 214.5, 30}}, Action::None, 15},
      {"tap left of the band", {{'p', 5, 30}, {'r', 5, 30}}, Action::None, 15},
      {"drag 40 right and lift over the middle: back at rest, nothing",
       {{'p', 140, 30}, {'m', 160, 30, 35}, {'m', 180, 30, 55}, {'r', 180, 30}}, Action::None, 15},
      {"drag 40 right and lift over the right label: next channel",
       {{'p', 180, 30}, {'m', 220, 30, 55}, {'r', 220, 30}}, Action::NextChannel, 15},
      {"60 to the left fires during the move, once",
       {{'p', 200, 30}, {'m', 170, 30, -15}, {'m', 140, 30, 15}, {'m', 100, 30, 15}, {'r', 60, 30, 15}},
       Action::NextChannel, 15},
      {"60 to the right: previous channel", {{'p', 100, 30}, {'m', 160, 30, 15}, {'r', 200, 30}},
       Action::PrevChannel, 15},
      {"59.5 drags but does not fire", {{'p', 200, 30}, {'m', 140.5, 30, -45}, {'r', 140.5, 30}}, Action::None, 15},
      {"fractions add up: the band keeps to the finger",
       {{'p', 140, 30}, {'m', 140.4, 30, 15}, {'m', 140.8, 30, 16}, {'m', 141.2, 30, 16}, {'m', 141.6, 30, 17},
        {'m', 140, 30, 15}, {'r', 140, 30}},
       Action::None, 15},
      {"a swipe that only the lift completes", {{'p', 200, 30}, {'r', 130, 30}}, Action::NextChannel, 15},
      {"a drag that the lift completes", {{'p', 200, 30}, {'m', 150, 30, -35}, {'r', 130, 30}}, Action::NextChannel,
       15},
      {"leaving upwards ends it and the band stays until the next gesture",
       {{'p', 200, 30}, {'m', 180, -8.5, -5}, {'m', 100, -8.5, -5}, {'r', 100, 30, -5}, {'p', 160, 30, -5},
        {'r', 160, 30, 15}},
       Action::None, 15},
      {"at the band's top edge the gesture goes on", {{'p', 200, 30}, {'m', 170, -8, -15}, {'m', 140, -8}},
       Action::NextChannel, 15},
      {"leaving upwards in the move that reaches 60 still fires", {{'p', 200, 30}, {'m', 140, -9}, {'r', 140, -9}},
       Action::NextChannel, 15},
      {"leaving downwards does not end it", {{'p', 200, 30}, {'m', 200, 300, 15}, {'m', 140, 300}}, Action::NextChannel,
       15},
      {"vertical moves only never drag nor fire",
       {{'p', 160, 20}, {'m', 160, 60, 15}, {'m', 160, 90, 15}, {'m', 160, 5, 15}, {'r', 160, 5}}, Action::None, 15},
      {"the horizontal position does not choose the band", {{'p', 312, 30}, {'m', 252, 30}}, Action::NextChannel,
       15},
  };
  for (const Case& c : cases) Run(c);
}

// In a view of another size the bands, the labels and the swipe distance are those of its layout: the
// smallest window (everything shrunk to 0.74), a tall phone and a landscape window.
TEST_F(Gestures, BandsLabelsAndSwipesFollowTheLayoutAtAnySize) {
  StartPlayer();
  // None of these is the 320 x 460 of the other cases, so a fixed number left in the gesture code
  // would show up here.
  const QSize sizes[] = {{240, 340}, {460, 980}, {880, 580}};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    // The view begins 20 points below the window's top edge, so the window is that much higher.
    window_->resize(size.width(), size.height() + 20);
    player_->view()->setGeometry(0, 20, size.width(), size.height());
    // Every coordinate and limit below comes from this layout, so the cases hold whatever numbers
    // it gives for a size.
    const ui::PlayerLayout l = ui::PlayerLayout::For(size);
    // Swipes start half this distance to the right of the photo's centre and end as far to the
    // left. With a distance of 60 that is from +30 to -30.
    const double d = l.swipeDistance;
    const QPointF photo = QRectF(l.singerView).center();
    const double px = photo.x() + d / 2;  // room for a swipe either way
    const double bandY = QRectF(l.channelView).center().y();
    // The label rectangles are relative to the band, so its top left corner is added to get points
    // of the view. Index 0 is the left label, 2 the right one.
    auto labelCentre = [&](int i) { return QRectF(l.channelLabels[i].translated(l.channelView.topLeft())).center(); };
    // Needs no band position, because each case must end at the layout's own rest.
    struct SizedCase {
      const char* name;
      std::vector<Step> steps;
      Action action;
    };
    // Built anew for each size, since the points depend on it. The point just below the channel
    // band has two possible outcomes: where the photo band begins higher than that, as with 92
    // against 65 at 320 x 460, the swipe belongs to the photo; otherwise it is in no band.
    const SizedCase cases[] = {
        {"tap on the photo", {{'p', px, photo.y()}, {'r', px, photo.y()}}, Action::TurnPhoto},
        {"a swipe's distance to the left", {{'p', px, photo.y()}, {'r', px - d, photo.y()}}, Action::NextSong},
        {"half a point short of it is a tap", {{'p', px, photo.y()}, {'r', px - d + 0.5, photo.y()}}, Action::TurnPhoto},
        {"just inside the photo band's bottom",
         {{'p', px, l.photoBand.bottom - 0.5}, {'r', px - d, l.photoBand.bottom - 0.5}}, Action::NextSong},
        {"at its bottom edge, in no band", {{'p', px, double(l.photoBand.bottom)}, {'r', px - d, double(l.photoBand.bottom)}},
         Action::None},
        {"leaving the photo band upwards ends it",
         {{'p', px, photo.y()}, {'m', px, l.photoBand.top - 0.5}, {'r', px - d, photo.y()}}, Action::None},
        {"the right label", {{'p', labelCentre(2).x(), bandY}, {'r', labelCentre(2).x(), bandY}}, Action::NextChannel},
        {"the left label", {{'p', labelCentre(0).x(), bandY}, {'r', labelCentre(0).x(), bandY}}, Action::PrevChannel},
        {"just below the channel band", {{'p', px, l.channelBand.bottom + 0.0}, {'r', px - d, l.channelBand.bottom + 0.0}},
         l.channelBand.bottom > l.photoBand.top ? Action::NextSong : Action::None},
        {"the band swiped a swipe's distance to the left",
         {{'p', px, bandY}, {'m', px - d / 2, bandY}, {'m', px - d, bandY}, {'r', px - d, bandY}}, Action::NextChannel},
    };
    for (const SizedCase& c : cases) {
      SCOPED_TRACE(c.name);
      Reset();
      QWidget* band = player_->ui->m_ChannelView;
      // Reset has just put the band at the rest for 320 x 460; this moves it to the rest of the
      // size under test.
      band->move(l.channelRestX, l.channelView.y());
      const std::size_t songLists = Count("/handlerfm.ashx");
      Finger finger(window_.get(), player_->view());
      for (const Step& step : c.steps) {
        const QPointF at(step.x, step.y);
        if (step.kind == 'p') finger.Press(at);
        if (step.kind == 'm') finger.Move(at);
        if (step.kind == 'r') finger.Release(at);
      }
      EXPECT_TRUE(WaitForSongList());
      EXPECT_STREQ(Name(Observed(songLists)), Name(c.action));
      // Back at the layout's rest, however far the finger took it.
      if (ui::Transition* glide = ui::Transition::RunningOn(band)) glide->Finish();
      // A glide still running was brought to its end first, so this compares the final place and
      // not one on the way.
      EXPECT_EQ(band->geometry(), l.channelView);
    }
  }
}

// Going back from channel 0 wraps round to the highest index, 3 here.
TEST_F(Gestures, FromTheFirstChannelARightSwipeGoesToTheLast) {
  PlayerViewController* p = StartPlayer();
  p->Core().ChangeChannel(0);
  Finger finger(window_.get(), p->view());
  finger.Press({100, 30});
  // Exactly 60 points, so the swipe fires in the move and no lift is needed.
  finger.Move({160, 30});
  EXPECT_EQ(p->Core().CurChannelIndex(), 3);
  // Index 0 is the favourites channel, so the service's channels start at 1 and index 3 is entry 2
  // of its list.
  EXPECT_EQ(p->ui->ChannelLabel2->text().toStdString(), Channels()[2].name);
  EXPECT_TRUE(WaitForSongList());
  EXPECT_EQ(Requests("/handlerfm.ashx").back().query.at("channel"), ChannelId(3));
}

TEST_F(Gestures, QuickDoubleTapTurnsThePhotoTwice) {
  PlayerViewController* p = StartPlayer();
  Finger finger(window_.get(), p->view());
  finger.Press({160, 170});
  finger.Release({160, 170});
  EXPECT_TRUE(p->ui->m_PhotoView->isHidden());
  EXPECT_TRUE(p->ui->NoteLabel->isVisible());
  // The second tap brings an extra double-click event. If that turned the photo as well, the
  // number of turns would be odd and the photo would stay hidden.
  finger.DoublePress({160, 170});
  finger.Release({160, 170});
  EXPECT_FALSE(p->ui->m_PhotoView->isHidden());
  EXPECT_FALSE(p->ui->NoteLabel->isVisible());
}

// Through the window system's own delivery, grab and all, with whole points.
TEST_F(Gestures, SwipeThroughTheWindowSystem) {
  PlayerViewController* p = StartPlayer();
  // Events sent through the window system need a window that is really shown; its native handle is
  // fetched only after that.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  PassStartGuard();
  QWindow* w = window_->windowHandle();
  // These positions are the window's, so 20 is added to get y = 170 in the view.
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(200, 20 + 170));
  QTest::mouseMove(w, QPoint(170, 20 + 170));
  // The move covered only 30 points; the lift at 130 makes it 70 and completes the swipe.
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(130, 20 + 170));
  EXPECT_EQ(p->Core().CurSongIndex(), 1);
  // Taken after the song swipe, so that just the channel swipe's request is counted.
  const std::size_t songLists = Count("/handlerfm.ashx");
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(200, 20 + 30));
  QTest::mouseMove(w, QPoint(170, 20 + 30));
  // 30 points to the left of the rest at 15.
  EXPECT_EQ(p->ui->m_ChannelView->x(), -15);
  // 61 points from the press, so the swipe fires here, before the lift.
  QTest::mouseMove(w, QPoint(139, 20 + 30));
  EXPECT_EQ(p->Core().CurChannelIndex(), 2);
  EXPECT_TRUE(WaitForSongList());
  EXPECT_EQ(Count("/handlerfm.ashx"), songLists + 1);
  // The gesture is already over, so the lift must neither move the band nor change the channel a
  // second time.
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(139, 20 + 30));
  EXPECT_EQ(p->ui->m_ChannelView->x(), 15);
  EXPECT_EQ(p->Core().CurChannelIndex(), 2);
}

// The chooser covers the player; what its navigation bar lets through must not reach the bands.
TEST_F(Gestures, NothingWhileTheChooserCoversThePlayer) {
  PlayerViewController* p = StartPlayer();
  p->OnSelectChannel();
  // Gives the chooser time to come up over the player before the finger goes down.
  RunFor(0.6);
  ASSERT_NE(p->channelChooser(), nullptr);
  Finger finger(window_.get(), p->view());
  // A swipe of 100 points to the left at y = 20, inside the channel band. On the uncovered player
  // it would go to channel 2.
  finger.Press({250, 20});
  finger.Move({150, 20});
  finger.Release({150, 20});
  EXPECT_EQ(p->Core().CurChannelIndex(), 1);
  EXPECT_EQ(p->ui->m_ChannelView->x(), 15);
  // The swipe must not have closed the chooser either.
  EXPECT_NE(p->channelChooser(), nullptr);
}

}  // namespace
}  // namespace lumitune::test
