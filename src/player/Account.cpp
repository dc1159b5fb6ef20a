// The account: login and registration for the login screen, its cancel, and opening that screen.
#include <QRegularExpression>
#include <QStringDecoder>

#include "platform/CredentialStore.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "player/PlayerViewController.h"
#include "screens/LoginViewController.h"
#include "service/ServiceRequests.h"
#include "service/UrlLoader.h"

namespace lumitune {
namespace {

// The reply as text; a reply that is not valid UTF-8 gives the empty text.
QString ReplyText(const std::string& reply) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(QByteArrayView(reply.data(), static_cast<qsizetype>(reply.size())));
  return decoder.hasError() ? QString() : text;
}

// The failure alert shows the reply, which for a failed request holds the platform's description and
// may quote the address: the address and the password never reach the screen.
QString WithoutSecrets(QString text, const std::string& address, const QString& password) {
  const QString mask = QStringLiteral("***");
  text.replace(QString::fromStdString(address), mask);
  // The error document quotes it escaped for XML.
  const std::string quoted = ErrorDocument(address);
  const std::string_view prefix = "<error string=\"", suffix = "\"/>";
  text.replace(QString::fromStdString(quoted.substr(prefix.size(), quoted.size() - prefix.size() - suffix.size())),
               mask);
  static const QRegularExpression secretValue(QStringLiteral("((?:password|pwd)=)[^&\\s\"'<>]*"),
                                              QRegularExpression::CaseInsensitiveOption);
  text.replace(secretValue, QStringLiteral("\\1") + mask);
  if (!password.isEmpty()) {
    text.replace(password, mask);
    text.replace(QString::fromStdString(UserTextValue(password.toStdString())), mask, Qt::CaseInsensitive);
  }
  return text;
}

void ShowFailureAlert(QWidget* host, const QString& title, const QString& message) {
  (new ui::AlertView(title, message, nullptr, QStringLiteral("确定")))->Show(host);
}

constexpr std::pair<char, std::string_view> kSettingEscapes[] = {
    {'%', "%25"}, {'=', "%3D"}, {'\r', "%0D"}, {'\n', "%0A"}};

}  // namespace

// config.txt splits a line at its last "=" and ends an entry at CR: a name holding either would not
// read back, so those characters (and the escape character itself) are written as %XX.
std::string PlayerViewController::UserNameSetting(std::string_view name) {
  std::string out;
  for (char c : name) {
    std::string_view escaped;
    for (const auto& [plain, code] : kSettingEscapes)
      if (c == plain) escaped = code;
    if (escaped.empty())
      out += c;
    else
      out += escaped;
  }
  return out;
}

std::string PlayerViewController::UserNameFromSetting(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char plain = 0;
    const std::string_view here = value.substr(i, 3);
    for (const auto& [c, code] : kSettingEscapes) {
      if (QLatin1StringView(here.data(), here.size()).compare(QLatin1StringView(code.data(), code.size()),
                                                               Qt::CaseInsensitive) == 0)
        plain = c;
    }
    if (plain != 0) {
      out += plain;
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

void PlayerViewController::RememberAccount(const QString& userName, const QString& password) {
  m_UserName = userName.toStdString();
  m_Config->Set("UserName", UserNameSetting(m_UserName));
  // The password goes to the Secret Service and nowhere else; without one it is not kept (one log line).
  (void)CredentialStore::Store(userName, password);
  (void)m_Config->SaveToFile(m_ConfigFile);
  EncodeUserName();
}

bool PlayerViewController::Login(const QString& userName, const QString& password, bool prompt) {
  RememberAccount(userName, password);
  const std::string address = LoginUrl(env_.config, m_UserName, password.toStdString());
  // The address holds the password: it bypasses the URL cache, so no cache file ever holds it.
  const QString text = ReplyText(env_.loader->SyncHttpGetUncached(address));
  if (text.contains(QLatin1String("success"))) {
    m_LoginRet = true;
    PlayMyFavList();
    // The favourites play now: the button removes, so it must look like it.
    SetFavButtonImages("app_del.png", "app_del2.png");
    return true;
  }
  if (prompt) ShowFailureAlert(Host(), QStringLiteral("登录失败"), WithoutSecrets(text, address, password));
  return false;
}

bool PlayerViewController::Register(const QString& userName, const QString& password, const QString& email) {
  RememberAccount(userName, password);
  const std::string address =
      RegisterUrl(env_.config, m_UserName, password.toStdString(), m_EnUserName, email.toStdString());
  const QString text = ReplyText(env_.loader->SyncHttpGetUncached(address));
  if (text.contains(QLatin1Char('1'))) {
    m_LoginRet = true;
    PlayMyFavList();
    SetFavButtonImages("app_del.png", "app_del2.png");
    return true;
  }
  ShowFailureAlert(Host(), QStringLiteral("注册失败"), WithoutSecrets(text, address, password));
  return false;
}

bool PlayerViewController::LoginCancel() {
  if (m_PlayFav) {
    ChangeChannel(1);
    GetSongList();
  }
  DismissLoginScreen();
  return true;
}

void PlayerViewController::ShowLoginScreen() {
  if (m_LoginScreen) {
    const ui::ModalPresentation* shown = ui::ModalPresentation::Of(m_LoginScreen);
    if (shown != nullptr && !shown->IsDismissing()) return;
  }
  auto* login = new LoginViewController();
  login->setDelegate(this);
  auto* navigation = new ui::NavigationController(login);
  navigation->Bar()->SetTitle(LoginViewController::NavigationTitle());
  navigation->Bar()->SetRightButton(LoginViewController::CancelButtonText(), [login] { login->cancelButtonPressed(); });
  // The presentation owns the screen from here until it is dismissed.
  ui::ModalPresentation::Present(m_View, navigation, true);
  login->_username()->setFocus();
  m_LoginView = login;
  m_LoginScreen = navigation;
}

void PlayerViewController::DismissLoginScreen() {
  if (m_LoginScreen) ui::ModalPresentation::Dismiss(m_LoginScreen, true);
  m_LoginView = nullptr;
  m_LoginScreen = nullptr;
}

void PlayerViewController::LogOut() { m_LoginRet = false; }

}  // namespace lumitune
