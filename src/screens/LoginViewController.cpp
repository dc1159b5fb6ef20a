/*
 * Runs two form pages in one widget and lets one attempt at a time go out through _Delegate. A
 * press checks the fields and disables them, and SetBusy numbers the attempt; the answer is obeyed
 * only while the screen lives, is busy and is still on that number. LoginEnded or
 * RegistrationEnded then lifts the busy state and, on success, closes the screen. The registration
 * page's hidden flag tells which page is up, and barCancel_ keeps the navigation bar's own action
 * while that page covers the login page.
 */
#include "screens/LoginViewController.h"

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PageCurlTransition.h"
#include "screens/LoginViewBackground.h"
#include "ui_LoginViewController.h"

#include <QKeyEvent>
#include <QPointer>

namespace lumitune {

LoginViewController::LoginViewController(QWidget* parent) : QWidget(parent) {
  ui = std::make_unique<Ui::LoginViewController>();
  ui->setupUi(this);
  viewDidLoad();
}

LoginViewController::~LoginViewController() { _Delegate = nullptr; }

void LoginViewController::viewDidLoad() {
  m_LoginRet = false;
  // Starts out on the login button; SetBusy moves it to whichever button was pressed.
  busyIndicator_ = new ui::ActivityIndicator(ui::ActivityIndicator::White, ui->loginButton);
  ui->background->delegate = this;
  ui->regBackground->delegate = this;
  // The registration view is not part of the screen until it is asked for.
  ui->_registrationView->hide();
  // Records the designed position of each control on both pages. The backgrounds and the
  // registration view are left out because resizeEvent stretches them over the whole screen.
  // Direct children only: a deeper search would also pick up the indicator inside the login button
  // and shift it as if it were a form control.
  for (QWidget* page : {static_cast<QWidget*>(this), ui->_registrationView}) {
    for (QWidget* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child == ui->background || child == ui->regBackground || child == ui->_registrationView) continue;
      formFrames_.emplace_back(child, child->geometry());
    }
  }
  connect(ui->loginButton, &QPushButton::clicked, this, &LoginViewController::loginButtonPressed);
  connect(ui->registerButton, &QPushButton::clicked, this, &LoginViewController::registerButtonPressed);
  connect(ui->createButton, &QPushButton::clicked, this, &LoginViewController::createButtonPressed);
  for (QLineEdit* field : {ui->_username, ui->_password, ui->_regusername, ui->_regpassword, ui->_regemail}) {
    connect(field, &QLineEdit::returnPressed, this, [this, field] { (void)textFieldShouldReturn(field); });
  }
}

QString LoginViewController::NavigationTitle() { return tr("帐号登录"); }
QString LoginViewController::CancelButtonText() { return tr("取消"); }

void LoginViewController::loginButtonPressed() {
  // A second press while the first is on its way would log in twice.
  if (busy_) return;
  if (ui->_username->text().isEmpty() || ui->_password->text().isEmpty()) return;
  ui->_username->setEnabled(false);
  ui->_password->setEnabled(false);
  SetBusy(true, ui->loginButton);
  // Without a delegate no answer would ever come, so the attempt is ended here as refused, which
  // enables the fields again.
  if (_Delegate == nullptr) {
    LoginEnded(false);
    return;
  }
  // The answer may come after the screen has gone, or after a cancel and a new attempt.
  QPointer<LoginViewController> self(this);
  // Read after SetBusy has raised the counter, so it names this attempt. If attempt 1 is cancelled
  // and attempt 2 started, a late answer to 1 finds attempt_ at 2 and is ignored. Busy state and
  // number are both set before the call, so an answer given inside Login works too.
  const std::uint64_t attempt = attempt_;
  _Delegate->Login(ui->_username->text(), ui->_password->text(), true, [self, attempt](bool accepted) {
    if (self && self->busy_ && self->attempt_ == attempt) self->LoginEnded(accepted);
  });
}

void LoginViewController::LoginEnded(bool accepted) {
  SetBusy(false);
  // On success the fields stay disabled, as the screen is closing.
  if (accepted) {
    DismissScreen();
    return;
  }
  ui->_username->setEnabled(true);
  ui->_password->setEnabled(true);
}

