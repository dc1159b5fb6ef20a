#pragma once
#include <QWidget>

namespace lumitune::ui {

class NavigationBar;

// A navigation bar on top of one screen (the root screen, which it owns and lays out below the bar).
// Esc and Qt::Key_Back that reach it (its bar has the focus, or nothing inside has) go to the root screen,
// which decides what going back means.
class NavigationController : public QWidget {
  Q_OBJECT

 public:
  explicit NavigationController(QWidget* rootScreen, QWidget* parent = nullptr);

  NavigationBar* Bar() const { return bar_; }
  QWidget* RootScreen() const { return root_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  NavigationBar* bar_;
  QWidget* root_;
};

}  // namespace lumitune::ui
