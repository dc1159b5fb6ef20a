// The image button, alerts, the action sheet, modal presentation and the status strip, driven by events.
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PhoneWindow.h"
#include "platform/ui/StatusStrip.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace lumitune::ui {
namespace {

// Upper limit of each wait for an animation or a deletion. QTest::qWaitFor returns as soon as its
// condition holds, so a generous limit costs time only when a test is about to fail.
constexpr int kWaitMs = 5000;

// gtest builds a new fixture for each test, so every test starts with a fresh 320 by 480 window
// and nothing shown in it.
class WidgetsTest : public test::UiTest {
 protected:
  // The ASSERT matters: a fatal failure in SetUp makes gtest skip the test body, so no test runs
  // against a window that was not exposed.
  void SetUp() override {
    window_.resize(320, 480);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  // Being a fixture member, the window outlives the locals of a test body. Children made on the
  // stack are destroyed first and take themselves off its child list; in the other order the
  // window would delete them as its own.
  QWidget window_;
};

// Presses, moves and releases are sent one at a time, so the state can be read while the button is
// still held, which a single mouseClick would not allow.
TEST_F(WidgetsTest, ImageButtonShowsItsHighlightedImageWhileHeldAndClicksOnReleaseInside) {
  ImageButton button(&window_);
  button.setGeometry(10, 10, 44, 44);
  button.show();
  button.SetImage(QStringLiteral("app_play.png"), ImageButton::Normal);
  button.SetImage(QStringLiteral("app_play2.png"), ImageButton::Highlighted);
  const QImage normal = button.CurrentImage();
  // Without this check a picture that failed to load would make the later "differs from normal"
  // comparison pass for nothing.
  ASSERT_FALSE(normal.isNull());
  EXPECT_EQ(button.CurrentState(), ImageButton::Normal);
  QSignalSpy clicked(&button, &QAbstractButton::clicked);

  // Positions are in the button's own coordinates: (22, 22) is the middle of its 44 by 44 area,
  // wherever it sits in the window.
  test::SendMouse(&button, QEvent::MouseButtonPress, {22, 22}, Qt::LeftButton);
  EXPECT_EQ(button.CurrentState(), ImageButton::Highlighted);
  EXPECT_NE(button.CurrentImage(), normal);
  // On a release, Qt's button state describes what is still held after the event, hence NoButton
  // here while the press passes LeftButton.
  test::SendMouse(&button, QEvent::MouseButtonRelease, {22, 22}, Qt::NoButton);
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(button.CurrentState(), ImageButton::Normal);

  // Dragged off and released outside: no click.
  test::SendMouse(&button, QEvent::MouseButtonPress, {22, 22}, Qt::LeftButton);
  // (90, 90) is outside the 44 by 44 button, so the highlight has to go while the mouse is still
  // down, before the release.
  test::SendMouse(&button, QEvent::MouseMove, {90, 90}, Qt::LeftButton);
  EXPECT_EQ(button.CurrentState(), ImageButton::Normal);
  test::SendMouse(&button, QEvent::MouseButtonRelease, {90, 90}, Qt::NoButton);
  EXPECT_EQ(clicked.count(), 1);

  // Swapping images, as the pause button does; without a highlighted image the normal one stays when held.
  button.SetImage(QStringLiteral("app_stop.png"), ImageButton::Normal);
  button.SetImage(QString(), ImageButton::Highlighted);
  test::SendMouse(&button, QEvent::MouseButtonPress, {22, 22}, Qt::LeftButton);
  EXPECT_EQ(button.CurrentState(), ImageButton::Normal);
  EXPECT_EQ(button.ImageName(ImageButton::Normal), QStringLiteral("app_stop.png"));
  test::SendMouse(&button, QEvent::MouseButtonRelease, {22, 22}, Qt::NoButton);
  // The spy counts from the start of the test: one click from the first press, none from the drag,
  // one from this last press.
  EXPECT_EQ(clicked.count(), 2);
}

// An alert deletes itself some time after it closes. The QPointers turn null at that moment, which
// is how the test sees the end of each alert without touching a dead object.
TEST_F(WidgetsTest, TwoAlertsOpenAtOnceCloseEachOnItsOwnWithTheirListeners) {
  // Both listeners write to one list, so it shows which alert answered, with which index and in
  // what order.
  std::vector<std::pair<char, int>> answers;
  QPointer<AlertView> wifi = new AlertView(
      QStringLiteral("提示"), QStringLiteral("您现在使用的不是WIFI网络，可能会产生较多流量费用,要继续使用吗？"),
      [&](int index) { answers.emplace_back('w', index); }, QStringLiteral("是"), {QStringLiteral("否")});
  QPointer<AlertView> none = new AlertView(
      QStringLiteral("没有网络连接可用，无法播放"), QString(), [&](int index) { answers.emplace_back('n', index); },
      QStringLiteral("确定"));
  wifi->Show(&window_);
  none->Show(&window_);
  ASSERT_TRUE(wifi->isVisible() && none->isVisible());
  EXPECT_EQ(wifi->NumberOfButtons(), 2);
  // The cancel title takes index 0 and the other titles follow, so "是" is 0 and "否" is 1. An
  // action sheet numbers its buttons differently.
  EXPECT_EQ(wifi->CancelButtonIndex(), 0);
  EXPECT_EQ(wifi->ButtonTitle(1), QStringLiteral("否"));
  // The middle of the window belongs to the window itself: the alerts are child widgets, not
  // top-level windows of their own.
  EXPECT_EQ(window_.childAt(160, 240)->window(), &window_);
  EXPECT_TRUE(none->geometry().contains(window_.rect()));

  // Connected before the click so that the signal can't be missed. The spy keeps its own record,
  // which can still be read once the alert is gone.
  QSignalSpy noneClosed(none.data(), &AlertView::Closed);
  QTest::mouseClick(none->Button(0), Qt::LeftButton);
  // Checked without waiting: the listener has to run within the click, whereas the deletion comes
  // later through the event loop.
  EXPECT_EQ(answers, (std::vector<std::pair<char, int>>{{'n', 0}}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return none.isNull(); }, kWaitMs));
  ASSERT_EQ(noneClosed.count(), 1);
  EXPECT_EQ(noneClosed.at(0).at(0).toInt(), 0);
  ASSERT_FALSE(wifi.isNull());
  EXPECT_TRUE(wifi->isVisible());

