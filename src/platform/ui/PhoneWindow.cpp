#include "platform/ui/PhoneWindow.h"

#include "platform/ui/StatusStrip.h"
#include "platform/ui/Theme.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace lumitune::ui {

namespace {

// The program's window, for a screen reader: a frame named "Lumitune", not an unnamed pane.
QAccessibleInterface* PhoneWindowAccessible(const QString&, QObject* object) {
  if (object != nullptr && object->metaObject() == &PhoneWindow::staticMetaObject) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

PhoneWindow::PhoneWindow(QWidget* parent) : QWidget(parent), status_(new StatusStrip(this)) {
  static const bool installed = [] {
    QAccessible::installFactory(PhoneWindowAccessible);
    return true;
  }();
  (void)installed;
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
