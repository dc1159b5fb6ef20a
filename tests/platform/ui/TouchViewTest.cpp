// The touch view: one finger reported from mouse events and from touch events, the controls on it
// keeping their own presses.
#include "platform/ui/TouchView.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTouchEvent>
#include <QWindow>

#include <string>
#include <vector>

namespace lumitune::ui {
namespace {

// Puts a touch view holding a label, a button and a slider into a shown window, feeds it mouse and
// touch events, and compares what it emitted. The view's three signals become strings in one list,
// so a single comparison checks kind, order, number and position. Mouse cases hand events straight
// to a chosen widget, while touch cases mostly enter through the native window and leave the
// delivery to Qt. The window must be exposed before a test body runs, because the touch cases use
// its window handle.
class TouchViewTest : public test::UiTest {
 protected:
  void SetUp() override {
    window_.resize(320, 480);
    view_ = new TouchView(&window_);
    // The view starts 20 points below the window's top, so the two coordinate systems differ.
    // Touch positions are given in window points, hence y is written as 20 + 30 where a report of
    // 30 is expected.
    view_->setGeometry(0, 20, 320, 460);
    label_ = new QLabel(QStringLiteral("频道"), view_);
    label_->setGeometry(10, 10, 100, 40);
    button_ = new QPushButton(QStringLiteral("按钮"), view_);
    button_->setGeometry(10, 100, 100, 40);
    slider_ = new QSlider(Qt::Horizontal, view_);
    slider_->setGeometry(10, 200, 200, 30);
    QObject::connect(view_, &TouchView::touchBegan, [this](QPointF p) { Record("began", p); });
    QObject::connect(view_, &TouchView::touchMoved, [this](QPointF p) { Record("moved", p); });
    QObject::connect(view_, &TouchView::touchEnded, [this](QPointF p) { Record("ended", p); });
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  void TearDown() override {
    // The attribute belongs to the application, not to this fixture. Without the reset, a test
    // that turns it off would change how touches reach the tests after it.
    QCoreApplication::setAttribute(Qt::AA_SynthesizeMouseForUnhandledTouchEvents, true);
  }
  void Record(const char* what, QPointF p) {
    reports_.push_back(std::string(what) + " " + QString::number(p.x()).toStdString() + "," +
                       QString::number(p.y()).toStdString());
  }
  // A mouse event as the window delivers it: to `target`, at `inView` (the view's points).
  void Mouse(QWidget* target, QEvent::Type type, QPointF inView, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // Callers speak in the view's points, and the position goes through the window to the target's
    // own. On the label at 10,10 a press at 20.5,30.25 arrives as 10.5,20.25 and must still be
    // reported as 20.5,30.25.
    const QPointF inWindow = view_->mapTo(&window_, inView);
    QMouseEvent event(type, target->mapFrom(&window_, inWindow), inWindow, window_.mapToGlobal(inWindow), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }

  // Parent of the view and so, through it, of the controls: destroying the window deletes them,
  // and the raw pointers below own nothing.
  QWidget window_;
  TouchView* view_ = nullptr;
  QLabel* label_ = nullptr;
  QPushButton* button_ = nullptr;
  QSlider* slider_ = nullptr;
  std::vector<std::string> reports_;
};

using Reports = std::vector<std::string>;

TEST_F(TouchViewTest, MouseOnTheViewAndOnAChildThatTakesNothingWithFractionsKept) {
  for (QWidget* target : {static_cast<QWidget*>(view_), static_cast<QWidget*>(label_)}) {
    SCOPED_TRACE(target->metaObject()->className());
    reports_.clear();
    Mouse(target, QEvent::MouseButtonPress, {20.5, 30.25}, Qt::LeftButton, Qt::LeftButton);
    Mouse(target, QEvent::MouseMove, {80.5, 31}, Qt::NoButton, Qt::LeftButton);
    // The release lies left of the view, at x -4.5. It must still end the touch, with the position
    // neither clamped nor dropped.
    Mouse(target, QEvent::MouseButtonRelease, {-4.5, 300}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(reports_, (Reports{"began 20.5,30.25", "moved 80.5,31", "ended -4.5,300"}));
  }
}

TEST_F(TouchViewTest, OtherButtonsAndMovesWithoutAPressAreNotTouches) {
  // The left button is held, but the view saw no press, so the move alone must not begin a touch.
  Mouse(view_, QEvent::MouseMove, {50, 50}, Qt::NoButton, Qt::LeftButton);
  Mouse(view_, QEvent::MouseButtonPress, {50, 50}, Qt::RightButton, Qt::RightButton);
  Mouse(view_, QEvent::MouseMove, {60, 50}, Qt::NoButton, Qt::RightButton);
  Mouse(view_, QEvent::MouseButtonRelease, {60, 50}, Qt::RightButton, Qt::NoButton);
  Mouse(view_, QEvent::MouseButtonRelease, {60, 50}, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(TouchViewTest, ControlsKeepTheirPresses) {
  QSignalSpy clicked(button_, &QPushButton::clicked);
  Mouse(button_, QEvent::MouseButtonPress, {50, 120}, Qt::LeftButton, Qt::LeftButton);
  Mouse(button_, QEvent::MouseMove, {52, 121}, Qt::NoButton, Qt::LeftButton);
  Mouse(button_, QEvent::MouseButtonRelease, {52, 121}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(clicked.count(), 1);
  const int before = slider_->value();
  // A new slider stands at 0, and x 190 of its 200 points is far from the handle, so a click that
  // reaches it has to change the value.
  QTest::mouseClick(slider_, Qt::LeftButton, {}, QPoint(190, 15));
  EXPECT_NE(slider_->value(), before);
  EXPECT_TRUE(reports_.empty());
}

// Touch screens with mouse synthesis on (Qt's default): the touch comes back as mouse events and is
// reported once, not twice; a touch on a button presses the button.
TEST_F(TouchViewTest, TouchesWithMouseSynthesisAreReportedOnce) {
  QPointingDevice* screen = QTest::createTouchDevice();
  QWindow* window = window_.windowHandle();
  // Each touchEvent temporary sends its points when it is destroyed at the end of the statement,
  // so one statement is one event.
  QTest::touchEvent(window, screen).press(0, QPoint(30, 20 + 30));
  QTest::touchEvent(window, screen).move(0, QPoint(90, 20 + 32));
  QTest::touchEvent(window, screen).release(0, QPoint(90, 20 + 32));
  EXPECT_EQ(reports_, (Reports{"began 30,30", "moved 90,32", "ended 90,32"}));

  reports_.clear();
  QSignalSpy clicked(button_, &QPushButton::clicked);
  QTest::touchEvent(window, screen).press(0, QPoint(50, 20 + 120));
  QTest::touchEvent(window, screen).release(0, QPoint(50, 20 + 120));
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_TRUE(reports_.empty());
}

// With synthesis off the touch events themselves are read: the first finger is followed, a second one
// is not, a touch on a control is left to it, and a cancelled touch ends without a report.
TEST_F(TouchViewTest, TouchEventsWithoutMouseSynthesis) {
  QCoreApplication::setAttribute(Qt::AA_SynthesizeMouseForUnhandledTouchEvents, false);
  QPointingDevice* screen = QTest::createTouchDevice();
  QWindow* window = window_.windowHandle();
  QTest::touchEvent(window, screen).press(0, QPoint(30, 20 + 30));
  QTest::touchEvent(window, screen).stationary(0).press(1, QPoint(200, 20 + 300));
  QTest::touchEvent(window, screen).move(0, QPoint(90, 20 + 32)).move(1, QPoint(250, 20 + 300));
  // Only the second finger moves here, so no second "moved" may appear for the resting first one.
  QTest::touchEvent(window, screen).stationary(0).move(1, QPoint(260, 20 + 300));
  // The followed finger lifts while the other stays down. The touch ends here, and the remaining
  // finger must not take over.
  QTest::touchEvent(window, screen).release(0, QPoint(95, 20 + 33)).stationary(1);
  QTest::touchEvent(window, screen).release(1, QPoint(260, 20 + 300));
  EXPECT_EQ(reports_, (Reports{"began 30,30", "moved 90,32", "ended 95,33"}));

  reports_.clear();
  QTest::touchEvent(window, screen).press(0, QPoint(50, 20 + 120));
  QTest::touchEvent(window, screen).move(0, QPoint(60, 20 + 120));
  QTest::touchEvent(window, screen).release(0, QPoint(60, 20 + 120));
  EXPECT_TRUE(reports_.empty()) << "a touch on the button";

  QTest::touchEvent(window, screen).press(0, QPoint(30, 20 + 30));
  QTouchEvent cancel(QEvent::TouchCancel, screen);
  // Sent straight to the view, so for the window the finger is still down and its release follows.
  // That release must not add an "ended".
  QApplication::sendEvent(view_, &cancel);
  QTest::touchEvent(window, screen).release(0, QPoint(30, 20 + 30));
  EXPECT_EQ(reports_, (Reports{"began 30,30"}));
}

}  // namespace
}  // namespace lumitune::ui
