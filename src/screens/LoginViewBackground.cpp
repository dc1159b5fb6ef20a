/*
 * Paints the theme background beneath the image view's own content and turns a completed touch
 * into a dismissKeyboard call.
 */
#include "screens/LoginViewBackground.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/Theme.h"
#include "screens/LoginViewController.h"

namespace lumitune {

LoginViewBackground::LoginViewBackground(QWidget* parent) : ui::ImageView(parent) {}

void LoginViewBackground::paintEvent(QPaintEvent* event) {
  {
    // The inner scope ends this painter before the base class paints, since a widget can have only
    // one active painter at a time.
    QPainter painter(this);
    ui::Theme::PaintBackground(painter, rect());
  }
  ui::ImageView::paintEvent(event);
}

// Taken, so that the release that ends the touch comes here too.
void LoginViewBackground::mousePressEvent(QMouseEvent* event) { event->accept(); }

void LoginViewBackground::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // A touch dragged off the widget before release does nothing.
  if (delegate != nullptr && rect().contains(event->position().toPoint())) delegate->dismissKeyboard();
}

}  // namespace lumitune