  QTest::mouseClick(wifi->Button(1), Qt::LeftButton);
  // Using `wifi` here relies on the alert still existing after its first answer; it must not be
  // deleted inside the click.
  QTest::mouseClick(wifi->Button(0), Qt::LeftButton);  // already answered: ignored
  ASSERT_TRUE(QTest::qWaitFor([&] { return wifi.isNull(); }, kWaitMs));
  EXPECT_EQ(answers, (std::vector<std::pair<char, int>>{{'n', 0}, {'w', 1}}));
}

TEST_F(WidgetsTest, AlertTextsAreNeverCutAndCodeCanCloseAnAlertWithoutButtons) {
  const QString about = QStringLiteral(
      "版本  1.1\r\nLumitune是一款手机音乐在线播放软件，所有歌曲来源于互联网自动搜索，如遇歌曲不能播放请直接点击下一首跳过即可。\r\n");
  QPointer<AlertView> alert = new AlertView(QStringLiteral("Lumitune"), about, {}, QStringLiteral("确定"));
  alert->Show(&window_);
  // Message() gives back the text exactly as passed, "\r\n" included, while the labels below must
  // show it without the "\r".
  EXPECT_EQ(alert->Message(), about);
  QWidget* box = alert->Box();
  EXPECT_TRUE(window_.rect().contains(box->geometry()));
  for (QLabel* label : box->findChildren<QLabel*>()) {
    // heightForWidth is the height the wrapped text needs at the label's present width; a smaller
    // label would cut off its last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    EXPECT_TRUE(box->rect().contains(label->geometry()));
    EXPECT_FALSE(label->text().contains(QLatin1Char('\r')));
  }

  QPointer<AlertView> pop = new AlertView(QString(), QStringLiteral("已加入音乐盒"), {}, QString());
  pop->SetShowsActivityIndicator(true);
  pop->Show(&window_);
  ASSERT_NE(pop->Indicator(), nullptr);
  EXPECT_TRUE(pop->Indicator()->IsAnimating());
  EXPECT_EQ(pop->Indicator()->geometry().center().y(), pop->Box()->height() - 40);
  // Qt keeps siblings in stacking order, lowest first, so index 0 means that everything else in
  // the box is painted over the indicator.
  EXPECT_EQ(pop->Box()->children().indexOf(static_cast<QObject*>(pop->Indicator())), 0);  // bottom-most
  QSignalSpy closed(pop.data(), &AlertView::Closed);
  pop->DismissWithClickedButtonIndex(0, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pop.isNull(); }, kWaitMs));
  EXPECT_EQ(closed.count(), 1);
  alert->Dismiss();
  ASSERT_TRUE(QTest::qWaitFor([&] { return alert.isNull(); }, kWaitMs));
}

