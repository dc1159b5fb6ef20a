// Login and registration through the player: how replies are judged, what is remembered, the alerts,
// cancelling, and where the password goes (the Secret Service of with-secret-service.sh, nowhere else).
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "AccountTestSupport.h"
#include "platform/CredentialStore.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ModalPresentation.h"
#include "service/HelpClient.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

using Alert = std::pair<std::string, std::string>;

// A login handler and a registration address that answer whatever the test says, on 127.0.0.1.
class ScriptedSite {
 public:
  ScriptedSite() {
    server_.Get("/handler.ashx", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++logins_;
      passwords_.push_back(req.get_param_value("password"));
      if (!cacheControl_.empty()) res.set_header("Cache-Control", cacheControl_);
      res.set_content(loginReply_, "text/plain; charset=utf-8");
    });
    server_.Get("/radio.ashx", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (req.get_param_value("act") != "reg") {
        res.status = 404;
        return;
      }
      ++registrations_;
      res.set_content(registerReply_, "text/plain; charset=utf-8");
    });
    // One request per connection: stopping then waits for no idle keep-alive connection.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait for the accept loop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ScriptedSite() {
    server_.stop();
    thread_.join();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  void Answer(std::string login, std::string registration, std::string cacheControl = "") {
    std::lock_guard lock(mutex_);
    loginReply_ = std::move(login);
    registerReply_ = std::move(registration);
    cacheControl_ = std::move(cacheControl);
  }
  int Logins() {
    std::lock_guard lock(mutex_);
    return logins_;
  }
  std::vector<std::string> Passwords() {
    std::lock_guard lock(mutex_);
    return passwords_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string loginReply_, registerReply_, cacheControl_;
  int logins_ = 0, registrations_ = 0;
  std::vector<std::string> passwords_;
};

class Account : public AccountTest {
 protected:
  // Neither the password (as typed or percent-encoded) nor a login or registration address is in any
  // file of the test's folders and home, or in any log line.
  void ExpectSecretNowhere(const std::string& password) {
    const char* home = std::getenv("HOME");
    for (const std::string& form : {password, UserTextValue(password)}) {
      SCOPED_TRACE(form);
      EXPECT_EQ(FilesHolding(dataDir_, form), std::vector<std::string>{});
      if (home != nullptr) {
        EXPECT_EQ(FilesHolding(home, form), std::vector<std::string>{});
      }
    }
    for (const std::string& line : LogLines()) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
      EXPECT_EQ(line.find(UserTextValue(password)), std::string::npos) << line;
      EXPECT_EQ(line.find("handler.ashx"), std::string::npos) << line;
      EXPECT_EQ(line.find("act=reg"), std::string::npos) << line;
    }
  }
};

TEST_F(Account, RepliesAreJudgedByTheirRulesAndEveryAttemptRenewsTheUserName) {
  ScriptedSite site;
  PlayerViewController* p = StartPlayer(Environment(site.Host()));
  struct Case {
    bool registration;
    std::string reply;
    bool prompt;
    bool accepted;
    std::string alertMessage;  // the message of the failure alert; "-": no alert
  };
  const Case cases[] = {
      {false, "success", true, true, "-"},
      {false, "login success, welcome", true, true, "-"},
      {false, "Success", true, false, "Success"},
      {false, "SUCCESS", false, false, "-"},
      {false, "", true, false, ""},
      {false, std::string("success \xff\xfe", 10), true, false, ""},  // not UTF-8: the empty text
      {true, "1", true, true, "-"},
      {true, "欢迎第10位用户", true, true, "-"},
      {true, "注册失败：用户名已存在", true, false, "注册失败：用户名已存在"},
      {true, "one", true, false, "one"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const std::string user = "user" + std::to_string(++n);
    const bool before = n % 2 == 0;
    PlayerCoreTestPeer::SetLoggedIn(p->Core(), before);
    PlayerCoreTestPeer::SetPlayFav(p->Core(), false);
    PassStartGuard();
    site.Answer(c.registration ? "" : c.reply, c.registration ? c.reply : "");
    const QString password = QStringLiteral("pw-%1").arg(n);
    const bool result = c.registration ? AwaitRegister(*p, QString::fromStdString(user), password, QString())
                                       : AwaitLogin(*p, QString::fromStdString(user), password, c.prompt);
    EXPECT_EQ(result, c.accepted);
    EXPECT_EQ(p->Core().LoggedIn(), c.accepted || before);
    // No favourites: a success leaves the current channel playing, rather than falling silent.
    EXPECT_FALSE(p->Core().PlayFav());
    if (c.accepted) {
      EXPECT_EQ(p->ui->FavButton->ImageName(ui::ImageButton::Normal), "app_link.png");
    }
    // Whatever the outcome, the name is remembered and encoded again.
    EXPECT_EQ(p->Core().UserName(), user);
    EXPECT_EQ(SavedSetting("UserName"), user);
    std::string encoded;
    ASSERT_TRUE(HelpClient::EncodeUserName(user, encoded, "lmtn2026"));
    EXPECT_EQ(p->Core().EnUserName(), encoded);
    if (c.alertMessage == "-") {
      EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(TakeOnlyAlert(), (Alert{c.registration ? "注册失败" : "登录失败", c.alertMessage}));
    }
    CloseAlerts();
  }
  EXPECT_FALSE(SavedSetting("password").has_value());

  // A reply that quotes the password shows it masked.
  site.Answer("no account for pw-echo-1 here", "");
  ASSERT_FALSE(AwaitLogin(*p, "echo", "pw-echo-1", true));
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"登录失败", "no account for *** here"}));
}

