// The login screen: on its own with a recording listener (required fields, the return-key chain, the
// registration page, the keyboard), and over the player as a new user meets it.
#include <QTest>

#include "AccountTestSupport.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "screens/LoginViewBackground.h"
#include "screens/LoginViewController.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

using Alert = std::pair<std::string, std::string>;

struct Recorder : UILoginViewDelegate {
  LoginViewController* screen = nullptr;
  bool loginAnswer = false, registerAnswer = false;
  std::vector<std::tuple<QString, QString, bool>> logins;
  std::vector<std::tuple<QString, QString, QString>> registrations;
  int cancels = 0;
  bool fieldsEnabledDuringLogin = true;

  bool Login(const QString& user, const QString& password, bool prompt) override {
    logins.emplace_back(user, password, prompt);
    fieldsEnabledDuringLogin = screen->_username()->isEnabled() || screen->_password()->isEnabled();
    return loginAnswer;
  }
  bool Register(const QString& user, const QString& password, const QString& email) override {
    registrations.emplace_back(user, password, email);
    return registerAnswer;
  }
  bool LoginCancel() override {
    ++cancels;
    return true;
  }
};

class LoginScreen : public AccountTest {
 protected:
  // The screen presented over a window of its own, as the player presents it.
  void Present() {
    window_ = std::make_unique<QWidget>();  // where AccountTest looks for alerts
    window_->resize(320, 460);
    screen_ = new LoginViewController();
    recorder_.screen = screen_;
    screen_->setDelegate(&recorder_);
    ui::ModalPresentation::Present(window_.get(), screen_, false);
    window_->show();
    window_->activateWindow();
    RunFor(0.05);
  }
  QWidget* Focus() const { return window_->focusWidget(); }
  bool Dismissing() const {
    const ui::ModalPresentation* shown = ui::ModalPresentation::Of(screen_);
    return screen_.isNull() || shown == nullptr || shown->IsDismissing();
  }
  static void Return(QLineEdit* field) { QTest::keyClick(field, Qt::Key_Return); }

  QPointer<LoginViewController> screen_;
  Recorder recorder_;
};

