// The flip, the page curl and the spin run on the event loop and end where they should.
#include "platform/ui/FlipTransition.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/PageCurlTransition.h"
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
    front_->setStyleSheet(QStringLiteral("background: rgb(255, 0, 0);"));
    back_ = new QLabel(QStringLiteral("歌曲来自"), container_);
    back_->setGeometry(0, 0, 200, 150);
    back_->setStyleSheet(QStringLiteral("background: rgb(0, 255, 0);"));
    back_->hide();
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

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
  const int row = 95 + 75;
  int red = 0;
  for (int x = 0; x < 320; ++x) red += frame.pixelColor(x, row).red() > 200 ? 1 : 0;
  EXPECT_GT(red, 20);
  EXPECT_LT(red, 200);

  ASSERT_TRUE(finished.wait(kWaitMs));
  EXPECT_TRUE(loopRan);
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

TEST_F(TransitionsTest, SpinTurnsOnceAndComesBackToRestOrSpinsUntilStopped) {
  ImageButton button(&window_);
  button.SetImage(QStringLiteral("loadingbutton.png"), ImageButton::Normal);
  SpinAnimation once(&button, 300, 1);
  QSignalSpy done(&once, &SpinAnimation::Finished);
  qreal seen = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { seen = std::max(seen, button.Rotation()); });
  probe.start(10);
  once.Start();
  ASSERT_TRUE(done.wait(kWaitMs));
  EXPECT_GT(seen, 90.0);
  EXPECT_EQ(button.Rotation(), 0.0);

  SpinAnimation endless(&button, 200, -1);
  endless.Start();
  QTest::qWait(500);
  EXPECT_TRUE(endless.IsRunning());
  endless.Stop();
  EXPECT_FALSE(endless.IsRunning());
  EXPECT_EQ(button.Rotation(), 0.0);
}

}  // namespace
}  // namespace lumitune::ui
