#pragma once
#include <QSize>
#include <QWidget>

namespace lumitune::ui {

class StatusStrip;

// The phone's screen as a window: 320 x 480 points, titled "Lumitune", the background gradient, the
// status strip on top and one root view (320 x 460) below it. Qt's device-pixel ratio takes care of HiDPI.
class PhoneWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kSize{320, 480};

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