// Two reports are told apart: "clicked" comes during the tap, "dismissed" once the sheet has
// closed. The listener writes to `events` by reference, so clearing that list between rounds is
// enough to reuse it.
TEST_F(WidgetsTest, ActionSheetReportsTheTappedIndexThenItsDismissal) {
  std::vector<std::string> events;
  auto listener = ActionSheet::Listener{
      [&](int i) { events.push_back("clicked " + std::to_string(i)); },
      [&](int i) { events.push_back("dismissed " + std::to_string(i)); },
  };
  auto makeSheet = [&] {
    return new ActionSheet(QString(), listener, QStringLiteral("取消"), QStringLiteral("退出"),
                           {QStringLiteral("关闭非WIFI网络提示"), QStringLiteral("关于Lumitune")});
  };

  QPointer<ActionSheet> sheet = makeSheet();
  EXPECT_EQ(sheet->NumberOfButtons(), 4);
  EXPECT_EQ(sheet->DestructiveButtonIndex(), 0);
  EXPECT_EQ(sheet->FirstOtherButtonIndex(), 1);
  // The destructive button comes first, the others next and cancel last: 0, then 1 and 2, then 3,
  // four in all.
  EXPECT_EQ(sheet->CancelButtonIndex(), 3);
  EXPECT_EQ(sheet->ButtonTitle(2), QStringLiteral("关于Lumitune"));
  sheet->ShowInView(&window_);
  // Fully up: the panel's bottom edge on the window's.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->Panel()->geometry().bottom() == window_.rect().bottom(); }, kWaitMs));
  EXPECT_GE(sheet->Panel()->height(), 4 * 44);
  EXPECT_TRUE(window_.rect().contains(sheet->Panel()->geometry()));
  // Without a title too, every button is on the screen at its full height.
  for (int i = 0; i < sheet->NumberOfButtons(); ++i) {
    // A button's geometry is relative to the panel, so the panel's position is added before
    // comparing it with the window's area.
    const QRect button = sheet->Button(i)->geometry().translated(sheet->Panel()->pos());
    EXPECT_TRUE(window_.rect().contains(button)) << i;
    EXPECT_GE(button.height(), 44) << i;
    // childAt finds the topmost widget at the point, so a button covered by something else fails
    // here even if its geometry is right.
    EXPECT_EQ(window_.childAt(button.center()), sheet->Button(i)) << i;
  }
  QTest::mouseClick(sheet->Button(2), Qt::LeftButton);
  EXPECT_EQ(events, (std::vector<std::string>{"clicked 2"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, kWaitMs));
  EXPECT_EQ(events, (std::vector<std::string>{"clicked 2", "dismissed 2"}));

  // A tap above the sheet is the cancel button.
  events.clear();
  sheet = makeSheet();
  sheet->ShowInView(&window_);
  // The click goes to the sheet itself, not to a button, and without waiting for the slide, so it
  // has to count even while the panel may still be moving.
  QTest::mouseClick(sheet.data(), Qt::LeftButton, {}, QPoint(160, 20));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, kWaitMs));
  EXPECT_EQ(events, (std::vector<std::string>{"clicked 3", "dismissed 3"}));

  // Closed by code: no click reported, only the dismissal.
  events.clear();
  sheet = makeSheet();
  sheet->ShowInView(&window_);
  sheet->DismissWithClickedButtonIndex(sheet->CancelButtonIndex(), true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, kWaitMs));
  EXPECT_EQ(events, (std::vector<std::string>{"dismissed 3"}));
}