void LoginViewController::registerButtonPressed() {
  ui->_regusername->setText(QString());
  ui->_regpassword->setText(QString());
  ui->_regemail->setText(QString());
  // The bar still reads "帐号登录" over the registration view: its 取消 leads back to the login view there
  // rather than closing the screen.
  ui::NavigationBar* bar = Bar();
  // The saved action doubles as a flag: once it is held, another press must not save the
  // ShowLoginPage action in its place, or the bar's original cancel would be lost.
  if (bar != nullptr && !barCancel_) {
    barCancel_ = bar->RightButtonAction();
    bar->SetRightButton(bar->RightButtonText(), [this] { ShowLoginPage(); });
  }
  ui::PageCurlTransition::Run(
      this,
      [this] {
        ui->_registrationView->show();
        ui->_registrationView->raise();
      },
      ui::PageCurlTransition::CurlUp, 750);
}

void LoginViewController::createButtonPressed() {
  if (busy_) return;
  // The e-mail may be left empty; it is passed on as it is.
  if (ui->_regusername->text().isEmpty() || ui->_regpassword->text().isEmpty()) return;
  SetRegistrationFieldsEnabled(false);
  SetBusy(true, ui->createButton);
  if (_Delegate == nullptr) {
    RegistrationEnded(false);
    return;
  }
  // The same guard as for a login: the answer counts only for a living, busy screen on the same
  // attempt number.
  QPointer<LoginViewController> self(this);
  const std::uint64_t attempt = attempt_;
  _Delegate->Register(ui->_regusername->text(), ui->_regpassword->text(), ui->_regemail->text(),
                      [self, attempt](bool accepted) {
                        if (self && self->busy_ && self->attempt_ == attempt) self->RegistrationEnded(accepted);
                      });
}

void LoginViewController::RegistrationEnded(bool accepted) {
  SetBusy(false);
  // Refused: the listener has shown why, and the texts stay for another try.
  SetRegistrationFieldsEnabled(true);
  if (!accepted) return;
  (new ui::AlertView(tr("提示"), tr("恭喜您已注册成功"), nullptr, tr("确定")))
      ->Show(this);
  DismissScreen();
}

void LoginViewController::SetRegistrationFieldsEnabled(bool enabled) {
  for (QLineEdit* field : {ui->_regusername, ui->_regpassword, ui->_regemail}) field->setEnabled(enabled);
}

// One flag covers login and registration, so neither can start while the other runs. Only the
// start of an attempt raises attempt_. The pressed button is needed when busy is true; when it is
// false the pointer is not used.
void LoginViewController::SetBusy(bool busy, QPushButton* pressed) {
  busy_ = busy;
  if (busy) ++attempt_;
  for (QPushButton* button : {ui->loginButton, ui->registerButton, ui->createButton}) button->setEnabled(!busy);
  if (!busy) {
    busyIndicator_->StopAnimating();
    return;
  }
  // The geometry is relative to the parent, and moving a widget to a new parent hides it, so this
  // comes before placing and starting. On a 280 by 44 button, a 20 by 20 indicator lands at x =
  // 280 - 20 - 12 = 248, y = 12.
  busyIndicator_->setParent(pressed);
  const QSize size = busyIndicator_->sizeHint();
  busyIndicator_->setGeometry(pressed->width() - size.width() - 12, (pressed->height() - size.height()) / 2,
                              size.width(), size.height());
  busyIndicator_->StartAnimating();
  busyIndicator_->raise();
}

void LoginViewController::cancelButtonPressed() {
  if (IsRegistering()) {
    RestoreBarCancel();
    ui::PageCurlTransition::Run(
        this, [this] { ui->_registrationView->hide(); }, ui::PageCurlTransition::CurlDown, 750);
  }
  // The delegate closes the whole screen, the registration view with it, and drops an attempt in flight.
  QPointer<LoginViewController> self(this);
  if (_Delegate != nullptr) (void)_Delegate->LoginCancel();
  // The delegate may have destroyed the screen, so self is tested before any member is read. If
  // the screen is still there, its controls are released here, because the done of a cancelled
  // attempt never runs.
  if (self && busy_) {
    SetBusy(false);
    ui->_username->setEnabled(true);
    ui->_password->setEnabled(true);
    SetRegistrationFieldsEnabled(true);
  }
}

