// The program's texts in the user's language: the Chinese source texts under any Chinese locale, the
// compiled-in English under any other, for the screens, the UI layer and the player's own texts.
#include "platform/Translations.h"
#include "platform/ui/PlayerTexts.h"
#include "screens/ChannellistsViewController.h"
#include "screens/LoginViewController.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QTranslator>

namespace lumitune {
namespace {

struct LocaleCase {
  const char* locale;
  bool chinese;
};

const LocaleCase kLocales[] = {
    {"zh_CN", true}, {"zh_TW", true}, {"zh_HK", true}, {"en_US", false},
    {"en_GB", false}, {"de_DE", false}, {"fr_FR", false}, {"C", false},
};

class TranslationsTest : public test::UiTest, public ::testing::WithParamInterface<LocaleCase> {
 protected:
  void TearDown() override {
    // Back to the source language for the next case.
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
  }
};

TEST_P(TranslationsTest, ChineseLocalesShowTheSourceTextsAndOthersEnglish) {
  const LocaleCase& c = GetParam();
  const QLocale locale(QString::fromLatin1(c.locale));
  EXPECT_EQ(IsSourceLanguage(locale), c.chinese);
  EXPECT_EQ(InstallTranslations(*QCoreApplication::instance(), locale), !c.chinese);

  struct Text {
    QString shown;
    const char* chinese;
    const char* english;
  };
  auto* login = new LoginViewController();
  const Text texts[] = {
      {ChannellistsViewController::NavigationTitle(), "选择频道", "Choose a channel"},
      {ChannellistsViewController::BackButtonText(), "返回", "Back"},
      {LoginViewController::NavigationTitle(), "帐号登录", "Account login"},
      {LoginViewController::CancelButtonText(), "取消", "Cancel"},
      // The form's texts, here as a screen reader reads the password field by its label.
      {QAccessible::queryAccessibleInterface(login->_password())->text(QAccessible::Name), "密码", "Password"},
      {login->loginButton()->text(), "登录", "Log in"},
      {login->_regemail()->placeholderText(), "请输入电子邮件地址", "Enter your e-mail address"},
      {ui::PlayerText("没有歌曲"), "没有歌曲", "No songs"},
      {ui::PlayerText("您现在使用的不是WIFI网络，可能会产生较多流量费用,要继续使用吗？"),
       "您现在使用的不是WIFI网络，可能会产生较多流量费用,要继续使用吗？",
       "You are not on Wi-Fi, and streaming may use a lot of mobile data. Go on?"},
      {ui::PlayerText("音量"), "音量", "Volume"},
  };
  for (const Text& t : texts) {
    EXPECT_EQ(t.shown.toStdString(), c.chinese ? t.chinese : t.english) << c.locale;
  }
  delete login;
}

INSTANTIATE_TEST_SUITE_P(Locales, TranslationsTest, ::testing::ValuesIn(kLocales),
                         [](const auto& info) { return std::string(info.param.locale); });

}  // namespace
}  // namespace lumitune