// The login address holds the password: a reply the site lets be cached is still neither kept in the
// URL cache nor answered from it.
TEST_F(Account, LoginBypassesTheUrlCache) {
  ScriptedSite site;
  site.Answer("success", "", "max-age=3600");
  PlayerViewController* p = StartPlayer(Environment(site.Host()));
  const std::string password = "Cache-Canary-5150";
  ASSERT_TRUE(AwaitLogin(*p, "zhou", QString::fromStdString(password), true));
  ASSERT_TRUE(AwaitLogin(*p, "zhou", QString::fromStdString(password), true));
  EXPECT_EQ(site.Logins(), 2);
  EXPECT_EQ(site.Passwords(), (std::vector<std::string>{password, password}));
  ExpectSecretNowhere(password);
}

// The failure alert shows the platform's description of a failed request, which may quote the address.
TEST_F(Account, FailureAlertHoldsNeitherThePasswordNorTheAddress) {
  PlayerEnvironment env = Environment();
  env.config.siteHost = "127.0.0.1:99999";  // the URL parser refuses the port and quotes the address
  PlayerViewController* p = StartPlayer(env);
  const std::string password = "Alert-Canary&9=密";
  ASSERT_FALSE(AwaitLogin(*p, "zhou", QString::fromStdString(password), true));
  const auto [title, message] = TakeOnlyAlert();
  EXPECT_EQ(title, "登录失败");
  EXPECT_EQ(message.rfind("<error string=\"Invalid URL", 0), 0u) << message;
  EXPECT_EQ(message.find("Alert-Canary"), std::string::npos) << message;
  EXPECT_EQ(message.find(UserTextValue(password)), std::string::npos) << message;
  EXPECT_EQ(message.find("handler.ashx?command"), std::string::npos) << message;
  ExpectSecretNowhere(password);
}

TEST_F(Account, AgainstTheServiceThePasswordArrivesWholeAndIsKeptOnlyInTheSecretService) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string user = "林夏 a&b=c";
  const std::string password = "Kanary&7=Qz 密码";
  const QString qUser = QString::fromStdString(user), qPassword = QString::fromStdString(password);
  PassStartGuard();
  ASSERT_TRUE(AwaitRegister(*p, qUser, qPassword, "lin@example.com"));
  EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
  const auto reg = Requests("/radio.ashx", "reg");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].outcome, "success");
  EXPECT_EQ(reg[0].query.at("username"), user);

  // A wrong password: the service's text in the alert; the logged-in state of this run stays.
  ASSERT_FALSE(AwaitLogin(*p, qUser, "not-my-password", true));
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"登录失败", "fail: wrong user name or password"}));
  EXPECT_TRUE(p->Core().LoggedIn());
  PlayerCoreTestPeer::SetLoggedIn(p->Core(), false);
  PassStartGuard();
  ASSERT_TRUE(AwaitLogin(*p, qUser, qPassword, false));
  EXPECT_TRUE(p->Core().LoggedIn());
  ASSERT_FALSE(AwaitRegister(*p, qUser, qPassword, QString()));
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"注册失败", "注册失败：用户名已存在"}));

  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
    const auto stored = CredentialStore::Load();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->userName, qUser);
    EXPECT_EQ(stored->password, qPassword);
  }
  // "=" would split the line in config.txt: the name is kept escaped there and reads back whole.
  EXPECT_EQ(SavedSetting("UserName"), "林夏 a&b=c");
  EXPECT_NE(ReadFileBytes(Documents() + "/config.txt").value_or("").find("UserName=林夏 a&b%3Dc"), std::string::npos);
  ExpectSecretNowhere(password);
}

