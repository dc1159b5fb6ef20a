// Esc and the phone's back gesture (Qt::Key_Back) on the chooser and the login screen, presented as the
// player presents them: in a navigation container whose bar's button is the screen's own 返回 / 取消.
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "screens/ChannellistsViewController.h"
#include "screens/LoginViewBackground.h"
#include "screens/LoginViewController.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <QAccessible>

#include <memory>
#include <set>

namespace lumitune {
namespace {

constexpr int kWaitMs = 5000;

struct ChooserRecorder : ChannellistsViewControllerDelegate {
  int cancels = 0;
  std::vector<int> picks;
  void ChannellistViewControllerDidSelectChannellist(std::int32_t index) override { picks.push_back(index); }
  void ChannellistViewControllerDidCancel() override { ++cancels; }
};

struct LoginRecorder : UILoginViewDelegate {
  int cancels = 0;
  void Login(const QString&, const QString&, bool, Completion done) override { done(false); }
  void Register(const QString&, const QString&, const QString&, Completion done) override { done(false); }
  bool LoginCancel() override {
    ++cancels;
    return true;
  }
};

class BackKeysTest : public test::UiTest {
 protected:
  void SetUp() override {
    window_.resize(320, 460);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  // Presents `screen` in a navigation container whose right button runs `button`, and waits until it is up.
  ui::NavigationController* Present(QWidget* screen, const QString& buttonText, std::function<void()> button) {
    auto* navigation = new ui::NavigationController(screen);
    navigation->Bar()->SetRightButton(buttonText, std::move(button));
    bool up = false;
    ui::ModalPresentation::Present(&window_, navigation, false, [&] { up = true; });
    window_.activateWindow();
    EXPECT_TRUE(up);
    return navigation;
  }

  // A key press delivered where the application sends it: to the focus widget, or to the window.
  static void Press(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target != nullptr ? target : QApplication::activeWindow(), key);
  }

  QWidget window_;
};

TEST_F(BackKeysTest, EscAndBackCloseTheChooserAsItsBackButtonDoes) {
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Back}) {
    ChooserRecorder recorder;
    auto* chooser = new ChannellistsViewController();
    chooser->setDelegate(&recorder);
    chooser->SetListData({QStringLiteral("音乐盒"), QStringLiteral("华语"), QStringLiteral("欧美")}, 1);
    QPointer<QWidget> navigation = Present(chooser, ChannellistsViewController::BackButtonText(), [chooser] {
      chooser->BackButtonPressed();
    });
    // With the focus on the list (a keyboard user's Tab), then on the container as presented.
    chooser->tableView()->setFocus();
    Press(key);
    EXPECT_EQ(recorder.cancels, 1) << key;
    navigation->setFocus();
    Press(key);
    EXPECT_EQ(recorder.cancels, 2) << key;
    EXPECT_TRUE(recorder.picks.empty());
    chooser->setDelegate(nullptr);
    delete navigation;
  }
}

TEST_F(BackKeysTest, OnTheLoginScreenEscClosesTheLoginPageAndLeadsBackFromRegistration) {
  LoginRecorder recorder;
  auto* login = new LoginViewController();
  login->setDelegate(&recorder);
  QPointer<QWidget> navigation =
      Present(login, LoginViewController::CancelButtonText(), [login] { login->cancelButtonPressed(); });

  // On the registration page: Esc, Back and the bar's 取消 each lead back to the login page only.
  auto toRegistration = [&] {
    login->registerButtonPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login->IsRegistering() && login->_registrationView()->isVisible(); }, kWaitMs));
    login->_regusername()->setFocus();
  };
  auto backToLogin = [&] {
    return QTest::qWaitFor([&] { return !login->IsRegistering(); }, kWaitMs);
  };
  ui::NavigationBar* bar = static_cast<ui::NavigationController*>(navigation.data())->Bar();
  toRegistration();
  Press(Qt::Key_Escape);
  EXPECT_TRUE(backToLogin());
  toRegistration();
  Press(Qt::Key_Back);
  EXPECT_TRUE(backToLogin());
  toRegistration();
  EXPECT_EQ(bar->RightButtonText(), LoginViewController::CancelButtonText());
  QTest::mouseClick(bar->RightButton(), Qt::LeftButton);
  EXPECT_TRUE(backToLogin());
  EXPECT_EQ(recorder.cancels, 0) << "the screen was closed from the registration page";

  // On the login page the same keys and the bar's 取消 close the screen (the listener does).
  login->_username()->setFocus();
  Press(Qt::Key_Escape);
  EXPECT_EQ(recorder.cancels, 1);
  Press(Qt::Key_Back);
  EXPECT_EQ(recorder.cancels, 2);
  QTest::mouseClick(bar->RightButton(), Qt::LeftButton);
  EXPECT_EQ(recorder.cancels, 3);
  // Called directly, the cancel operation still takes the registration page away and closes the screen.
  toRegistration();
  login->cancelButtonPressed();
  EXPECT_TRUE(backToLogin());
  EXPECT_EQ(recorder.cancels, 4);
  QTest::mouseClick(bar->RightButton(), Qt::LeftButton);
  EXPECT_EQ(recorder.cancels, 5) << "the bar's 取消 was not given back to the login page";
  login->setDelegate(nullptr);
  delete navigation;
}

