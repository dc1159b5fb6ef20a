// The flip, the page curl and the spin run on the event loop and end where they should.
#include "platform/ui/FlipTransition.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/PageCurlTransition.h"
#include "platform/ui/PhoneWindow.h"
#include "platform/ui/SlideTransition.h"
#include "platform/ui/SpinAnimation.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace lumitune::ui {
namespace {

// Plays each kind of animation on real widgets with a live event loop and checks its start, its
// middle and its end. The fixture shows a window whose container holds a red front and a hidden
// green back. Running a transition applies the change at once and then animates the picture, so
// tests read the widgets' flags straight after the call, grab a frame on the way, wait for the
// finish signal and look for leftovers. Waits for an end are capped by this constant, so an
// animation that never finishes fails its test instead of hanging it.
constexpr int kWaitMs = 5000;

class TransitionsTest : public test::UiTest {
 protected:
  void SetUp() override {
    window_.resize(320, 480);
    window_.setStyleSheet(QStringLiteral("background: rgb(0, 0, 64);"));
    window_.setAutoFillBackground(true);
    container_ = new QWidget(&window_);
    container_->setGeometry(60, 95, 200, 150);
    front_ = new QLabel(QStringLiteral("正面"), container_);
    front_->setGeometry(0, 0, 200, 150);
    // The colours are far apart (front red 255, back green 255, window only blue 64), so a
    // threshold of 200 on one channel tells which side a pixel shows.
    front_->setStyleSheet(QStringLiteral("background: rgb(255, 0, 0);"));
    back_ = new QLabel(QStringLiteral("歌曲来自"), container_);
    back_->setGeometry(0, 0, 200, 150);
    back_->setStyleSheet(QStringLiteral("background: rgb(0, 255, 0);"));
    back_->hide();
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  // Swaps the two sides, so a second call undoes the first. It reads isHidden, the widget's own
  // flag, because isVisible also depends on the parents.
  void Turn() {
    front_->setHidden(!front_->isHidden());
    back_->setHidden(!back_->isHidden());
  }

  QWidget window_;
  QWidget* container_ = nullptr;
  QLabel* front_ = nullptr;
  QLabel* back_ = nullptr;
};

TEST_F(TransitionsTest, FlipRunsOnTheEventLoopToItsEndAndLeavesTheNewSideShowing) {
  int changes = 0;
  // Held weakly because the transition deletes itself after its end; the test later waits for this
  // pointer to become null.
  QPointer<FlipTransition> flip = FlipTransition::Run(container_, [&] {
    ++changes;
    Turn();
  }, FlipTransition::FromRight, 1250, Transition::EaseIn());
  ASSERT_FALSE(flip.isNull());
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(front_->isHidden());   // the flags change at once; only the picture takes its time
  EXPECT_FALSE(back_->isHidden());
  EXPECT_TRUE(flip->IsRunning());
  EXPECT_EQ(Transition::RunningOn(container_), flip.data());
  bool loopRan = false;
  QTimer::singleShot(0, [&] { loopRan = true; });
  QSignalSpy finished(flip.data(), &Transition::Finished);

  // A quarter of the way the old (red) side is drawn turned, narrower than the view.
  QTest::qWait(300);
  const QImage frame = window_.grab().toImage();
  // The container's top at 95 plus half its height of 150: the middle row of the turning picture.
  const int row = 95 + 75;
  int red = 0;
  for (int x = 0; x < 320; ++x) red += frame.pixelColor(x, row).red() > 200 ? 1 : 0;
  EXPECT_GT(red, 20);
  // Lying flat the side is 200 wide. A count between 20 and 200 means that it is drawn, but
  // foreshortened.
  EXPECT_LT(red, 200);

  ASSERT_TRUE(finished.wait(kWaitMs));
  EXPECT_TRUE(loopRan);
  // The finish signal can come before the object is gone, so its deletion is awaited separately
  // before looking for a leftover effect or overlay.
  ASSERT_TRUE(QTest::qWaitFor([&] { return flip.isNull(); }, kWaitMs));
  EXPECT_EQ(container_->graphicsEffect(), nullptr);
  EXPECT_EQ(window_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);  // overlay gone
  const QImage after = window_.grab().toImage();
  EXPECT_GT(after.pixelColor(160, row).green(), 200);
}

TEST_F(TransitionsTest, FlipDuringAFlipFinishesTheFirstAndTurnsBack) {
  QPointer<FlipTransition> first = FlipTransition::Run(container_, [&] { Turn(); });
  QSignalSpy firstDone(first.data(), &Transition::Finished);
  QPointer<FlipTransition> second = FlipTransition::Run(container_, [&] { Turn(); });
  // The first flip is finished inside the second Run call, so its signal is already counted
  // without a turn of the event loop. Both changes have been applied, and two turns bring the
  // front back.
  EXPECT_EQ(firstDone.count(), 1);
  EXPECT_FALSE(front_->isHidden());
  EXPECT_EQ(Transition::RunningOn(container_), second.data());
  QSignalSpy secondDone(second.data(), &Transition::Finished);
  ASSERT_TRUE(secondDone.wait(kWaitMs));
  EXPECT_EQ(container_->graphicsEffect(), nullptr);
}

TEST_F(TransitionsTest, PageCurlUpAndDownEachEnd) {
  auto* registration = new QWidget(container_);
  registration->setGeometry(container_->rect());
  registration->setStyleSheet(QStringLiteral("background: rgb(0, 0, 255);"));
  // Hidden to begin with because the first round curls up and shows it. The second round curls
  // down and hides it again, starting from the state the first one left.
  registration->hide();
  for (auto direction : {PageCurlTransition::CurlUp, PageCurlTransition::CurlDown}) {
    QPointer<PageCurlTransition> curl = PageCurlTransition::Run(
        container_, [&] { registration->setVisible(direction == PageCurlTransition::CurlUp); }, direction);
    ASSERT_FALSE(curl.isNull());
    QSignalSpy done(curl.data(), &Transition::Finished);
    QTest::qWait(200);
    window_.grab();  // draws a frame in the middle
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_EQ(registration->isHidden(), direction == PageCurlTransition::CurlDown);
  }
  EXPECT_EQ(container_->graphicsEffect(), nullptr);
}

TEST_F(TransitionsTest, SlideMovesAtOnceAndGlidesThere) {
  // A band with no ground of its own and a red label at its left end, in the phone's window over its
  // gradient.
  PhoneWindow phone;
  auto* root = new QWidget();
  phone.SetRootView(root);
  auto* band = new QWidget(root);
  // From x -145 the band reaches to 55 while its label ends at -95, off screen. So x 40 samples
  // the band's clear part.
  band->setGeometry(-145, 12, 200, 40);
  auto* label = new QLabel(band);
  label->setGeometry(0, 0, 50, 40);
  label->setStyleSheet(QStringLiteral("background: rgb(255, 0, 0);"));
  phone.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&phone));
  const QColor ground = phone.grab().toImage().pixelColor(40, 20 + 30);  // under the band's clear part
  QPointer<SlideTransition> slide = SlideTransition::Run(band, QPoint(15, 12), 2000);
  ASSERT_FALSE(slide.isNull());
  EXPECT_EQ(band->geometry(), QRect(15, 12, 200, 40));  // the frame is final at once
  QSignalSpy finished(slide.data(), &Transition::Finished);
  // After 100 of 2000 ms the label has covered little of its 160 points, so x 20, red at the end,
  // must not be red yet.
  QTest::qWait(100);
  const QImage frame = phone.grab().toImage();
  EXPECT_LT(frame.pixelColor(20, 20 + 30).red(), 100) << "the label is not there yet";
  // Around the label the window's gradient shows, not a box of the band's size.
  EXPECT_EQ(frame.pixelColor(40, 20 + 30), ground);
  ASSERT_TRUE(finished.wait(kWaitMs));
  EXPECT_EQ(band->graphicsEffect(), nullptr);
  const QImage after = phone.grab().toImage();
  EXPECT_GT(after.pixelColor(20, 20 + 30).red(), 200);
  // Sampled at 120 because the label now covers 15 to 65, while the band reaches 215. Comparing
  // with the colour taken at x 40 relies on the ground being the same along a row.
  EXPECT_EQ(after.pixelColor(120, 20 + 30), ground);