TEST_F(LoginScreen, LoginNeedsBothFieldsAndReturnMovesOnThenSubmits) {
  Present();
  LoginViewController* s = screen_;
  EXPECT_FALSE(s->m_LoginRet);
  EXPECT_FALSE(s->IsRegistering());
  EXPECT_EQ(s->_password()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(s->_regpassword()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(s->_username()->echoMode(), QLineEdit::Normal);

  // Missing input: the button and the return key do nothing, and an empty field keeps the focus.
  for (const auto& [user, password] : {std::pair<QString, QString>{"", ""}, {"zhou", ""}, {"", "pw"}}) {
    s->_username()->setText(user);
    s->_password()->setText(password);
    s->loginButton()->click();
    for (QLineEdit* field : {s->_username(), s->_password()}) {
      if (!field->text().isEmpty()) continue;
      field->setFocus();
      EXPECT_FALSE(s->textFieldShouldReturn(field));
      EXPECT_EQ(Focus(), field);
    }
  }
  EXPECT_TRUE(recorder_.logins.empty());

  s->_username()->setText("zhou");
  s->_password()->clear();
  s->_username()->setFocus();
  Return(s->_username());
  EXPECT_EQ(Focus(), s->_password());
  EXPECT_TRUE(recorder_.logins.empty());
  s->_password()->setText("pw 1");
  Return(s->_password());
  ASSERT_EQ(recorder_.logins.size(), 1u);
  EXPECT_EQ(recorder_.logins[0], std::make_tuple(QString("zhou"), QString("pw 1"), true));
  EXPECT_FALSE(recorder_.fieldsEnabledDuringLogin) << "the fields are disabled while the listener works";
  // A refused login: the fields come back and the screen stays.
  EXPECT_TRUE(s->_username()->isEnabled() && s->_password()->isEnabled());
  EXPECT_FALSE(Dismissing());
  EXPECT_EQ(AlertTitles(), std::vector<std::string>{}) << "the listener shows the failure";

  // Accepted: the screen closes itself.
  recorder_.loginAnswer = true;
  s->loginButton()->click();
  EXPECT_TRUE(Dismissing());
  EXPECT_TRUE(RunUntil([&] { return screen_.isNull(); }, 3));
}

TEST_F(LoginScreen, RegistrationPageEmptiesItsFieldsAtEachOpeningAndCongratulates) {
  Present();
  LoginViewController* s = screen_;
  s->_regusername()->setText("old");
  s->_regpassword()->setText("old");
  s->_regemail()->setText("old@example.com");
  s->registerButton()->click();
  EXPECT_TRUE(s->IsRegistering());
  for (QLineEdit* field : {s->_regusername(), s->_regpassword(), s->_regemail()}) EXPECT_EQ(field->text(), "");

  // The return-key chain; the e-mail address is not needed, but return in an empty field does nothing.
  s->_regusername()->setFocus();
  Return(s->_regusername());
  EXPECT_EQ(Focus(), s->_regusername()) << "empty";
  s->_regusername()->setText("小明");
  Return(s->_regusername());
  EXPECT_EQ(Focus(), s->_regpassword());
  s->_regpassword()->setText("pw");
  Return(s->_regpassword());
  EXPECT_EQ(Focus(), s->_regemail());
  Return(s->_regemail());
  EXPECT_TRUE(recorder_.registrations.empty());
  s->createButton()->click();
  ASSERT_EQ(recorder_.registrations.size(), 1u);
  EXPECT_EQ(recorder_.registrations[0], std::make_tuple(QString("小明"), QString("pw"), QString()));
  // Refused: no congratulation, the page and its texts stay.
  EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
  EXPECT_TRUE(s->IsRegistering());
  EXPECT_EQ(s->_regusername()->text(), "小明");
  s->_regpassword()->clear();
  s->createButton()->click();
  EXPECT_EQ(recorder_.registrations.size(), 1u) << "the password is needed";

  // The registration fields keep the keyboard when the login fields give it up.
  s->_regusername()->setFocus();
  s->dismissKeyboard();
  EXPECT_EQ(Focus(), s->_regusername());

  // Cancel takes the page away and tells the listener, which closes the screen.
  s->cancelButtonPressed();
  EXPECT_FALSE(s->IsRegistering());
  EXPECT_EQ(recorder_.cancels, 1);
  s->registerButtonPressed();
  for (QLineEdit* field : {s->_regusername(), s->_regpassword(), s->_regemail()}) EXPECT_EQ(field->text(), "");

  recorder_.registerAnswer = true;
  s->_regusername()->setText("小红");
  s->_regpassword()->setText("pw2");
  s->_regemail()->setText("xh@example.com");
  Return(s->_regemail());
  ASSERT_EQ(recorder_.registrations.size(), 2u);
  EXPECT_EQ(std::get<2>(recorder_.registrations[1]), "xh@example.com");
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"提示", "恭喜您已注册成功"}));
  EXPECT_TRUE(RunUntil([&] { return screen_.isNull(); }, 3));
}

