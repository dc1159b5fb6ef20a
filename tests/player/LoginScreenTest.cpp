// The login screen: on its own with a recording listener (required fields, the return-key chain, the
// registration page, the keyboard), and over the player as a new user meets it.
#include <QTest>
#include <QTimer>
#include <utility>

#include "AccountTestSupport.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "screens/LoginViewBackground.h"
#include "screens/LoginViewController.h"
#include "service/ServiceRequests.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

using Alert = std::pair<std::string, std::string>;

// Answers at once with the answer set, or, with answerLater, keeps the completion for the test to call.
struct Recorder : UILoginViewDelegate {
  LoginViewController* screen = nullptr;
  bool loginAnswer = false, registerAnswer = false;
  bool answerLater = false;
  Completion pending;
  std::vector<std::tuple<QString, QString, bool>> logins;
  std::vector<std::tuple<QString, QString, QString>> registrations;
  int cancels = 0;
  bool fieldsEnabledDuringLogin = true;

  void Login(const QString& user, const QString& password, bool prompt, Completion done) override {
    logins.emplace_back(user, password, prompt);
    fieldsEnabledDuringLogin = screen->_username()->isEnabled() || screen->_password()->isEnabled();
    Answer(std::move(done), loginAnswer);
  }
  void Register(const QString& user, const QString& password, const QString& email, Completion done) override {
    registrations.emplace_back(user, password, email);
    Answer(std::move(done), registerAnswer);
  }
  void Answer(Completion done, bool answer) {
    if (answerLater)
      pending = std::move(done);
    else
      done(answer);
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
  // The player's login or registration has its answer (a request sent, and ended).
  bool AnswerCame(PlayerViewController& p) {
    EXPECT_TRUE(p.Core().AccountBusy()) << "no request on its way";
    return RunUntil([&] { return !p.Core().AccountBusy(); }, 30);
  }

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

// While the listener works the screen says so and takes no second attempt; a late answer to a
// cancelled attempt changes nothing.
TEST_F(LoginScreen, WhileTheListenerWorksTheScreenIsBusyAndTakesNoSecondAttempt) {
  Present();
  LoginViewController* s = screen_;
  recorder_.answerLater = true;
  auto expectBusy = [&](bool busy) {
    EXPECT_EQ(s->IsBusy(), busy);
    for (QPushButton* button : {s->loginButton(), s->registerButton(), s->createButton()})
      EXPECT_EQ(button->isEnabled(), !busy) << button->objectName().toStdString();
    EXPECT_EQ(s->busyIndicator()->IsAnimating(), busy);
    EXPECT_EQ(s->busyIndicator()->isVisible(), busy);
  };
  s->_username()->setText("zhou");
  s->_password()->setText("pw");
  s->loginButton()->click();
  ASSERT_EQ(recorder_.logins.size(), 1u);
  expectBusy(true);
  EXPECT_EQ(s->busyIndicator()->parentWidget(), s->loginButton());
  s->loginButtonPressed();
  EXPECT_FALSE(s->textFieldShouldReturn(s->_password()));
  EXPECT_EQ(recorder_.logins.size(), 1u) << "a second press while the first is on its way";
  // Refused: all comes back and the screen stays.
  std::exchange(recorder_.pending, nullptr)(false);
  expectBusy(false);
  EXPECT_TRUE(s->_username()->isEnabled() && s->_password()->isEnabled());
  EXPECT_FALSE(Dismissing());

  // Cancelled on its way: the late answer neither closes the screen nor counts for the next attempt.
  s->loginButton()->click();
  ASSERT_EQ(recorder_.logins.size(), 2u);
  Recorder::Completion cancelled = std::exchange(recorder_.pending, nullptr);
  s->cancelButtonPressed();
  EXPECT_EQ(recorder_.cancels, 1);
  expectBusy(false);
  s->loginButton()->click();
  ASSERT_EQ(recorder_.logins.size(), 3u);
  cancelled(true);
  expectBusy(true);
  EXPECT_FALSE(Dismissing());

  // The registration on its way: its fields wait too, and keep their texts when it is refused.
  std::exchange(recorder_.pending, nullptr)(false);
  s->registerButton()->click();
  s->_regusername()->setText("小明");
  s->_regpassword()->setText("pw");
  s->createButton()->click();
  ASSERT_EQ(recorder_.registrations.size(), 1u);
  expectBusy(true);
  EXPECT_EQ(s->busyIndicator()->parentWidget(), s->createButton());
  EXPECT_FALSE(s->_regusername()->isEnabled());
  s->createButtonPressed();
  EXPECT_EQ(recorder_.registrations.size(), 1u);
  std::exchange(recorder_.pending, nullptr)(false);
  expectBusy(false);
  EXPECT_TRUE(s->_regusername()->isEnabled());
  EXPECT_EQ(s->_regusername()->text(), "小明");
  EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
  s->createButton()->click();
  std::exchange(recorder_.pending, nullptr)(true);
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
  ASSERT_TRUE(AnswerCame(*p));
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
  ASSERT_TRUE(AnswerCame(*p));
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"登录失败", "fail: wrong user name or password"}));
  EXPECT_FALSE(p->Core().LoggedIn());
  EXPECT_TRUE(s->_username()->isEnabled());
  RunFor(0.5);
  ASSERT_FALSE(s.isNull());
  s->_password()->setText(QString::fromStdString(password));
  PassStartGuard();
  Return(s->_password());
  ASSERT_TRUE(AnswerCame(*p));
  EXPECT_TRUE(p->Core().LoggedIn());
  EXPECT_TRUE(RunUntil([&] { return s.isNull() && p->loginScreen() == nullptr; }, 3));
  EXPECT_EQ(AlertTitles(), std::vector<std::string>{});

  for (const std::string& file : FilesHolding(dataDir_, password)) ADD_FAILURE() << file;
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