TEST_F(WidgetsTest, ModalScreenSlidesOverThePlayerAndIsDeletedAfterItsDismissal) {
  QWidget player(&window_);
  player.setGeometry(0, 20, 320, 460);
  player.show();
  auto* list = new QWidget;
  auto* nav = new NavigationController(list);
  nav->Bar()->SetTitle(QStringLiteral("选择频道"));
  int backs = 0;
  // The handler dismisses the screen from inside a click on that screen's own button, so the
  // screen must survive until the click has been handled; its deletion is awaited further down.
  nav->Bar()->SetRightButton(QStringLiteral("返回"), [&] {
    ++backs;
    ModalPresentation::Dismiss(nav, true);
  });
  QPointer<QWidget> screen = nav;
  QPointer<QWidget> root = list;
  bool presented = false;
  ModalPresentation::Present(&player, nav, true, [&] { presented = true; });
  EXPECT_EQ(ModalPresentation::PresentedScreen(&player), nav);
  EXPECT_GT(nav->y(), 0);  // starts below, slides up
  ASSERT_TRUE(QTest::qWaitFor([&] { return presented; }, kWaitMs));
  // The geometry equals the player's rect, starting at (0, 0), not its place at y = 20: the screen
  // is positioned in the player's coordinates.
  EXPECT_EQ(nav->geometry(), player.rect());
  EXPECT_EQ(list->geometry(), QRect(0, NavigationBar::kHeight, 320, 460 - NavigationBar::kHeight));
  EXPECT_EQ(nav->Bar()->RightButtonText(), QStringLiteral("返回"));
  EXPECT_TRUE(nav->Bar()->RightButton()->geometry().right() < 320);

  QTest::mouseClick(nav->Bar()->RightButton(), Qt::LeftButton);
  EXPECT_EQ(backs, 1);
  // The player has no presented screen as soon as the dismissal starts, even though the widget may
  // still be sliding away.
  EXPECT_EQ(ModalPresentation::PresentedScreen(&player), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.isNull(); }, kWaitMs));
  // The list was handed to the navigation controller, which owns it: deleting the controller
  // deletes the list too.
  EXPECT_TRUE(root.isNull());
}

// The player's start-up may show an alert before its view is in the window: the view goes under it.
TEST_F(WidgetsTest, PhoneWindowPutsItsRootViewUnderAnAlertAlreadyShown) {
  PhoneWindow phone;
  phone.show();
  QPointer<AlertView> alert = new AlertView(QStringLiteral("没有网络连接可用，无法播放"), QString(), {}, QStringLiteral("确定"));
  alert->Show(&phone);
  auto* root = new QWidget();
  phone.SetRootView(root);
  const QPoint centre = alert->Box()->geometry().center();
  // childAt returns the topmost, innermost widget, so the hit may be the alert or a part of it. A
  // root view placed above the alert would be returned instead.
  QWidget* hit = phone.childAt(centre);
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(hit == alert.data() || alert->isAncestorOf(hit)) << hit->metaObject()->className();
  // The strip stays over the root view.
  EXPECT_LT(phone.children().indexOf(root), phone.children().indexOf(phone.Status()));
  EXPECT_EQ(root->geometry(), QRect(0, StatusStrip::kHeight, 320, 460));
}

TEST_F(WidgetsTest, StatusStripShowsTheNetworkMarkWhileRequestsRun) {
  StatusStrip strip(&window_);
  strip.show();
  EXPECT_EQ(strip.height(), StatusStrip::kHeight);
  EXPECT_FALSE(strip.IsNetworkActivityShown());
  strip.SetNetworkActivity(2);
  EXPECT_TRUE(strip.IsNetworkActivityShown());
  strip.SetNetworkActivity(0);
  EXPECT_FALSE(strip.IsNetworkActivityShown());
  // A count below zero is held at 0, so a surplus decrement can't hide the mark of a later
  // request.
  strip.SetNetworkActivity(-1);
  EXPECT_EQ(strip.NetworkActivity(), 0);
  EXPECT_FALSE(strip.IsNetworkActivityShown());
  EXPECT_EQ(strip.TimeText().size(), 5);
}

}  // namespace
}  // namespace lumitune::ui

namespace lumitune::ui {
namespace {

// On a desktop the window opens at the phone's size and can be resized and maximised; the player's
// view, a presented screen, the menu and an alert all follow the window's size.
TEST_F(WidgetsTest, PhoneWindowResizesAndWhatCoversItFillsIt) {
  PhoneWindow phone;
  EXPECT_EQ(phone.size(), PhoneWindow::kSize);
  // A window with a fixed size would have its maximum equal to that size, so a large maximum shows
  // that it can grow.
  EXPECT_GT(phone.maximumWidth(), 2000);
  EXPECT_GT(phone.maximumHeight(), 2000);
  EXPECT_FALSE(phone.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
  auto* root = new QWidget();
  phone.SetRootView(root);
  phone.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&phone));

