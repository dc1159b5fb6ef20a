/*
 * Stacks a navigation bar above one root screen and paints the shared background behind them. The
 * root screen becomes a child, so it is deleted with the controller. Escape and Back are offered
 * to it when the focus lies outside it.
 */
#include "platform/ui/NavigationController.h"

#include "platform/ui/NavigationBar.h"
#include "platform/ui/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

namespace lumitune::ui {

NavigationController::NavigationController(QWidget* rootScreen, QWidget* parent)
    : QWidget(parent), bar_(new NavigationBar(this)), root_(rootScreen) {
  if (root_) root_->setParent(this);
  // The root screen was added after the bar and would otherwise lie above it.
  bar_->raise();
}

void NavigationController::resizeEvent(QResizeEvent*) {
  bar_->setGeometry(0, 0, width(), NavigationBar::kHeight);
  // In a height of 480 the root gets 436, starting at 44; below 44 its height stays 0.
  if (root_) root_->setGeometry(0, NavigationBar::kHeight, width(), std::max(0, height() - NavigationBar::kHeight));
}

void NavigationController::keyPressEvent(QKeyEvent* event) {
  const bool back = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back;
  // A key the root screen itself let through is not sent back down to it.
  if (back && root_ && !root_->isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != root_) {
    event->ignore();
    QApplication::sendEvent(root_, event);
    if (event->isAccepted()) return;
  }
  QWidget::keyPressEvent(event);
}

void NavigationController::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Theme::PaintBackground(painter, rect());
}

}  // namespace lumitune::ui