  // Nothing to move: no transition; a new one finishes the running one first.
  EXPECT_EQ(SlideTransition::Run(band, QPoint(15, 12)), nullptr);
  QPointer<SlideTransition> first = SlideTransition::Run(band, QPoint(100, 12));
  ASSERT_FALSE(first.isNull());
  QSignalSpy firstDone(first.data(), &Transition::Finished);
  QPointer<SlideTransition> second = SlideTransition::Run(band, QPoint(15, 12));
  EXPECT_EQ(firstDone.count(), 1);
  EXPECT_EQ(band->pos(), QPoint(15, 12));
  ASSERT_FALSE(second.isNull());
  QSignalSpy secondDone(second.data(), &Transition::Finished);
  ASSERT_TRUE(secondDone.wait(kWaitMs));
}

TEST_F(TransitionsTest, SpinTurnsOnceAndComesBackToRestOrSpinsUntilStopped) {
  ImageButton button(&window_);
  button.SetImage(QStringLiteral("loadingbutton.png"), ImageButton::Normal);
  SpinAnimation once(&button, 300, 1);
  QSignalSpy done(&once, &SpinAnimation::Finished);
  qreal seen = 0;
  QTimer probe;
  // The button is back at 0 when the signal arrives, so the largest angle is collected every 10 ms
  // on the way. Passing 90 proves that it really turned.
  QObject::connect(&probe, &QTimer::timeout, [&] { seen = std::max(seen, button.Rotation()); });
  probe.start(10);
  once.Start();
  ASSERT_TRUE(done.wait(kWaitMs));
  EXPECT_GT(seen, 90.0);
  EXPECT_EQ(button.Rotation(), 0.0);

  SpinAnimation endless(&button, 200, -1);
  endless.Start();
  // 500 ms is two and a half turns of 200 ms, so a spin that ended after one or two would be
  // caught here.
  QTest::qWait(500);
  EXPECT_TRUE(endless.IsRunning());
  endless.Stop();
  EXPECT_FALSE(endless.IsRunning());
  EXPECT_EQ(button.Rotation(), 0.0);
}

}  // namespace
}  // namespace lumitune::ui