// With favourites, a login plays them and the band names their channel; "退出登录" forgets the user
// name, so config.txt and the logs that follow carry the device only.
TEST_F(Account, LoginPlaysTheFavouritesUnderTheirChannelAndLogOutForgetsTheName) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  p->Core().AddFav();  // the first song, kept before any account
  ASSERT_EQ(p->Core().FavList().Count(), 1);
  PassStartGuard();
  ASSERT_TRUE(AwaitRegister(*p, QStringLiteral("band-user"), QStringLiteral("band-Pw-7"), QString()));
  EXPECT_TRUE(p->Core().PlayFav());
  EXPECT_EQ(p->Core().ChannelList().NameArr().at(static_cast<std::size_t>(p->Core().CurChannelIndex())), "音乐盒");
  EXPECT_EQ(p->ui->ChannelLabel2->text().toStdString(), "音乐盒");
  EXPECT_EQ(p->ui->SongLabel->text().toStdString(), "歌1 - 歌手1");
  EXPECT_EQ(p->ui->FavButton->ImageName(ui::ImageButton::Normal), "app_del.png");
  EXPECT_EQ(SavedSetting("UserName"), "band-user");

  p->Core().LogOut();
  EXPECT_FALSE(p->Core().LoggedIn());
  EXPECT_EQ(SavedSetting("UserName"), std::nullopt);
  EXPECT_EQ(p->Core().UserName(), "");
  p->Core().LogEnd();
  const auto logs = Requests("/radio.ashx", "log");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().query.at("username"), Environment().deviceId);
}

// Unloading the view sends the usage log without holding the window for its answer; the name it
// carries is the remembered one.
TEST_F(Account, ViewUnloadSendsTheUsageLogWithoutWaitingForIt) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  PlayerCoreTestPeer::SetLoggedIn(p->Core(), false, "unload-user");
  ASSERT_TRUE(RunUntil([&] { return loader_->NetworkActivityCount() == 0; }, 20));
  const std::size_t logs = Count("/radio.ashx", "log");
  p->viewDidUnload();
  EXPECT_EQ(loader_->NetworkActivityCount(), 1) << "the unload waited for the answer";
  ASSERT_TRUE(RunUntil([&] { return Count("/radio.ashx", "log") == logs + 1 && loader_->NetworkActivityCount() == 0; }, 30));
  EXPECT_EQ(Requests("/radio.ashx", "log").back().query.at("username"), "unload-user");
}

TEST_F(Account, CancelWhileTheFavouritesPlaySwitchesToChannelOne) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  struct Case {
    bool favourites;
    int channelAfter;
  };
  for (const Case c : {Case{true, 1}, Case{false, 2}}) {
    SCOPED_TRACE(c.favourites);
    if (c.favourites) {
      ToFavouritesChannel();
    } else {
      PassStartGuard();
      p->Core().ChangeChannel(2);
      p->Core().GetSongList();
      EXPECT_TRUE(WaitForSongList());
    }
    p->ShowLoginScreen();
    QPointer<LoginViewController> login = p->loginScreen();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(ui::ModalPresentation::PresentedScreen(p->view()), login->parentWidget());
    const std::size_t songLists = Count("/handlerfm.ashx");
    PassStartGuard();
    login->cancelButtonPressed();
    EXPECT_TRUE(WaitForSongList());
    EXPECT_EQ(p->Core().CurChannelIndex(), c.channelAfter);
    EXPECT_FALSE(p->Core().PlayFav());
    EXPECT_EQ(Count("/handlerfm.ashx"), songLists + (c.favourites ? 1 : 0));
    if (c.favourites) {
      EXPECT_EQ(Requests("/handlerfm.ashx").back().query.at("channel"), ChannelId(1));
      EXPECT_EQ(p->ui->ChannelLabel2->text().toStdString(), Channels()[0].name);
      EXPECT_EQ(p->ui->FavButton->ImageName(ui::ImageButton::Normal), "app_link.png");
    }
    EXPECT_TRUE(RunUntil([&] { return login.isNull() && p->loginScreen() == nullptr; }, 3)) << "the screen stays";
  }
}

}  // namespace
}  // namespace lumitune::test