// Presented over a desktop-sized view the login screen fills it: backgrounds to every edge, the form
// centred.
TEST_F(BackKeysTest, LoginScreenFillsAWideWindowWithItsFormCentred) {
  window_.resize(600, 880);
  auto* login = new LoginViewController();
  QPointer<QWidget> navigation = Present(login, LoginViewController::CancelButtonText(), [] {});
  QApplication::processEvents();
  EXPECT_EQ(login->size(), QSize(600, 880 - ui::NavigationBar::kHeight));
  EXPECT_EQ(login->background()->geometry(), login->rect());
  EXPECT_EQ(login->_registrationView()->geometry(), login->rect());
  for (QWidget* w : {static_cast<QWidget*>(login->_username()), static_cast<QWidget*>(login->loginButton()),
                     static_cast<QWidget*>(login->_regemail())}) {
    EXPECT_EQ(w->x() + w->width() / 2, 300) << w->objectName().toStdString();
  }
  delete navigation;
}

// A keyboard user reaches every control of the login page with Tab, and of the registration page once
// it is shown; a screen reader finds each field by its label's text.
TEST_F(BackKeysTest, TabReachesEveryControlOfTheLoginScreen) {
  auto* login = new LoginViewController();
  QPointer<QWidget> navigation = Present(login, LoginViewController::CancelButtonText(), [] {});
  auto reached = [&](int presses) {
    std::set<QWidget*> seen;
    for (int i = 0; i < presses; ++i) {
      Press(Qt::Key_Tab);
      seen.insert(QApplication::focusWidget());
    }
    return seen;
  };
  login->_username()->setFocus();
  const std::set<QWidget*> onLogin = reached(8);
  for (QWidget* w : {static_cast<QWidget*>(login->_username()), static_cast<QWidget*>(login->_password()),
                     static_cast<QWidget*>(login->loginButton()), static_cast<QWidget*>(login->registerButton()),
                     static_cast<QWidget*>(static_cast<ui::NavigationController*>(navigation.data())->Bar()->RightButton())}) {
    EXPECT_TRUE(onLogin.count(w)) << w->objectName().toStdString();
  }
  EXPECT_FALSE(onLogin.count(login->_regusername())) << "a hidden page's field took the focus";

  login->registerButtonPressed();
  ASSERT_TRUE(QTest::qWaitFor([&] { return login->_registrationView()->isVisible(); }, kWaitMs));
  login->_regusername()->setFocus();
  const std::set<QWidget*> onRegistration = reached(10);
  for (QWidget* w : {static_cast<QWidget*>(login->_regusername()), static_cast<QWidget*>(login->_regpassword()),
                     static_cast<QWidget*>(login->_regemail()), static_cast<QWidget*>(login->createButton())}) {
    EXPECT_TRUE(onRegistration.count(w)) << w->objectName().toStdString();
  }

  // Each field's accessible name is its label's text.
  const std::pair<QLineEdit*, const char*> named[] = {{login->_username(), "用户名"}, {login->_password(), "密码"},
                                                      {login->_regemail(), "电子邮件（可不填）"}};
  for (const auto& [field, name] : named) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(name));
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  }
  delete navigation;
}

}  // namespace
}  // namespace lumitune
