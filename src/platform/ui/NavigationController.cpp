#include "platform/ui/NavigationController.h"

#include "platform/ui/NavigationBar.h"
#include "platform/ui/Theme.h"

#include <QPainter>

namespace lumitune::ui {

NavigationController::NavigationController(QWidget* rootScreen, QWidget* parent)
    : QWidget(parent), bar_(new NavigationBar(this)), root_(rootScreen) {
  if (root_) root_->setParent(this);
  bar_->raise();
}

void NavigationController::resizeEvent(QResizeEvent*) {
  bar_->setGeometry(0, 0, width(), NavigationBar::kHeight);
  if (root_) root_->setGeometry(0, NavigationBar::kHeight, width(), std::max(0, height() - NavigationBar::kHeight));
}

void NavigationController::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Theme::PaintBackground(painter, rect());
}

}  // namespace lumitune::ui
