#include "platform/ui/PhoneWindow.h"

#include "platform/ui/StatusStrip.h"
#include "platform/ui/Theme.h"

#include <QPainter>

namespace lumitune::ui {

PhoneWindow::PhoneWindow(QWidget* parent) : QWidget(parent), status_(new StatusStrip(this)) {
  setWindowTitle(QStringLiteral("Lumitune"));
  setMinimumSize(kMinimumSize);
  resize(kSize);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PhoneWindow::SetRootView(QWidget* view) {
  if (root_ == view) return;
  delete root_;
  root_ = view;
  if (root_) {
    root_->setParent(this);
    root_->setGeometry(0, StatusStrip::kHeight, width(), height() - StatusStrip::kHeight);
    root_->show();
    // Beneath the strip and beneath whatever already covers the window: an alert shown while the view
    // was loading must stay on top.
    root_->lower();
  }
}

void PhoneWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Theme::PaintBackground(painter, rect());
}

void PhoneWindow::resizeEvent(QResizeEvent*) {
  status_->setGeometry(0, 0, width(), StatusStrip::kHeight);
  if (root_) root_->setGeometry(0, StatusStrip::kHeight, width(), height() - StatusStrip::kHeight);
}

}  // namespace lumitune::ui