void LoginViewController::ShowLoginPage() {
  // Keeps a second call from running the curl again once the registration view is hidden.
  if (!IsRegistering()) return;
  RestoreBarCancel();
  ui::PageCurlTransition::Run(
      this, [this] { ui->_registrationView->hide(); }, ui::PageCurlTransition::CurlDown, 750);
}

ui::NavigationBar* LoginViewController::Bar() const {
  auto* navigation = qobject_cast<ui::NavigationController*>(parentWidget());
  // Inside a navigation container, only its root screen may change the bar; otherwise the result
  // is null, which callers must check.
  return navigation != nullptr && navigation->RootScreen() == this ? navigation->Bar() : nullptr;
}

void LoginViewController::RestoreBarCancel() {
  ui::NavigationBar* bar = Bar();
  if (bar != nullptr && barCancel_) bar->SetRightButton(bar->RightButtonText(), std::move(barCancel_));
  // A moved-from std::function has no guaranteed state, and registerButtonPressed relies on an
  // empty one to know that nothing is saved.
  barCancel_ = nullptr;
}

void LoginViewController::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    event->accept();
    // Goes back one step at a time: from registration to the login page, and from there out of the
    // screen.
    if (IsRegistering()) {
      ShowLoginPage();
    } else {
      cancelButtonPressed();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

void LoginViewController::resizeEvent(QResizeEvent*) {
  // The backgrounds fill the screen; the form keeps its width and stays centred.
  ui->background->setGeometry(rect());
  ui->_registrationView->setGeometry(rect());
  ui->regBackground->setGeometry(rect());
  // A width of 400 gives a shift of 40; at 320 or less it is 0, so the form is never pushed off to
  // the left. The shift is applied to the recorded frames, not to current positions, so repeated
  // resizes do not add up.
  const int dx = std::max(0, (width() - 320) / 2);
  for (const auto& [widget, frame] : formFrames_) widget->setGeometry(frame.translated(dx, 0));
}

bool LoginViewController::textFieldShouldReturn(QLineEdit* textField) {
  if (textField == nullptr) return false;
  // An empty field ignores the return key: the focus stays and nothing is submitted.
  const bool filled = !textField->text().isEmpty();
  if (textField == ui->_username && filled) ui->_password->setFocus();
  if (textField == ui->_password && filled) loginButtonPressed();
  if (textField == ui->_regusername && filled) ui->_regpassword->setFocus();
  if (textField == ui->_regpassword && filled) ui->_regemail->setFocus();
  if (textField == ui->_regemail && filled) createButtonPressed();
  return false;
}

void LoginViewController::dismissKeyboard() {
  ui->_username->clearFocus();
  ui->_password->clearFocus();
}

void LoginViewController::DismissScreen() {
  // The presented widget may be a container around this screen, so the search climbs from here and
  // closes the nearest presentation found. Without one, nothing happens.
  for (QWidget* w = this; w != nullptr; w = w->parentWidget()) {
    if (ui::ModalPresentation::Of(w) != nullptr) {
      ui::ModalPresentation::Dismiss(w, true);
      return;
    }
  }
}

QLineEdit* LoginViewController::_username() const { return ui->_username; }
void LoginViewController::set_username(QLineEdit* field) { ui->_username = field; }
QLineEdit* LoginViewController::_password() const { return ui->_password; }
void LoginViewController::set_password(QLineEdit* field) { ui->_password = field; }
QLineEdit* LoginViewController::_regusername() const { return ui->_regusername; }
QLineEdit* LoginViewController::_regpassword() const { return ui->_regpassword; }
QLineEdit* LoginViewController::_regemail() const { return ui->_regemail; }
QWidget* LoginViewController::_registrationView() const { return ui->_registrationView; }
// isHidden() reflects the view's own flag. isVisible() would also be false whenever the screen
// itself is not on display.
bool LoginViewController::IsRegistering() const { return !ui->_registrationView->isHidden(); }
QPushButton* LoginViewController::loginButton() const { return ui->loginButton; }
QPushButton* LoginViewController::registerButton() const { return ui->registerButton; }
QPushButton* LoginViewController::createButton() const { return ui->createButton; }
LoginViewBackground* LoginViewController::background() const { return ui->background; }

}  // namespace lumitune
