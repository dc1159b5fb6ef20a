#pragma once
#include "platform/ui/ImageView.h"

namespace lumitune {

class LoginViewController;

// The login screen's background: the theme's gradient under an optional image. A touch that ends on it
// hides the keyboard of the login fields; nothing else is done with the touch.
class LoginViewBackground : public ui::ImageView {
  Q_OBJECT
 public:
  explicit LoginViewBackground(QWidget* parent = nullptr);

  LoginViewController* delegate = nullptr;  // not owned

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace lumitune