  QPointer<QWidget> screen = new NavigationController(new QWidget);
  bool presented = false;
  // Without animation the completion runs before Present returns, so `presented` is checked with
  // no wait.
  ModalPresentation::Present(root, screen, false, [&] { presented = true; });
  ASSERT_TRUE(presented);
  QPointer<ActionSheet> sheet =
      new ActionSheet(QString(), {}, QStringLiteral("取消"), QString(), {QStringLiteral("关于Lumitune")});
  sheet->ShowInView(root);
  QPointer<AlertView> alert = new AlertView(QStringLiteral("提示"), QString(), {}, QStringLiteral("确定"));
  alert->Show(&phone);

  for (const QSize size : {QSize(600, 900), QSize(900, 600), QSize(360, 720)}) {
    phone.resize(size);
    QApplication::processEvents();
    ASSERT_EQ(phone.size(), size);
    EXPECT_EQ(root->geometry(), QRect(0, StatusStrip::kHeight, size.width(), size.height() - StatusStrip::kHeight));
    EXPECT_EQ(screen->geometry(), root->rect()) << size.width();
    // The sheet was shown in the root view, yet it covers the whole window, the status strip
    // included.
    EXPECT_EQ(sheet->geometry(), phone.rect()) << size.width();
    EXPECT_EQ(alert->geometry(), phone.rect()) << size.width();
    // The alert's box stays centred.
    EXPECT_LE(std::abs(alert->Box()->geometry().center().x() - phone.rect().center().x()), 1);
  }
  // The maximised size depends on the screen, so the root view is compared with the window's
  // actual width, not with a fixed number.
  phone.showMaximized();
  QApplication::processEvents();
  EXPECT_EQ(root->width(), phone.width());
}

// Image buttons for a keyboard and a screen reader: a push button with the name given to it, reached
// by Tab (not by a tap, which leaves the focus where it was), pressed by Return; the photo is a picture.
TEST_F(WidgetsTest, ImageButtonsAreNamedFocusableAndPressedByReturn) {
  ImageButton first(&window_), second(&window_);
  first.setAccessibleName(QStringLiteral("暂停"));
  second.setAccessibleName(QStringLiteral("下一首"));
  first.setGeometry(10, 10, 44, 44);
  second.setGeometry(60, 10, 44, 44);
  first.show();
  second.show();
  ImageView photo(&window_);
  photo.setAccessibleName(QStringLiteral("歌手照片"));
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(&first);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("暂停"));
  QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(&photo);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->role(), QAccessible::Graphic);
  EXPECT_EQ(picture->text(QAccessible::Name), QStringLiteral("歌手照片"));

  // hasFocus() is true only in the active window, so the window is activated before any focus is
  // set.
  window_.activateWindow();
  first.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(first.hasFocus());
  QTest::keyClick(&first, Qt::Key_Tab);
  EXPECT_TRUE(second.hasFocus());
  QSignalSpy clicked(&second, &QAbstractButton::clicked);
  QTest::keyClick(&second, Qt::Key_Return);
  EXPECT_EQ(clicked.count(), 1);
  QTest::mouseClick(&first, Qt::LeftButton);
  EXPECT_TRUE(second.hasFocus()) << "a tap took the focus";

  // The focus ring shows when the keyboard brought the focus, not when the window handed it over.
  second.SetImage(QStringLiteral("app_next.png"), ImageButton::Normal);
  // Paints the button alone, without its window background, over black. The fill is needed because
  // a new QImage holds undefined pixels, which would make two equal paintings differ.
  auto painted = [&] {
    QImage out(44, 44, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    second.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
  };
  first.setFocus(Qt::OtherFocusReason);
  const QImage unfocused = painted();
  second.setFocus(Qt::ActiveWindowFocusReason);
  // If the focus had not moved, the comparison below would pass without having tested anything.
  ASSERT_TRUE(second.hasFocus());
  EXPECT_EQ(painted(), unfocused) << "a ring without a keyboard";
  // The focus has to leave first: setFocus on a widget that already has it sends no new focus
  // event, so the Tab reason would not reach the button.
  first.setFocus(Qt::OtherFocusReason);
  second.setFocus(Qt::TabFocusReason);
  EXPECT_NE(painted(), unfocused) << "no ring for the keyboard's focus";
}

}  // namespace
}  // namespace lumitune::ui