// A login the service answers slowly: the window's main loop runs on meanwhile (a timer keeps firing,
// the screen shows it is busy), and a cancel during it leaves nothing that acts once it would have come.
TEST_F(LoginScreen, ASlowLoginLeavesTheWindowRunningAndACancelDuringItLeavesNothingBehind) {
  PlayerEnvironment env = Environment();
  const std::string slow = "127.0.0.1:" + std::to_string(service_->Port()) + "/fault/delay=1500";
  env.config.siteHost = slow;  // logins only; the rest of the service answers at once
  PlayerViewController* p = StartPlayer(env);
  HoldPlayback();
  const QString user = QStringLiteral("slow-login"), password = QStringLiteral("Slow-Canary-31");
  PassStartGuard();
  ASSERT_TRUE(AwaitRegister(*p, user, password, QString()));
  p->Core().LogOut();

  int ticksDuringLogin = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (p->Core().AccountBusy()) ++ticksDuringLogin;
  });
  tick.start(20);
  p->ShowLoginScreen();
  QPointer<LoginViewController> s = p->loginScreen();
  ASSERT_NE(s, nullptr);
  s->_username()->setText(user);
  s->_password()->setText(password);
  PassStartGuard();
  s->loginButton()->click();
  EXPECT_TRUE(p->Core().AccountBusy());
  EXPECT_TRUE(s->IsBusy());
  EXPECT_FALSE(s->loginButton()->isEnabled());
  s->loginButtonPressed();
  ASSERT_TRUE(RunUntil([&] { return s.isNull() && p->loginScreen() == nullptr; }, 30));
  EXPECT_TRUE(p->Core().LoggedIn());
  EXPECT_GE(ticksDuringLogin, 5) << "the main loop stood still while the service thought";
  EXPECT_EQ(Count("/handler.ashx"), 1u) << "one press, one login";
  EXPECT_EQ(AlertTitles(), std::vector<std::string>{});

  // Again, cancelled once the service has the request.
  p->Core().LogOut();
  p->ShowLoginScreen();
  s = p->loginScreen();
  ASSERT_NE(s, nullptr);
  s->_username()->setText(user);
  s->_password()->setText(password);
  PassStartGuard();
  s->loginButton()->click();
  ASSERT_TRUE(RunUntil([&] { return Count("/handler.ashx") == 2; }, 10));
  s->cancelButtonPressed();
  EXPECT_FALSE(p->Core().AccountBusy());
  ASSERT_TRUE(RunUntil([&] { return s.isNull() && p->loginScreen() == nullptr; }, 3));
  // A request sent to the slow host after the cancelled one answers after it would have.
  ServiceConfig slowConfig = env.config;
  slowConfig.apiHost = slow;
  bool later = false;
  UrlRequestEvents events;
  events.finished = [&] { later = true; };
  events.failed = [&](const std::string&) { later = true; };
  ASSERT_NE(loader_->StartHttpGet(ChannelListUrl(slowConfig), std::move(events)), 0u);
  ASSERT_TRUE(RunUntil([&] { return later; }, 20));
  RunFor(0.1);
  EXPECT_FALSE(p->Core().LoggedIn()) << "the cancelled login logged in";
  EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
  EXPECT_FALSE(p->Core().PlayFav());
  EXPECT_EQ(p->loginScreen(), nullptr);
  for (const std::string& file : FilesHolding(dataDir_, password.toStdString())) ADD_FAILURE() << file;
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find(password.toStdString()), std::string::npos) << line;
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
