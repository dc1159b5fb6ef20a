#pragma once
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "screens/UILoginViewDelegate.h"

namespace Ui {
class LoginViewController;
}

namespace lumitune {

namespace ui {
class ActivityIndicator;
class NavigationBar;
}
class LoginViewBackground;

// The login screen, shown modally over the player: a login view with user name and password and, on
// demand, a registration view over it (user name, password, e-mail) that curls in and out. It does no
// network work: it checks the required fields, hands the input to its delegate and closes itself when
// the delegate reports success. Main thread only.
class LoginViewController : public QWidget {
  Q_OBJECT
 public:
  explicit LoginViewController(QWidget* parent = nullptr);
  ~LoginViewController() override;

  void setDelegate(UILoginViewDelegate* delegate) { _Delegate = delegate; }

  // The navigation bar's title and its right-hand button, which is the cancel button.
  static QString NavigationTitle();
  static QString CancelButtonText();

  // Actions of the buttons and the return key.
  void loginButtonPressed();
  void registerButtonPressed();
  void createButtonPressed();
  // Takes the registration view away (if shown) and tells the delegate, which closes the screen.
  void cancelButtonPressed();
  // From the registration view back to the login view, the screen staying open: what the bar's 取消,
  // Esc and the back gesture do there. Nothing when the registration view is not shown.
  void ShowLoginPage();
  // Moves the focus on or submits; always false, so the field does nothing more of its own.
  bool textFieldShouldReturn(QLineEdit* textField);
  // The login fields give up the keyboard; the registration fields keep it.
  void dismissKeyboard();

  QLineEdit* _username() const;
  void set_username(QLineEdit* field);
  QLineEdit* _password() const;
  void set_password(QLineEdit* field);
  QLineEdit* _regusername() const;
  QLineEdit* _regpassword() const;
  QLineEdit* _regemail() const;
  QWidget* _registrationView() const;
  // Whether the registration view lies over the login view.
  bool IsRegistering() const;
  // A login or registration is on its way: the buttons are off and their indicator turns.
  bool IsBusy() const { return busy_; }
  ui::ActivityIndicator* busyIndicator() const { return busyIndicator_; }
  QPushButton* loginButton() const;
  QPushButton* registerButton() const;
  QPushButton* createButton() const;
  LoginViewBackground* background() const;

  bool m_LoginRet = false;

 protected:
  // Esc and the phone's back gesture (Qt::Key_Back) do what 取消 does.
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void viewDidLoad();
  // The bar of the navigation container this screen is the root of, if any.
  ui::NavigationBar* Bar() const;
  void RestoreBarCancel();
  // Closes the modal presentation this screen is shown in, if any.
  void DismissScreen();
  // The buttons are off while the listener works, and the indicator turns on the one that was pressed.
  void SetBusy(bool busy, QPushButton* pressed = nullptr);
  void LoginEnded(bool accepted);
  void RegistrationEnded(bool accepted);
  void SetRegistrationFieldsEnabled(bool enabled);

  std::unique_ptr<Ui::LoginViewController> ui;
  UILoginViewDelegate* _Delegate = nullptr;  // not owned
  // The form's controls and where the form puts them on its 320-point page, centred on a wider screen.
  std::vector<std::pair<QWidget*, QRect>> formFrames_;
  // The bar's 取消 action of the login view, put back when the registration view goes.
  std::function<void()> barCancel_;
  bool busy_ = false;
  std::uint64_t attempt_ = 0;  // which attempt an answer belongs to
  ui::ActivityIndicator* busyIndicator_ = nullptr;  // owned by the button it turns on
};

}  // namespace lumitune
