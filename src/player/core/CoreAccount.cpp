// The account: login and registration, the login screen's cancel, and logging out.
#include <QRegularExpression>
#include <QStringDecoder>

#include "base/Log.h"
#include "platform/CredentialStore.h"
#include "platform/DisplayText.h"
#include "player/core/PlayerCore.h"
#include "service/ServiceRequests.h"
#include "service/UrlLoader.h"

namespace lumitune {
namespace {

constexpr char kFavouritesChannelName[] = "音乐盒";
constexpr int kAlertTextMaxChars = 400;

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

// What the alert shows of a reply: one line of bounded length, whatever the service sent.
QString FailureText(const QString& text, const std::string& address, const QString& password) {
  return DisplayText(WithoutSecrets(text, address, password), kAlertTextMaxChars);
}

}  // namespace

void PlayerCore::RememberAccount(const QString& userName, const QString& password) {
  m_UserName = userName.toStdString();
  // The settings store writes every value so that it reads back the same.
  m_Config->Set("UserName", m_UserName);
  // The password goes to the Secret Service and nowhere else; without one it is not kept (one log line).
  (void)CredentialStore::Store(userName, password);
  (void)SaveUserFiles();
  EncodeUserName();
}

void PlayerCore::Login(const QString& userName, const QString& password, bool prompt, AccountDone done) {
  if (!BeginAccountAttempt(done)) return;
  RememberAccount(userName, password);
  const std::string address = LoginUrl(env_.config, m_UserName, password.toStdString());
  // The address holds the password: it bypasses the URL cache, so no cache file ever holds it.
  (void)m_AccountCall.StartUncached(address, [this, address, password, prompt, done = std::move(done)](
                                                 bool answered, const std::string& reply) {
    const bool accepted = LoginAnswered(answered, reply, address, password, prompt);
    if (done) done(accepted);
  });
}

bool PlayerCore::LoginAnswered(bool answered, const std::string& reply, const std::string& address,
                               const QString& password, bool prompt) {
  const QString text = ReplyText(reply);
  // A failed request is a failure whatever its description says.
  if (answered && !IsErrorDocument(reply) && text.contains(QLatin1String("success"))) {
    StartFavouritesAfterLogin();
    return true;
  }
  if (prompt) emit alertRequested(QStringLiteral("登录失败"), FailureText(text, address, password));
  return false;
}

void PlayerCore::Register(const QString& userName, const QString& password, const QString& email, AccountDone done) {
  if (!BeginAccountAttempt(done)) return;
  RememberAccount(userName, password);
  const std::string address =
      RegisterUrl(env_.config, m_UserName, password.toStdString(), m_EnUserName, email.toStdString());
  (void)m_AccountCall.StartUncached(address, [this, address, password, done = std::move(done)](
                                                 bool answered, const std::string& reply) {
    const bool accepted = RegisterAnswered(answered, reply, address, password);
    if (done) done(accepted);
  });
}

bool PlayerCore::RegisterAnswered(bool answered, const std::string& reply, const std::string& address,
                                  const QString& password) {
  const QString text = ReplyText(reply);
  // The error document quotes the address, whose host or port may well hold a 1.
  if (answered && !IsErrorDocument(reply) && text.contains(QLatin1Char('1'))) {
    StartFavouritesAfterLogin();
    return true;
  }
  emit alertRequested(QStringLiteral("注册失败"), FailureText(text, address, password));
  return false;
}

// One attempt at a time: a second press while the service thinks would log in twice, and its answer
// could land after the first one's.
bool PlayerCore::BeginAccountAttempt(const AccountDone& done) {
  if (!m_AccountCall.Busy()) return true;
  Log("account attempt ignored: another one is on its way");
  if (done) done(false);
  return false;
}

void PlayerCore::LoginCancel() {
  // Its answer must not log in, alert or start the favourites after the screen has gone.
  m_AccountCall.Cancel();
  if (m_PlayFav) {
    ChangeChannel(1);
    GetSongList();
  }
}

// The favourites play, and the band names their channel; without favourites there is nothing to play
// there, so the current channel plays on.
void PlayerCore::StartFavouritesAfterLogin() {
  m_LoginRet = true;
  if (m_FavList->Count() == 0) return;
  const auto& names = m_ChannelList->NameArr();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == kFavouritesChannelName) {
      ChangeChannel(static_cast<std::int32_t>(i));
      break;
    }
  }
  // A channel list still on its way must not replace the favourites when it comes.
  m_StartupSongsWanted = false;
  m_ListCall.Cancel();
  SetBusy(false);
  PlayMyFavList();
  // The favourites play now: the button removes, so it must look like it.
  SetFavouriteAction(FavouriteAction::Remove);
}

// The account is gone from this device: the name leaves config.txt, and the logs that follow carry
// the device only.
void PlayerCore::LogOut() {
  m_LoginRet = false;
  m_UserName.clear();
  m_EnUserName.clear();
  (void)m_Config->Del("UserName");
  (void)SaveUserFiles();
}

}  // namespace lumitune
