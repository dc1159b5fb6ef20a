// The channel chooser over the player screen, and the login screen.
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "player/PlayerViewController.h"
#include "screens/ChannellistsViewController.h"
#include "screens/LoginViewController.h"

namespace lumitune {

// Builds a new chooser on each call, filled with the core's channel names in their order and the
// current index, and presents it inside a navigation controller over the main view.
void PlayerViewController::OnSelectChannel() {
  auto* chooser = new ChannellistsViewController();
  chooser->setDelegate(this);
  QStringList names;
  for (const std::string& name : core_->ChannelList().NameArr()) names << QString::fromStdString(name);
  chooser->SetListData(names, core_->CurChannelIndex());
  auto* navigation = new ui::NavigationController(chooser);
  navigation->Bar()->SetTitle(ChannellistsViewController::NavigationTitle());
  navigation->Bar()->SetRightButton(ChannellistsViewController::BackButtonText(), [chooser] { chooser->BackButtonPressed(); });
  // The presentation owns the chooser from here until it is dismissed.
  ui::ModalPresentation::Present(m_View, navigation, true);
  m_Chooser = chooser;
  m_ChooserScreen = navigation;
}

// The index goes to the core unchecked, and the channel is selected before the chooser starts to
// leave.
void PlayerViewController::ChannellistViewControllerDidSelectChannellist(std::int32_t index) {
  core_->SelectChannel(index);
  DismissChooser();
}

void PlayerViewController::ChannellistViewControllerDidCancel() { DismissChooser(); }

// Clearing both pointers right after the dismissal is requested makes a second call do nothing.
void PlayerViewController::DismissChooser() {
  if (m_ChooserScreen) ui::ModalPresentation::Dismiss(m_ChooserScreen, true);
  m_Chooser = nullptr;
  m_ChooserScreen = nullptr;
}

// Only forwards to the core, handing over the completion; the login screen is not dismissed here.
void PlayerViewController::Login(const QString& userName, const QString& password, bool prompt, Completion done) {
  core_->Login(userName, password, prompt, std::move(done));
}

void PlayerViewController::Register(const QString& userName, const QString& password, const QString& email,
                                    Completion done) {
  core_->Register(userName, password, email, std::move(done));
}

// The core handles the cancel first, then the screen goes; the result is true in every case.
bool PlayerViewController::LoginCancel() {
  core_->LoginCancel();
  DismissLoginScreen();
  return true;
}

void PlayerViewController::ShowLoginScreen() {
  if (m_LoginScreen) {
    const ui::ModalPresentation* shown = ui::ModalPresentation::Of(m_LoginScreen);
    // A login screen that is up and staying is kept, so repeated calls do not stack screens. One
    // already on its way out does not block a new one.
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

// With the pointers cleared, ShowLoginScreen can open a new screen at once, even if the old one is
// still animating away.
void PlayerViewController::DismissLoginScreen() {
  if (m_LoginScreen) ui::ModalPresentation::Dismiss(m_LoginScreen, true);
  m_LoginView = nullptr;
  m_LoginScreen = nullptr;
}

}  // namespace lumitune
