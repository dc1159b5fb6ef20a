#pragma once
#include <QWidget>

namespace lumitune::ui {

class NavigationBar;

// A navigation bar on top of one screen (the root screen, which it owns and lays out below the bar).
class NavigationController : public QWidget {
  Q_OBJECT

 public:
  explicit NavigationController(QWidget* rootScreen, QWidget* parent = nullptr);

  NavigationBar* Bar() const { return bar_; }
  QWidget* RootScreen() const { return root_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  NavigationBar* bar_;
  QWidget* root_;
};

}  // namespace lumitune::ui
