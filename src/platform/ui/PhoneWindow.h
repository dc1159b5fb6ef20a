#pragma once
#include <QSize>
#include <QWidget>

namespace lumitune::ui {

class StatusStrip;

// The phone's screen as a window: it opens at 320 x 480 points and can be resized and maximised (a phone
// shell makes it full-screen). Titled "Lumitune", the background gradient, the status strip on top and one
// root view below it that fills the rest. Qt's device-pixel ratio takes care of HiDPI.
class PhoneWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kSize{320, 480};
  // Below this the player's column would shrink past legibility.
  static constexpr QSize kMinimumSize{240, 360};

  explicit PhoneWindow(QWidget* parent = nullptr);

  StatusStrip* Status() const { return status_; }
  // Puts `view` below the strip (the window takes it over); a previous root view is deleted.
  void SetRootView(QWidget* view);
  QWidget* RootView() const { return root_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  StatusStrip* status_;
  QWidget* root_ = nullptr;
};

}  // namespace lumitune::ui