TEST_F(LoginScreen, TouchOnTheBackgroundHidesTheLoginKeyboard) {
  Present();
  LoginViewController* s = screen_;
  for (QLineEdit* field : {s->_username(), s->_password()}) {
    field->setFocus();
    ASSERT_EQ(Focus(), field);
    QTest::mouseClick(s->background(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_NE(Focus(), field);
  }
}

// As a new user meets it over the player, against lumitune-service.
TEST_F(LoginScreen, NewUserRegistersThenLogsInAndTheScreenClosesEachTime) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string password = "Screen-Canary-88";
  p->ShowLoginScreen();
  QPointer<LoginViewController> s = p->loginScreen();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(window_->focusWidget(), s->_username());
  s->registerButton()->click();
  s->_regusername()->setText("小明");
  s->_regpassword()->setText(QString::fromStdString(password));
  s->_regemail()->setText("xm@example.com");
  PassStartGuard();
  Return(s->_regemail());
  EXPECT_TRUE(p->Core().LoggedIn());
  EXPECT_FALSE(p->Core().PlayFav()) << "no favourites yet: the channel plays on";
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"提示", "恭喜您已注册成功"}));
  ASSERT_TRUE(RunUntil([&] { return s.isNull() && p->loginScreen() == nullptr; }, 3));

  // Logged out and back: a wrong password keeps the screen open with the service's text.
  p->Core().LogOut();
  EXPECT_FALSE(p->Core().LoggedIn());
  p->ShowLoginScreen();
  s = p->loginScreen();
  ASSERT_NE(s, nullptr);
  s->_username()->setText("小明");
  s->_password()->setText("not-my-password");
  s->loginButton()->click();
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"登录失败", "fail: wrong user name or password"}));
  EXPECT_FALSE(p->Core().LoggedIn());
  EXPECT_TRUE(s->_username()->isEnabled());
  RunFor(0.5);
  ASSERT_FALSE(s.isNull());
  s->_password()->setText(QString::fromStdString(password));
  PassStartGuard();
  Return(s->_password());
  EXPECT_TRUE(p->Core().LoggedIn());
  EXPECT_TRUE(RunUntil([&] { return s.isNull() && p->loginScreen() == nullptr; }, 3));
  EXPECT_EQ(AlertTitles(), std::vector<std::string>{});

  for (const std::string& file : FilesHolding(dataDir_, password)) ADD_FAILURE() << file;
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

// The options menu's account entry: "登录" opens the screen, whose bar holds the cancel button;
// "退出登录" ends the logged-in state and forgets the name; what plays goes on.
TEST_F(LoginScreen, TheMenuOpensTheScreenOrLogsOut) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  auto chooseAccountEntry = [&](const std::string& expected) {
    QTest::mouseClick(p->ui->OptionButton, Qt::LeftButton);
    ui::ActionSheet* sheet = nullptr;
    for (ui::ActionSheet* s : window_->findChildren<ui::ActionSheet*>())
      if (!s->IsClosing()) sheet = s;
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->NumberOfButtons(), 6);
    EXPECT_EQ(sheet->ButtonTitle(4).toStdString(), expected);
    EXPECT_EQ(sheet->ButtonTitle(sheet->CancelButtonIndex()).toStdString(), "取消");
    QPointer<QWidget> gone(sheet);
    QTest::mouseClick(sheet->Button(4), Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return gone.isNull(); }, 3));
  };

  chooseAccountEntry("登录");
  QPointer<LoginViewController> s = p->loginScreen();
  ASSERT_NE(s, nullptr);
  ui::NavigationBar* bar = s->parentWidget()->findChild<ui::NavigationBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->Title().toStdString(), "帐号登录");
  EXPECT_EQ(bar->RightButtonText().toStdString(), "取消");
  QTest::mouseClick(bar->RightButton(), Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return s.isNull(); }, 3));
  EXPECT_FALSE(p->Core().LoggedIn());

  PlayerCoreTestPeer::SetLoggedIn(p->Core(), true, "someone");
  const int channel = p->Core().CurChannelIndex(), song = p->Core().CurSongIndex();
  const auto player = p->Core().Engine();
  chooseAccountEntry("退出登录");
  EXPECT_FALSE(p->Core().LoggedIn());
  EXPECT_EQ(p->loginScreen(), nullptr);
  EXPECT_EQ(p->Core().UserName(), "") << "the name is forgotten with the account";
  EXPECT_EQ(p->Core().CurChannelIndex(), channel);
  EXPECT_EQ(p->Core().CurSongIndex(), song);
  EXPECT_EQ(p->Core().Engine(), player);
  EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumitune::test
