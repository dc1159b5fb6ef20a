// screens_window login|registration|chooser: one of the screens shown over the player in a real window,
// in its navigation container as the player presents it, for the accessibility test to read. Prints
// "ready" once the screen is in place.
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PhoneWindow.h"
#include "platform/ui/Theme.h"
#include "screens/ChannellistsViewController.h"
#include "screens/LoginViewController.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

using namespace lumitune;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::Theme::Apply(app);
  const QString scene = argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("login");
  ui::PhoneWindow window;
  auto* player = new QWidget;
  window.SetRootView(player);
  window.show();

  ui::NavigationController* navigation = nullptr;
  if (scene == QLatin1String("chooser")) {
    auto* chooser = new ChannellistsViewController;
    chooser->SetListData({QStringLiteral("音乐盒"), QStringLiteral("民谣小站"), QStringLiteral("流行金曲")}, 1);
    navigation = new ui::NavigationController(chooser);
    navigation->Bar()->SetTitle(ChannellistsViewController::NavigationTitle());
    navigation->Bar()->SetRightButton(ChannellistsViewController::BackButtonText(), [] {});
  } else {
    auto* login = new LoginViewController;
    navigation = new ui::NavigationController(login);
    navigation->Bar()->SetTitle(LoginViewController::NavigationTitle());
    navigation->Bar()->SetRightButton(LoginViewController::CancelButtonText(), [login] { login->cancelButtonPressed(); });
    if (scene == QLatin1String("registration")) QTimer::singleShot(0, login, [login] { login->registerButtonPressed(); });
  }
  ui::ModalPresentation::Present(player, navigation, false, [] {
    QTimer::singleShot(1000, [] {
      std::printf("ready\n");
      std::fflush(stdout);
    });
  });
  return QApplication::exec();
}
